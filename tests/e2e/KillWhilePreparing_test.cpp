// The program killed (SIGKILL: a crash, a power cut) while it prepares photos, then started
// again: the project saved when the last batch was prepared is offered, and it is whole.

#include "tests/e2e/KillRoad.h"

using namespace zenolo;
using namespace zenolo::e2e;

// The child's part: photos placed and prepared (saved then), taken out and placed again; killed
// while they are prepared anew.
TEST_F(KillRoadTest, ChildPreparesThePhotosAgain)
{
    if (SkipUnlessChild())
        GTEST_SKIP() << "the killed program's part of the road";
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    ASSERT_TRUE(hand.WaitUntil([&] { return fs::exists(SavedProject()); }))
        << "the prepared batch was not saved";
    DlgAddPhotos &page = PhotosPage();
    int have = 0, need = 0;
    hand.Click(page.removeAllButton());
    ASSERT_TRUE(hand.WaitUntil(
        [&] {
            page.requirementsWnd().CountAssignedPhotos(have, need);
            return have == 0;
        }));
    hand.Click(page.addAllButton());
    ASSERT_TRUE(hand.WaitUntil(
        [&] {
            page.requirementsWnd().CountAssignedPhotos(have, need);
            return have == kPhotoCount && page.requirementsWnd().IsPreparing();
        }))
        << "no preparation runs";
    WaitToBeKilled();
}

TEST_F(KillRoadTest, KilledWhilePhotosArePreparedTheSavedProjectIsOfferedWhole)
{
    if (IsKillChild())
        GTEST_SKIP();
    ASSERT_NO_FATAL_FAILURE(
        RunChildAndKill("ChildPreparesThePhotosAgain", [&] { return ChildSaysNow(); }));
    ASSERT_TRUE(fs::exists(SavedProject())) << "the crash lost the project";
    ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
    ASSERT_NO_FATAL_FAILURE(CheckThePhotosAreWhole());
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
}

KILL_ROAD_TEST_MAIN()
