// The program killed (SIGKILL) after the card was charged and before the order was taken, then
// started again: the recorded order is sent with the same cabinet and arrives exactly once; the
// card is charged once.

#include "tests/e2e/KillRoad.h"

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

class KillAfterPaymentTest : public KillRoadTest
{
protected:
    // The first upload's connection breaks, so the killed program never gets its order taken,
    // whenever the kill comes.
    int DropUploads() const override { return 1; }

    std::vector<fs::path> PaidOrderRecords() const
    {
        std::vector<fs::path> records;
        std::error_code error;
        const fs::path folder = DataFolder() / "PaidOrders";
        if (!fs::is_directory(folder, error))
            return records;
        for (const auto &e : fs::directory_iterator(folder, error))
            if (fs::exists(e.path() / "PaidOrder.txt"))
                records.push_back(e.path());
        return records;
    }
};

} // namespace

// The child's part: the road up to the payment; killed while the order is on its way.
TEST_F(KillAfterPaymentTest, ChildPays)
{
    if (SkipUnlessChild())
        GTEST_SKIP() << "the killed program's part of the road";
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    WaitToBeKilled();
}

TEST_F(KillAfterPaymentTest, KilledBetweenPaymentAndUploadThePaidOrderArrivesOnce)
{
    if (IsKillChild())
        GTEST_SKIP();
    ASSERT_NO_FATAL_FAILURE(RunChildAndKill(
        "ChildPays",
        [&] { return !PaidOrderRecords().empty() && services.services()->DroppedUploads() == 1; }));
    const std::string payment = std::string("POST ") + services::kPaymentPath;
    const std::string order = std::string("POST ") + services::kOrderPath;
    EXPECT_EQ(services.Count(payment), 1u);
    ASSERT_EQ(PaidOrderRecords().size(), 1u);
    const fs::path orders = copy.root() / "DemoServices" / "Orders";
    EXPECT_TRUE(!fs::exists(orders) || fs::is_empty(orders)) << "an order was taken before the kill";
    const std::vector<std::string> before = services.UploadDigests();
    ASSERT_EQ(before.size(), 1u);

    // Started again: the recorded order goes at once, with the same cabinet; nothing is paid
    // again, and its project is no longer offered (an offer would be an unexpected popup). The
    // person is told which order went, with its number.
    std::string told;
    hand.Expect({"the notice that the kept order went",
                 [](ShadowPopup &p) { return PopupText(p).find("has now been sent") != std::string::npos; },
                 [&](ShadowPopup &p) {
                     told = PopupText(p);
                     SendMessage(p.handle(), WM_KEYUP, VK_RETURN, 0);
                 }});
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageSelectStyle; }));
    EXPECT_EQ(services.Count(order), 2u);
    const std::vector<std::string> after = services.UploadDigests();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], after[1]) << "another cabinet was sent";
    EXPECT_TRUE(PaidOrderRecords().empty()) << "the taken order is still recorded";
    EXPECT_FALSE(fs::exists(SavedProject())) << "the sent order's project is kept";
    EXPECT_EQ(hand.Pending(), 0u) << "nobody was told that the kept order went";
    EXPECT_NE(told.find("Its order number is QOR-"), std::string::npos) << told;
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(2));

    // And once only: the next start sends nothing.
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageSelectStyle; }));
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    EXPECT_EQ(services.Count(order), 2u);
    EXPECT_EQ(services.Count(payment), 1u);
    ASSERT_NO_FATAL_FAILURE(CheckNothingSecretOrTemporaryIsLeft());
}

KILL_ROAD_TEST_MAIN()
