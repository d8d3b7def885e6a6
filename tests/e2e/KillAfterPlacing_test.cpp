// The program killed (SIGKILL: a crash, a power cut) a second after Add all placed 40 photos,
// while they are still being prepared, then started again: the project is offered with each of
// the 40 photos in the zone it was placed in.
//
// The moment is held, not hoped for: after the first few photos the preparation's writes wait
// in the test's hook, so the photos are still being prepared when the program is killed,
// however fast the machine.

#include "tests/e2e/KillRoad.h"
#include "tests/e2e/PreparationHold.h"

#include <chrono>

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

// The photos prepared before the preparation is held.
constexpr int kPreparedFirst = 5;

fs::path Placements() { return HomeFolder() / "placements.txt"; }
fs::path Moment() { return HomeFolder() / "moment.txt"; }

// Each zone's photo (the name of its own file; "-" for an empty zone), one a line, zone by zone.
std::string PlacementsOf(XmlElement *photos)
{
    std::string text;
    for (const auto &zone : photos->GetChildren()) {
        const XmlAttribute *own = zone->GetAttribute(int(tok::defaultValue));
        const XmlAttribute *value = zone->GetAttribute(int(tok::value));
        text += (own && value ? fs::path(ToNativePath(ExpandPath(own->GetValue())))
                                    .filename()
                                    .string()
                              : std::string("-")) +
                "\n";
    }
    return text;
}

int PlacedCount(const std::string &placements)
{
    int placed = 0;
    size_t start = 0;
    for (size_t end; (end = placements.find('\n', start)) != std::string::npos; start = end + 1)
        placed += placements.compare(start, end - start, "-") != 0 ? 1 : 0;
    return placed;
}

} // namespace

class KillAfterPlacingTest : public KillRoadTest
{
protected:
    void TearDown() override
    {
        PreparationHold::Release();
        KillRoadTest::TearDown();
    }

    // The zones' photos as the product holds them (read under its tree lock: the preparation
    // writes it meanwhile).
    std::string Placed()
    {
        QORBuildRequirements *product = run->main()->session()->mainProduct.get();
        std::scoped_lock lock(product->TreeMutex());
        XmlElement *photos = product->Find(L"PRODUCTION_PHOTOS", int(tok::id));
        return photos ? PlacementsOf(photos) : std::string();
    }
};

// The child's part: Add all, and the kill a second later (once the placements are saved).
TEST_F(KillAfterPlacingTest, ChildPlacesThePhotos)
{
    if (SkipUnlessChild())
        GTEST_SKIP() << "the killed program's part of the road";
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_FALSE(fs::exists(SavedProject()));
    PreparationHold::Start(ProductFolder(), kPreparedFirst);
    const auto placed = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    DlgAddPhotos &page = PhotosPage();
    // The kill comes a second after Add all; on a machine slow enough that the placements are
    // not saved by then, when they are (the moment the saved project is there), and never
    // before the preparation stands in its hold.
    bool preparing = false;
    ASSERT_TRUE(hand.WaitUntil(
        [&] {
            preparing = page.requirementsWnd().IsPreparing();
            return fs::exists(SavedProject()) && PreparationHold::Waiting() > 0;
        }))
        << "the placements were not saved, or the preparation never reached its hold ("
        << PreparationHold::Passed() << " photos prepared)";
    const auto waited = std::chrono::steady_clock::now() - placed;
    if (waited < std::chrono::seconds(1))
        hand.Idle(int(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::seconds(1) - waited)
                          .count()));
    std::ofstream(Placements()) << Placed();
    std::ofstream(Moment()) << (preparing ? "preparing" : "prepared") << " "
                            << PreparedPhotos();
    WaitToBeKilled();
}

TEST_F(KillAfterPlacingTest, KilledRightAfterAddAllThePlacedPhotosAreOffered)
{
    if (IsKillChild())
        GTEST_SKIP();
    ASSERT_NO_FATAL_FAILURE(
        RunChildAndKill("ChildPlacesThePhotos", [&] { return ChildSaysNow(); }));
    ASSERT_TRUE(fs::exists(SavedProject())) << "the crash lost the placed photos";
    // The project was there while the photos were still being prepared: it holds the
    // placements, not what a finished preparation saved.
    EXPECT_EQ(Slurp(Moment()).rfind("preparing", 0), 0u) << Slurp(Moment());
    const std::string placements = Slurp(Placements());
    EXPECT_EQ(PlacedCount(placements), kPhotoCount) << placements;

    ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
    ASSERT_NO_FATAL_FAILURE(WaitForTheReloadedPhotos());
    // Every photo is back in the zone it was placed in.
    EXPECT_EQ(Placed(), placements);
    ASSERT_NO_FATAL_FAILURE(CheckThePhotosAreWhole());
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
}

KILL_ROAD_TEST_MAIN()
