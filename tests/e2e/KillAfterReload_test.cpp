// The program killed (SIGKILL) right after it reloaded the saved project, then started again:
// the project is offered again, whole, with its title and songs.

#include "tests/e2e/KillRoad.h"

using namespace zenolo;
using namespace zenolo::e2e;

// The child's part: the saved project offered and reloaded; killed before anything else.
TEST_F(KillRoadTest, ChildReloadsTheProject)
{
    if (SkipUnlessChild())
        GTEST_SKIP() << "the killed program's part of the road";
    // Set before the program starts, so the offer is met as soon as it shows: the handler clicks
    // its reload button.
    hand.Expect({"the saved project's offer",
                 [](ShadowPopup &p) { return dynamic_cast<DlgOpenProject *>(&p) != nullptr; },
                 [this](ShadowPopup &p) {
                     hand.Click(dynamic_cast<DlgOpenProject &>(p).reloadButton());
                 }});
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageSelectStyle; }));
    // A count left above zero means the offer's expectation was never met, so the project was not
    // offered.
    ASSERT_EQ(hand.Pending(), 0u) << "the saved project was not offered";
    // Reloaded: the photos lie in the work folder.
    XmlElement *photos =
        run->main()->session()->mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id));
    ASSERT_NE(photos, nullptr);
    ASSERT_FALSE(photos->GetChildren().empty());
    // Only the first zone is checked; its value names the photo's file.
    const XmlAttribute *first = photos->GetChildren()[0]->GetAttribute(int(tok::value));
    ASSERT_NE(first, nullptr);
    const fs::path photo(ToNativePath(ExpandPath(first->GetValue())));
    ASSERT_TRUE(fs::exists(photo)) << photo;
    // The file lies one folder below the work folder, as workFolder/<folder>/<photo>, so the
    // reload put it there.
    ASSERT_EQ(photo.parent_path().parent_path(), workFolder);
    // Killed here, before anything else could change the saved project.
    WaitToBeKilled();
}

// The parent's part: it makes the saved project, lets the child reload it and be killed, then
// checks the project is still offered whole.
TEST_F(KillRoadTest, KilledRightAfterAReloadTheProjectIsOfferedAgain)
{
    if (IsKillChild())
        GTEST_SKIP();
    // A project saved as the program closes: photos, title and songs.
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    ASSERT_NO_FATAL_FAILURE(CustomiseTitleAndSongs());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageShipping; }));
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    // Closing the program saved the project; the child's reload needs it.
    ASSERT_TRUE(fs::exists(SavedProject()));

    ASSERT_NO_FATAL_FAILURE(
        RunChildAndKill("ChildReloadsTheProject", [&] { return ChildSaysNow(); }));
    // The reload in the killed run must not have taken the saved project away.
    ASSERT_TRUE(fs::exists(SavedProject())) << "the reload consumed the project";

    ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
    ASSERT_NO_FATAL_FAILURE(CheckThePhotosAreWhole());
    XmlElement *product = run->main()->session()->mainProduct.get();
    XmlElement *title = product->Find(L"DVD_TITLE", int(tok::outputRefId));
    ASSERT_NE(title, nullptr);
    ASSERT_NE(title->GetAttribute(int(tok::value)), nullptr);
    EXPECT_EQ(title->GetAttribute(int(tok::value))->GetValue(), kTitle);
    XmlElement *music = product->FindChild(L"PRODUCTION_MUSIC", int(tok::id));
    ASSERT_NE(music, nullptr);
    ASSERT_EQ(songs.size(), 2u);
    // Slots 1 and 2 hold songs[0] and songs[1]; a slot with no value compares as an empty name and
    // fails.
    for (int slot = 1; slot <= 2; ++slot) {
        XmlElement *e = CSelectedMusic::FindSlot(music, slot);
        ASSERT_NE(e, nullptr);
        const XmlAttribute *value = e->GetAttribute(int(tok::value));
        EXPECT_EQ(value ? value->GetValue() : L"", songs[size_t(slot - 1)]) << "slot " << slot;
    }
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
}

KILL_ROAD_TEST_MAIN()
