// The program killed (SIGKILL: a crash, a power cut) while it prepares photos placed anew, then
// started again: the project last written whole is offered, and every photo comes back.
//
// The moments are held, never waited for by luck: the photos placed anew are prepared up to
// kPreparedAnew and the preparation of the others stands (its writes wait in the test's hook),
// so the program is always killed while it prepares; and the save of the photos placed anew
// either stands inside its cabinet (the archiver held) or has been written.

#include "tests/e2e/KillRoad.h"
#include "tests/e2e/PreparationHold.h"

#include "framework/cab/CabinetTool.h"
#include "model/CProject.h"
#include "platform/imaging/ImageCodec.h"
#include "tests/support/HeldCabinetTool.h"

#include <sys/stat.h>


using namespace zenolo;
using namespace zenolo::e2e;

namespace {

// The photos placed anew that are prepared before the preparation is held.
constexpr int kPreparedAnew = 10;

// The identity of the saved project's file: a save that replaces it makes a new one.
ino_t FileId(const fs::path &file)
{
    struct stat info{};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

fs::path HeldToolFolder() { return HomeFolder() / "held-cabinet"; }

} // namespace

class KillWhilePreparingTest : public KillRoadTest
{
protected:
    void TearDown() override
    {
        PreparationHold::Release();
        KillRoadTest::TearDown();
    }

    // Child: photos placed and prepared (and saved), taken out and placed again; killed while
    // they are prepared anew, with the save of the photos placed anew standing in its cabinet
    // (saveWritten false) or written (true).
    void PrepareThePhotosAgain(bool saveWritten)
    {
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
        ASSERT_NO_FATAL_FAILURE(AddThePhotos());
        ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
        ASSERT_TRUE(hand.WaitUntil([&] { return fs::exists(SavedProject()); }))
            << "the prepared photos were not saved";
        test::HeldCabinetTool tool(HeldToolFolder(),
                                   ToNativePath(ExpandPath(GetCabinetToolPath())));
        tool.Release();
        SetCabinetToolFolder(FromNativePath(tool.Folder().string()));

        DlgAddPhotos &page = PhotosPage();
        int have = 0, need = 0;
        hand.Click(page.removeAllButton());
        ASSERT_TRUE(hand.WaitUntil(
            [&] {
                page.requirementsWnd().CountAssignedPhotos(have, need);
                return have == 0;
            }));
        // The first photos' saves are written (the one the end of their preparation asks may
        // come as late as the click on Remove all); every save asked from here on holds the
        // photos placed anew, and stands inside its cabinet until the test lets it go.
        ASSERT_TRUE(hand.WaitUntil([&] { return !CProject::IsSaving(); }));
        const ino_t first = FileId(SavedProject());
        if (!saveWritten)
            tool.Hold();
        PreparationHold::Start(ProductFolder(), kPreparedAnew);
        hand.Click(page.addAllButton());
        ASSERT_TRUE(hand.WaitUntil(
            [&] {
                page.requirementsWnd().CountAssignedPhotos(have, need);
                return have == kPhotoCount && PreparationHold::Waiting() > 0 &&
                       PreparedPhotos() == kPreparedAnew;
            }))
            << have << " photos placed anew, " << PreparedPhotos() << " prepared";
        EXPECT_TRUE(page.requirementsWnd().IsPreparing());
        // The placements of the photos placed anew are saved soon after they were placed.
        if (saveWritten)
            ASSERT_TRUE(hand.WaitUntil(
                [&] { return FileId(SavedProject()) != first && !CProject::IsSaving(); }))
                << "the photos placed anew were not saved";
        else
            ASSERT_TRUE(hand.WaitUntil([&] { return tool.Standing(); }))
                << "no save of the photos placed anew was asked";
        WaitToBeKilled();
    }

    // Parent: kills the child at its moment; the saved project is offered and every photo
    // comes back, prepared and whole.
    void KillAndReload(const std::string &child)
    {
        ASSERT_NO_FATAL_FAILURE(RunChildAndKill(child, [&] { return ChildSaysNow(); }));
        test::HeldCabinetTool::EndStanding(HeldToolFolder());
        ASSERT_TRUE(fs::exists(SavedProject())) << "the crash lost the project";
        ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
        ASSERT_NO_FATAL_FAILURE(CheckThePhotosAreWhole());
        ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    }
};

TEST_F(KillWhilePreparingTest, ChildWithTheSaveStanding)
{
    if (SkipUnlessChild())
        GTEST_SKIP() << "the killed program's part of the road";
    PrepareThePhotosAgain(false);
}

TEST_F(KillWhilePreparingTest, ChildWithTheSaveWritten)
{
    if (SkipUnlessChild())
        GTEST_SKIP() << "the killed program's part of the road";
    PrepareThePhotosAgain(true);
}

// Killed while the save of the photos placed anew is packed: the project saved before, when
// the photos were first prepared, is offered whole.
TEST_F(KillWhilePreparingTest, KilledWhileItsSaveIsPackedTheProjectSavedBeforeIsOfferedWhole)
{
    if (IsKillChild())
        GTEST_SKIP();
    KillAndReload("ChildWithTheSaveStanding");
}

// Killed once the photos placed anew were saved, some of them prepared: that project is
// offered, the prepared photos from it and the others from their own files.
TEST_F(KillWhilePreparingTest, KilledAfterThePhotosPlacedAnewWereSavedTheyAreOfferedWhole)
{
    if (IsKillChild())
        GTEST_SKIP();
    KillAndReload("ChildWithTheSaveWritten");
}

KILL_ROAD_TEST_MAIN()
