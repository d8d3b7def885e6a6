// The road of a paid order that goes only at a later start: its upload fails on the page and
// again at the next start, where the person declines the reload of its project, makes project B
// and closes. At the start after that the order goes, and project B is still there to reload.

#include "tests/e2e/RoadSteps.h"

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

class LateKeptOrderTest : public RoadTest
{
protected:
    // The page's upload and the next start's both fail.
    int DropUploads() const override { return 2; }

    fs::path SavedProject() const { return clientRoot / "Projects" / "Project.pname.cab"; }
    size_t KeptOrders() const
    {
        size_t n = 0;
        const fs::path folder = clientRoot / "PaidOrders";
        if (fs::exists(folder))
            for (const auto &e : fs::directory_iterator(folder))
                n += fs::exists(e.path() / "PaidOrder.txt") ? 1 : 0;
        return n;
    }
    static std::string DigestOf(const fs::path &file)
    {
        std::string digest;
        return Md5::OfFile(file, digest) ? digest : std::string();
    }
    void DeclineRetry(const char *what)
    {
        hand.Expect({what, [](ShadowPopup &p) { return dynamic_cast<DlgNoInternet *>(&p); },
                     [this](ShadowPopup &p) {
                         hand.Click(dynamic_cast<DlgNoInternet &>(p).cancelButton());
                     }});
    }
};

} // namespace

TEST_F(LateKeptOrderTest, ProjectBSurvivesTheLateKeptOrder)
{
    fs::remove_all(HomeFolder() / "data" / "Zenolo" / "Projects"); // an earlier road's project
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());
    DeclineRetry("the no-connection popup of the order upload");
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageShipping; }))
        << "the failed upload did not lead back to the shipping page";
    EXPECT_EQ(KeptOrders(), 1u);
    // Closed: the project is saved as it stands (from the product the order was packed from).
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_TRUE(fs::exists(SavedProject()));

    // The next start: the kept order cannot go; the person declines its project and makes
    // project B.
    Step("TheKeptOrderFailsAndProjectBIsMade");
    DeclineRetry("the no-connection popup of the kept order");
    hand.Expect({"the saved project's offer",
                 [](ShadowPopup &p) { return dynamic_cast<DlgOpenProject *>(&p) != nullptr; },
                 [this](ShadowPopup &p) {
                     hand.Click(dynamic_cast<DlgOpenProject &>(p).startNewButton());
                 }});
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    EXPECT_EQ(hand.Pending(), 0u)
        << "the kept order's failure or the project's offer was not shown";
    EXPECT_FALSE(fs::exists(SavedProject())) << "the declined project is kept";
    EXPECT_EQ(KeptOrders(), 1u);
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_TRUE(fs::exists(SavedProject()));
    const std::string projectB = DigestOf(SavedProject());

    // The start after that: the kept order goes, and project B is offered as it was saved.
    Step("TheKeptOrderGoesAndProjectBIsOffered");
    std::string told, offered;
    hand.Expect(
        {"the notice that the kept order went",
         [](ShadowPopup &p) { return PopupText(p).find("has now been sent") != std::string::npos; },
         [&](ShadowPopup &p) {
             told = PopupText(p);
             SendMessage(p.handle(), WM_KEYUP, VK_RETURN, 0);
         }});
    hand.Expect({"project B's offer",
                 [](ShadowPopup &p) { return dynamic_cast<DlgOpenProject *>(&p) != nullptr; },
                 [&](ShadowPopup &p) {
                     offered = DigestOf(SavedProject());
                     Shot("project-b-offered");
                     hand.Click(dynamic_cast<DlgOpenProject &>(p).reloadButton());
                 }});
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    EXPECT_EQ(hand.Pending(), 0u) << "the order's notice or project B's offer was not shown";
    EXPECT_NE(told.find("Its order number is QOR-"), std::string::npos) << told;
    EXPECT_EQ(offered, projectB) << "project B was not offered as it was saved";
    EXPECT_EQ(KeptOrders(), 0u);
    EXPECT_EQ(services.Count("POST /order"), 3u);
    EXPECT_EQ(services.services()->DroppedUploads(), 2);
    ASSERT_NO_FATAL_FAILURE(WaitForTheReloadedPhotos());
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(3));
}

ROAD_TEST_MAIN()
