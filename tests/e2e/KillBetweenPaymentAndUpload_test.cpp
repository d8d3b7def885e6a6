// The program killed (SIGKILL) around the payment, then started again. Killed once the card was
// charged (right after the answer, while the order is packed, or while it is uploaded), the next
// start sends the paid order exactly once with no payment page: the card is charged once. Killed
// while the payment was on its way, the next start tells the person that the card may have been
// charged, charges nothing by itself and keeps the payment's mark; paid again for the same order
// with the same card, the very same payment goes, and the service charges it once.

#include "tests/e2e/KillRoad.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

// What the roads around the payment look at in the program's data folder.
class PaymentRoadTest : public KillRoadTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(KillRoadTest::SetUp());
        // What an earlier road of this program left (a payment's mark stays until it is
        // settled, a saved project until it is taken) is no part of this one.
        if (!IsKillChild()) {
            fs::remove_all(DataFolder() / "PaidOrders");
            fs::remove_all(DataFolder() / "Projects");
        }
    }
    fs::path PaymentFile() const { return DataFolder() / "PaidOrders" / "Payment.txt"; }
    // The work order the payment's record holds; empty for the mark of a payment on its way
    // (or no record).
    std::string RecordedWorkOrder() const
    {
        std::istringstream lines(Slurp(PaymentFile()));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("workOrderId="))
                return line.substr(12);
        return {};
    }
    // The order is being packed: its manifest lies in the work folder.
    bool Packing() const
    {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(DataFolder(), error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->path().filename() == "BuildManifest.xml")
                return true;
        return false;
    }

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

    const std::string payment = std::string("POST ") + services::kPaymentPath;
    const std::string order = std::string("POST ") + services::kOrderPath;
};

class KillAfterPaymentTest : public PaymentRoadTest
{
protected:
    // The first upload's connection breaks, so the killed program never gets its order taken,
    // whenever the kill comes.
    int DropUploads() const override { return 1; }
};

// Killed after the charge, before the order was packed and recorded.
enum class Moment { RightAfterTheCharge, WhileThePaidOrderIsPacked };

class KillBeforePackedTest : public PaymentRoadTest, public testing::WithParamInterface<Moment>
{
};

// The payment service holds its answer back until the test lets it go (bounded in minutes): the
// program waits for it while it is killed. What is held back is never charged.
class KillWhilePayingTest : public PaymentRoadTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PaymentRoadTest::SetUp());
        if (IsKillChild())
            return;
        services.host().SetInterceptor(
            [release = release, held = held](const services::ServiceRequest &request,
                                             services::ServiceReply &reply) {
                if (request.path != services::kPaymentPath)
                    return false;
                ++*held;
                for (int i = 0; i < 60000 && !release->load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                reply.status = 503;
                reply.body = "The payment service is busy.";
                return true;
            });
    }
    void TearDown() override
    {
        release->store(true);
        PaymentRoadTest::TearDown();
    }
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> held = std::make_shared<std::atomic<int>>(0);
};

// The payment service charges the first payment and then holds its answer back until the test
// lets it go (bounded in minutes): the program is killed after its payment went out and was
// charged. Later payments are answered as the service answers them. The digest of every payment
// request's body is kept (in memory only).
class KillAfterThePaymentWentOutTest : public PaymentRoadTest
{
protected:
    struct Seen
    {
        std::mutex mutex;
        std::vector<std::string> bodies; // MD5 digests
        std::atomic<int> held{0};
        std::atomic<bool> release{false};
        std::atomic<bool> heldOne{false}; // the held request is over
    };
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PaymentRoadTest::SetUp());
        if (IsKillChild())
            return;
        // The services as they run now: the test starts them again meanwhile.
        InProcessServices *running = &services;
        services.host().SetInterceptor(
            [seen = seen, running](const services::ServiceRequest &request,
                                   services::ServiceReply &reply) {
                if (request.path != services::kPaymentPath)
                    return false;
                {
                    std::scoped_lock lock(seen->mutex);
                    seen->bodies.push_back(Md5::OfText(request.body));
                }
                reply = running->services()->Pay(request);
                if (seen->held.fetch_add(1) == 0) {
                    for (int i = 0; i < 60000 && !seen->release.load(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    reply.truncateAfter = 0; // whoever still waits never gets it
                    seen->heldOne.store(true);
                }
                return true;
            });
    }
    void TearDown() override
    {
        seen->release.store(true);
        PaymentRoadTest::TearDown();
    }
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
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

TEST_P(KillBeforePackedTest, TheNextStartPacksAndSendsThePaidOrderOnceWithNoPaymentPage)
{
    if (IsKillChild())
        GTEST_SKIP();
    const bool packing = GetParam() == Moment::WhileThePaidOrderIsPacked;
    // A project an earlier road of this program left (closing an offer keeps it) is no part of
    // this one.
    fs::remove_all(DataFolder() / "Projects");
    ASSERT_NO_FATAL_FAILURE(RunChildAndKill(
        "ChildPays", [&] { return !RecordedWorkOrder().empty() && (!packing || Packing()); }));
    // Charged, the answer recorded, the order not packed.
    const std::string workOrder = RecordedWorkOrder();
    ASSERT_FALSE(workOrder.empty());
    ASSERT_TRUE(PaidOrderRecords().empty()) << "the order was packed before the kill";
    EXPECT_EQ(services.services()->Charges(), 1u);
    EXPECT_EQ(services.Count(order), 0u);
    EXPECT_TRUE(FilesHolding(DataFolder() / "PaidOrders", {kCardNumber}).empty())
        << "card data in the payment's record";

    // Started again: the order is packed from the saved project and sent, with no payment page;
    // the person is told it went, with its number.
    std::string told;
    hand.Expect({"the notice that the paid order went",
                 [](ShadowPopup &p) { return PopupText(p).find("has now been sent") != std::string::npos; },
                 [&](ShadowPopup &p) {
                     told = PopupText(p);
                     SendMessage(p.handle(), WM_KEYUP, VK_RETURN, 0);
                 }});
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageSelectStyle; }));
    EXPECT_NE(told.find("Its order number is QOR-"), std::string::npos) << told;
    EXPECT_EQ(run->main()->FindPage(kPagePayment), nullptr) << "the payment page was made";
    EXPECT_EQ(services.Count(payment), 1u);
    EXPECT_EQ(services.services()->Charges(), 1u);
    EXPECT_EQ(services.Count(order), 1u);
    EXPECT_TRUE(PaidOrderRecords().empty()) << "the taken order is still recorded";
    EXPECT_FALSE(fs::exists(PaymentFile())) << "the payment is still recorded";
    EXPECT_FALSE(fs::exists(SavedProject())) << "the sent order's project is kept";
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));
    // The order went as the one paid for.
    const fs::path orders = copy.root() / "DemoServices" / "Orders";
    std::string receipts;
    for (const auto &e : fs::recursive_directory_iterator(orders))
        if (e.path().filename() == "Order.xml")
            receipts += Slurp(e.path());
    EXPECT_NE(receipts.find(workOrder), std::string::npos) << receipts;
    ASSERT_NO_FATAL_FAILURE(CheckNothingSecretOrTemporaryIsLeft());
}

INSTANTIATE_TEST_SUITE_P(Moments, KillBeforePackedTest,
                         testing::Values(Moment::RightAfterTheCharge,
                                         Moment::WhileThePaidOrderIsPacked),
                         [](const testing::TestParamInfo<Moment> &info) {
                             return info.param == Moment::RightAfterTheCharge
                                        ? std::string("RightAfterTheCharge")
                                        : std::string("WhileThePaidOrderIsPacked");
                         });

TEST_F(KillWhilePayingTest, TheNextStartSaysTheCardMayHaveBeenChargedAndChargesNothing)
{
    if (IsKillChild())
        GTEST_SKIP();
    ASSERT_NO_FATAL_FAILURE(RunChildAndKill(
        "ChildPays",
        [&] { return held->load() > 0 && fs::exists(PaymentFile()) && RecordedWorkOrder().empty(); }));
    release->store(true);
    EXPECT_EQ(services.services()->Charges(), 0u);
    EXPECT_TRUE(FilesHolding(DataFolder() / "PaidOrders", {kCardNumber}).empty())
        << "card data in the payment's mark";

    // Started again: the person is told before anything else (and how to pay without paying
    // twice), and the saved project is offered.
    std::string told;
    hand.Expect({"the payment that may have been charged",
                 [](ShadowPopup &p) {
                     return PopupText(p).find("may have been charged") != std::string::npos;
                 },
                 [&](ShadowPopup &p) {
                     told = PopupText(p);
                     Shot("payment-in-doubt");
                     PostMessage(p.handle(), WM_KEYUP, VK_RETURN, 0);
                 }});
    ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
    EXPECT_NE(told.find("pay with the same card"), std::string::npos) << told;
    EXPECT_EQ(services.Count(payment), 1u) << "a payment was sent again";
    EXPECT_EQ(services.Count(order), 0u);
    // Not settled: the mark stays, with the payment's reference and no work order.
    EXPECT_TRUE(fs::exists(PaymentFile())) << "the payment's mark went before it was settled";
    EXPECT_TRUE(RecordedWorkOrder().empty());
    EXPECT_NE(Slurp(PaymentFile()).find("paymentReference="), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
}

// The child's part: the road up to the payment; killed once the payment went out.
TEST_F(KillAfterThePaymentWentOutTest, ChildPays)
{
    if (SkipUnlessChild())
        GTEST_SKIP() << "the killed program's part of the road";
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    WaitToBeKilled();
}

TEST_F(KillAfterThePaymentWentOutTest, PaidAgainWithTheSameCardTheCardIsChargedOnceForTheOneOrder)
{
    if (IsKillChild())
        GTEST_SKIP();
    ASSERT_NO_FATAL_FAILURE(RunChildAndKill("ChildPays", [&] {
        return seen->held.load() > 0 && fs::exists(PaymentFile()) && RecordedWorkOrder().empty();
    }));
    seen->release.store(true);
    EXPECT_EQ(services.services()->Charges(), 1u) << "the payment that went out was not charged";
    EXPECT_TRUE(FilesHolding(DataFolder() / "PaidOrders", {kCardNumber}).empty())
        << "card data in the payment's mark";
    // The payment service starts again too: it knows the payment from its data folder.
    ASSERT_TRUE(hand.WaitUntil([&] { return seen->heldOne.load(); }));
    std::string error;
    ASSERT_TRUE(services.Load(copy.root(), 0, error)) << error;
    EXPECT_EQ(services.services()->Charges(), 1u);

    // Started again: told first, then the project comes back.
    hand.Expect({"the payment that may have been charged",
                 [](ShadowPopup &p) {
                     return PopupText(p).find("may have been charged") != std::string::npos;
                 },
                 [](ShadowPopup &p) { PostMessage(p.handle(), WM_KEYUP, VK_RETURN, 0); }});
    ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
    ASSERT_NO_FATAL_FAILURE(WaitForTheReloadedPhotos());
    hand.Click(*Hand::Child(PhotosPage(), DlgAddPhotos::kNextId));
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCustomize; }));
    auto *customise = dynamic_cast<DlgCustomize *>(run->page());
    ASSERT_NE(customise, nullptr);
    hand.Click(customise->nextButton());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageShipping; }));
    auto *shipping = dynamic_cast<DlgEnterShippingPC *>(run->page());
    ASSERT_NE(shipping, nullptr);
    hand.Expect({"the address choice",
                 [](ShadowPopup &p) { return dynamic_cast<DlgAddressVerify *>(&p) != nullptr; },
                 [this](ShadowPopup &p) {
                     auto &choice = dynamic_cast<DlgAddressVerify &>(p);
                     hand.Click(choice.matchRadio(0));
                     hand.Click(choice.okButton());
                 }});
    hand.Click(shipping->nextButton());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCrossSell; }));
    // The movie's two copies, as chosen before.
    auto *crossSell = dynamic_cast<DlgXSell *>(run->page());
    ASSERT_NE(crossSell, nullptr);
    EXPECT_EQ(crossSell->dvdCopies().GetLBText(crossSell->dvdCopies().GetCurSel()), L"2");
    hand.Click(*Hand::Child(*crossSell, DlgXSell::kOrderId));
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPagePayment; }));

    // Paid with the same card: asked first (this run cannot tell the card is the same), then the
    // very same payment goes, which the service knows: its work order again, no charge.
    std::string asked;
    hand.Expect({"the payment sent before",
                 [](ShadowPopup &p) { return dynamic_cast<DlgNoInternet *>(&p) != nullptr; },
                 [&](ShadowPopup &p) {
                     asked = PopupText(p);
                     Shot("payment-sent-before");
                     PostMessage(p.handle(), WM_KEYUP, VK_RETURN, 0);
                 }});
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    EXPECT_NE(asked.find("A payment for this order was sent before"), std::string::npos) << asked;
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());

    EXPECT_EQ(services.Count(payment), 2u);
    {
        std::scoped_lock lock(seen->mutex);
        ASSERT_EQ(seen->bodies.size(), 2u);
        EXPECT_EQ(seen->bodies[0], seen->bodies[1]) << "not the very same request";
    }
    EXPECT_EQ(services.services()->Charges(), 1u) << "charged twice";
    EXPECT_FALSE(fs::exists(PaymentFile())) << "the settled payment is still marked";
    // One order, for the product as chosen (the movie's two copies included).
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));
    ASSERT_NO_FATAL_FAILURE(CheckNothingSecretOrTemporaryIsLeft());
}

KILL_ROAD_TEST_MAIN()
