// The person adds all the photos, goes back while they are being prepared, chooses the other
// style and starts again: the program goes on with the new style, whose zones take the photos of
// Add all again (once a style change aborted the program here, its preparation left running on
// the old style's freed requirements and its zones pointing into them).

#include "tests/e2e/RoadSteps.h"

using namespace zenolo;
using namespace zenolo::e2e;

TEST_F(RoadTest, AnotherStyleChosenAfterAddAllTakesThePhotos)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());

    Step("BackToTheStyles");
    hand.Click(PhotosPage().backButton());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageSelectStyle; }));
    auto *styles = dynamic_cast<DlgSelectStyle *>(run->page());
    ASSERT_NE(styles, nullptr) << "the style step is no list of styles";
    CProductionSession *session = run->main()->session();
    ASSERT_TRUE(hand.Pick(styles->productList, L"Sunset photo movie"));
    ASSERT_TRUE(hand.WaitUntil([&] {
        return session->mainProduct &&
               session->mainProduct->GetAttribute(int(tok::sku))->GetValue() != L"QOR-10-0001";
    })) << "the other style did not become current";
    sku = session->mainProduct->GetAttribute(int(tok::sku))->GetValue();
    Shot("s1-other-style");
    hand.Click(styles->start);
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageAddPhotos; }));

    // The zones are the new style's, and Add all fills them.
    DlgAddPhotos &page = PhotosPage();
    CRequirementsWnd &zones = page.requirementsWnd();
    EXPECT_EQ(zones.requirements(), session->mainProduct.get());
    ASSERT_FALSE(zones.zones().empty());
    for (const auto &zone : zones.zones())
        EXPECT_EQ(zone->requirement->GetParent(), zones.photoGroup());
    hand.Click(page.addAllButton());
    int have = 0, need = 0;
    ASSERT_TRUE(hand.WaitUntil([&] {
        zones.CountAssignedPhotos(have, need);
        return have == kPhotoCount;
    })) << have << " of " << need << " zones have a photo";
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    // The new style stays chosen.
    EXPECT_EQ(session->mainProduct->GetAttribute(int(tok::sku))->GetValue(), sku);
    EXPECT_EQ(CurrentProductFolder, sku);
    Shot("s2-other-style-photos");
}

ROAD_TEST_MAIN_ON_SCREEN(1280, 1024)
