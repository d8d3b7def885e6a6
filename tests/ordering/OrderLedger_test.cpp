// The order's ledger, asked by the payment page before any card data goes: every state an order
// can be in on this computer (nothing, a payment in doubt, paid and not packed, a paid order kept,
// one set aside, one taken) x every next step of the person (the same choices, other copies,
// another card, a close and a start again), through the real page and the demo services: what is
// charged, what is asked and in which words. One charge per order unless the person said yes to
// a new one. Besides: a kept order goes only for the very choices it was paid for (every
// product's copies, the ship method), every earlier payment of the order is in its ledger unless
// the mark is it, kept orders packed in the same second keep a record each, the start's words
// tell a close after an unclear answer from a stop on the way, the order's identity goes through
// the real save and the next run's load unchanged, and the project made after a start that
// packed a paid order (sent, or kept beside a Start new) is an order of its own.

#include "tests/support/FolderPermissionsHold.h"
#include "tests/support/SmallDisk.h"
#include "tests/ordering/OrderingFixture.h"

#include "framework/app/QORSessionLog.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "ordering/DlgTransmitOrder.h"
#include "ordering/DlgXSellPayment.h"
#include "ordering/OrderContext.h"
#include "ordering/PaidPayment.h"
#include "ordering/keptorders/KeptOrders.h"
#include "ordering/keptorders/OrderLedger.h"
#include "ordering/keptorders/PaidOrders.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/crypto/Md5.h"
#include "toolkit/DlgMessage.h"
#include "tools/demo-services/ServiceXml.h"
#include "wizard/session/CProductionSession.h"

#include <QImage>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

// What the start says of a payment whose record holds no answer.
constexpr const wchar_t *kNoAnswerRecorded =
    L"no answer of the payment service is recorded on it, so whether your card was charged is not "
    L"known here. Do not pay for that order with another card or changed details.";

// A paid order set aside says why, as its record does.
constexpr const wchar_t *kRefused = L"not sent, and kept for customer support: DVD 2, book 1";
constexpr const wchar_t *kRefusedWhy =
    L". The order service refused the order (status 422): no such product. Please speak";
constexpr const wchar_t *kChargedNotMade =
    L"charged, but its order could not be made on this computer, so it was not sent; its record "
    L"is kept for customer support: DVD 2, book 1";

} // namespace

namespace {

class LedgerPage : public DlgXSellPayment
{
protected:
    void GoBack() override {}
    void GoOnAfterPayment() override {}
};

// PaymentSetAside: answered, and its record set aside for support because its order could not be
// made (as the start does when the order the payment froze cannot be read).
// EarlierInDoubt, EarlierPaidNotPacked: that payment, then one for another card holder sent
// after a yes whose answer was lost (the mark now), then the first payment's details typed back.
enum class State {
    None,
    InDoubt,
    PaidNotPacked,
    Kept,
    SetAside,
    Taken,
    PaymentSetAside,
    EarlierInDoubt,
    EarlierPaidNotPacked,
};
// Each step changes one thing the payment's request is made of (the card aside, which changes
// only the expiry here): a step past CloseAndStartAgain makes another request of the same copies.
enum class Step {
    SameChoices,
    OtherCopies,
    OtherCard,
    CloseAndStartAgain,
    OtherShipMethod,
    OtherShipTo,
    OtherBillingState,
    OtherCardHolder,
    OtherDvdCopies,
    OtherBillingStreet,
    OtherPrice, // the seller's prices changed: the same order costs more
};

struct Cell
{
    State state;
    Step step;
    bool asked;          // a question before anything goes
    size_t charges;      // the service's charges in all, once a question was answered yes
    bool sent;           // a payment request went (else the order paid already goes)
    const wchar_t *words; // what the question says the order has
};

class OrderLedgerTest : public OrderingFixture, public testing::WithParamInterface<Cell>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OrderingFixture::SetUp());
        ASSERT_TRUE(Record(L"SalesServer", L"url_sales_server", services::kSalesPath));
        ASSERT_TRUE(Record(L"PaymentServer", L"url_payment", services::kPaymentPath));
        host.accept = false;
        RoutePayments();
    }
    // The service's approval is lost on the way while lose is set: charged, then a 504.
    void RoutePayments()
    {
        standIn.Host().Route("POST", services::kPaymentPath,
                             [this](const services::ServiceRequest &r) {
                                 services::ServiceReply reply = services->Pay(r);
                                 if (reply.status == 200 && onCharged)
                                     onCharged();
                                 if (reply.status == 200 && lose.exchange(false))
                                     return services::TextReply(504, "");
                                 return reply;
                             });
    }
    // The seller's new prices: the movie's first copy costs $2 more, for the sales and the
    // payment service alike (their books and orders go on).
    void RaisePrices()
    {
        const fs::path demo = SourceDir() / "demo" / "DemoServices";
        const fs::path folder = dir.file("raised");
        fs::create_directories(folder);
        std::string catalogue = ReadFile(demo / "Services.xml");
        const std::string was = "unitPrice=\"29.95\"";
        ASSERT_NE(catalogue.find(was), std::string::npos);
        catalogue.replace(catalogue.find(was), was.size(), "unitPrice=\"31.95\"");
        WriteFile(folder / "Services.xml", catalogue);
        services::DemoServicesSettings raised = settings;
        raised.catalogueFile = folder / "Services.xml";
        raised.updateSigningKey = demo / "UpdateSigningKey.pem";
        raised.offeredStyles = demo / "OfferedStyles";
        auto next = std::make_unique<services::DemoServices>(raised);
        std::string error;
        ASSERT_TRUE(next->Load(error)) << error;
        next->Mount(standIn.Host());
        services = std::move(next);
        RoutePayments();
    }
    void TearDown() override
    {
        page.reset();
        OrderingFixture::TearDown();
    }
    LedgerPage &Page()
    {
        if (!page) {
            page = std::make_unique<LedgerPage>();
            EXPECT_TRUE(page->Create(&host, 0, 0, 1000, 698));
            page->Show(SW_SHOW);
            PumpPendingMessages();
        }
        return *page;
    }
    void EnterCard()
    {
        Page().cardType().SetCurSel(0);
        Page().cardNumber().SetText(L"4111111111111111");
        Page().nameOnCard().SetText(L"Ann Lee");
        Page().cardCode().SetText(L"739");
        Page().expiryMonth().SetCurSel(2);
        Page().expiryYear().SetCurSel(1);
    }
    size_t Payments() const
    {
        size_t n = 0;
        for (const auto &request : standIn.Requests())
            n += request.path == services::kPaymentPath ? 1 : 0;
        return n;
    }
    std::wstring Code() const { return OrderAttribute(sales, L"authorizationCode"); }
    // Continue, answering the popups that show with these keys in turn; what each said. A popup
    // beyond them is recorded too and cancelled, so a question nobody expected fails the test
    // instead of waiting for an answer.
    std::vector<std::wstring> Continue(int &status, std::vector<WPARAM> keys)
    {
        return SaidDuring([&] { status = Page().Validate(); }, std::move(keys));
    }
    // What the popups said while act ran (a message's text and its details), answered so.
    // onTold runs as each popup shows, before it is answered (what the person does meanwhile).
    std::vector<std::wstring> SaidDuring(const std::function<void()> &act, std::vector<WPARAM> keys,
                                         std::function<void()> onTold = {})
    {
        auto said = std::make_shared<std::vector<std::wstring>>();
        auto running = std::make_shared<bool>(true);
        auto step = std::make_shared<std::function<void()>>();
        auto last = std::make_shared<WindowHandle>(0);
        *step = [this, keys, said, running, step, last, onTold,
                 alive = std::weak_ptr<int>(life)] {
            if (alive.expired() || !*running) {
                *step = nullptr;
                return;
            }
            ShadowPopup *popup = FindPopup();
            if (popup && popup->handle() != *last && !popup->IsClosed()) {
                *last = popup->handle();
                if (auto *question = dynamic_cast<DlgNoInternet *>(popup))
                    said->push_back(question->messageLabel().GetText());
                else if (auto *message = dynamic_cast<DlgMessage *>(popup))
                    said->push_back(message->textLabel().GetText() + L"\n" +
                                    message->subtextLabel().GetText());
                else
                    said->push_back(L"<another popup>");
                const WPARAM key = said->size() <= keys.size() ? keys[said->size() - 1] : VK_ESCAPE;
                if (onTold)
                    onTold();
                if (key == VK_ESCAPE && dynamic_cast<DlgNoInternet *>(popup))
                    Screenshot(("ledger-" + ShotName()).c_str());
                SendMessage(popup->handle(), WM_KEYUP, key, 0);
            }
            QTimer::singleShot(2, *step);
        };
        PostToUiThread(*step);
        act();
        PumpPendingMessages();
        *running = false;
        return *said;
    }
    // The order paid and packed as the transmission page records it.
    PaidOrder KeepPaidOrder()
    {
        WriteFile(dir.file("packed.cab"), "MSCF the order");
        PaidOrder order;
        order.sku = L"QOR-10-0001";
        order.jobNumber = L"PC-1700000000";
        order.workOrderId = Code();
        order.orderId = OrderAttribute(sales, L"orderId");
        order.copies[0] = 2;
        order.copies[1] = 1;
        order.shippingMethod = L"GROUND";
        // What the payment stood for, as the page copies it from the payment's record.
        if (const std::optional<PaymentRecord> mark = ReadPaymentRecord()) {
            order.amount = mark->amount;
            order.reference = mark->reference;
            order.request = mark->request;
            order.particulars = mark->particulars;
        }
        EXPECT_TRUE(RecordPaidOrder(FromUtf8(dir.file("packed.cab").string()), order));
        return order;
    }
    void Arrange(State state)
    {
        EnterCard();
        if (state == State::None)
            return;
        lose = state == State::InDoubt || state == State::EarlierInDoubt;
        int status = -1;
        Continue(status, lose ? std::vector<WPARAM>{VK_ESCAPE} : std::vector<WPARAM>{});
        ASSERT_EQ(services->Charges(), 1u);
        ASSERT_TRUE(ReadPaymentRecord().has_value());
        firstReference = ReadPaymentRecord()->reference;
        if (state == State::InDoubt)
            return;
        if (state == State::EarlierInDoubt || state == State::EarlierPaidNotPacked) {
            // Another card holder: asked, yes, sent, and its answer lost; then Cancel.
            SetOrderAttribute(sales, L"authorizationCode", L"");
            Page().nameOnCard().SetText(L"Ann O'Neil");
            lose = true;
            Continue(status, {VK_RETURN, VK_ESCAPE});
            ASSERT_EQ(services->Charges(), 2u);
            ASSERT_NE(ReadPaymentRecord()->reference, firstReference);
            ASSERT_EQ(ListEarlierPayments().size(), 1u);
            // The first payment's details typed back.
            Page().nameOnCard().SetText(L"Ann Lee");
            return;
        }
        ASSERT_FALSE(Code().empty());
        if (state == State::PaymentSetAside)
            ASSERT_FALSE(SetAsideRecord(PaymentRecordFile(),
                                        L"The payment was answered, but its order cannot be "
                                        L"made: the order it paid for cannot be read.")
                             .empty());
        else if (state != State::PaidNotPacked) {
            const PaidOrder kept = KeepPaidOrder();
            ASSERT_FALSE(ReadPaymentRecord().has_value()); // the packed order stands for it
            if (state == State::SetAside)
                ASSERT_FALSE(SetAsideRecord(kept.folder, L"The order service refused the order "
                                                         L"(status 422): no such product")
                                 .empty());
            if (state == State::Taken) {
                ForgetPaidOrder(kept);
                SetOrderAttribute(sales, L"takenJobNumber", L"1001");
            }
        }
        // Back through the cross-sell page, which drops the authorisation.
        SetOrderAttribute(sales, L"authorizationCode", L"");
    }
    void TakeStep(Step step)
    {
        switch (step) {
        case Step::SameChoices:
            break;
        case Step::OtherCopies:
            SetOrderAttribute(book.get(), L"copies", L"2");
            // Back on the payment page, which shows the prices of the order as it now stands.
            Page().FillPriceTable();
            break;
        case Step::OtherCard:
            EnterCard();
            Page().expiryYear().SetCurSel(3);
            break;
        case Step::CloseAndStartAgain:
            // The saved project keeps the order (its identity with it); the card is typed again.
            page.reset();
            EnterCard();
            break;
        case Step::OtherShipMethod:
            ASSERT_GT(Page().shipMethods().GetCount(), 1);
            Page().shipMethods().SetCurSel(1);
            SendMessage(Page().handle(), WM_COMMAND, MAKEWPARAM(kPaymentShipMethod, CBN_SELCHANGE),
                        LPARAM(Page().shipMethods().handle()));
            Page().FillPriceTable();
            break;
        case Step::OtherShipTo:
            // The shipping page's new street: the same amount, another order.
            SetOrderAttribute(shipping, L"address1", L"40 S Main St");
            Page().FillPriceTable();
            break;
        case Step::OtherBillingState: {
            // Typed on the page: another tax, another amount.
            CDataField &state = Page().billingField(5);
            state.SetText(L"CA");
            SendMessage(Page().handle(), WM_COMMAND, MAKEWPARAM(kPaymentState, EN_UPDATE),
                        LPARAM(state.handle()));
            Page().FillPriceTable();
            break;
        }
        case Step::OtherCardHolder:
            Page().nameOnCard().SetText(L"Ann O'Neil");
            break;
        case Step::OtherDvdCopies:
            SetOrderAttribute(mainProduct.get(), L"copies", L"3");
            Page().FillPriceTable();
            break;
        case Step::OtherBillingStreet: {
            // Typed on the page: the same amount, another billing address.
            CDataField &street = Page().billingField(2);
            street.SetText(L"77 W South Temple");
            SendMessage(Page().handle(), WM_COMMAND, MAKEWPARAM(kPaymentFirstName + 2, EN_UPDATE),
                        LPARAM(street.handle()));
            break;
        }
        case Step::OtherPrice: {
            const std::wstring before = Page().SummaryLabel(L"PRODUCT_SUBTOTAL")->GetText();
            ASSERT_NO_FATAL_FAILURE(RaisePrices());
            Page().FillPriceTable();
            ASSERT_NE(Page().SummaryLabel(L"PRODUCT_SUBTOTAL")->GetText(), before)
                << "the prices did not change";
            break;
        }
        }
        PumpPendingMessages();
    }
    // The service's own books: every work order it issued, with the digest of its reference.
    std::vector<std::pair<std::string, std::string>> BookedCharges() const
    {
        std::vector<std::pair<std::string, std::string>> booked; // amount, reference digest
        std::istringstream lines(ReadFile(settings.dataFolder / "WorkOrders.txt"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string kind, id, amount, reference;
            words >> kind >> id >> amount >> reference;
            if (kind == "W")
                booked.emplace_back(amount, reference);
        }
        return booked;
    }
    // The payments' and the orders' records on this computer: the mark, each earlier payment's,
    // each paid order kept and each set aside.
    static size_t RecordsHere()
    {
        size_t n = ReadPaymentRecord() ? 1 : 0;
        n += ListEarlierPayments().size() + ListPaidOrders().size();
        if (IsFolder(SetAsideFolder()))
            for (const FolderEntry &entry : ListFolder(SetAsideFolder()))
                n += entry.isFolder ? 1 : 0;
        return n;
    }

    static std::string ShotName()
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        return name.substr(name.rfind('/') + 1);
    }

    std::unique_ptr<LedgerPage> page;
    std::atomic<bool> lose{false};
    // Runs on the service's thread once a payment was charged, before its answer leaves.
    std::function<void()> onCharged;
    std::wstring firstReference;
};

} // namespace

TEST_P(OrderLedgerTest, OneChargePerOrderUnlessThePersonSaidYes)
{
    const Cell cell = GetParam();
    ASSERT_NO_FATAL_FAILURE(Arrange(cell.state));
    const size_t chargedBefore = services->Charges();
    const size_t sentBefore = Payments();
    TakeStep(cell.step);
    int status = -1;
    if (cell.asked) {
        // Asked first, in words that say what the order has and what this payment buys; Cancel
        // sends nothing.
        std::vector<std::wstring> said = Continue(status, {VK_ESCAPE});
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(cell.words), std::wstring::npos) << ToUtf8(said[0]);
        // A paid order set aside says why, as its record does; a payment set aside is never told
        // as refused by the order service.
        EXPECT_EQ(said[0].find(kRefusedWhy) != std::wstring::npos, cell.state == State::SetAside)
            << ToUtf8(said[0]);
        if (cell.state == State::PaymentSetAside)
            EXPECT_EQ(said[0].find(L"refused"), std::wstring::npos) << ToUtf8(said[0]);
        const std::wstring buys = cell.step == Step::OtherCopies ? L"This payment buys DVD 2, book 2"
                                  : cell.step == Step::OtherDvdCopies
                                      ? L"This payment buys DVD 3, book 1"
                                      : L"This payment buys DVD 2, book 1";
        EXPECT_NE(said[0].find(buys), std::wstring::npos) << ToUtf8(said[0]);
        EXPECT_EQ(status, E_FAIL);
        EXPECT_EQ(Payments(), sentBefore) << "sent without the person's word";
        EXPECT_EQ(services->Charges(), chargedBefore);
        // Yes: the payment goes.
        const std::wstring question = said[0];
        const size_t chargedAsked = services->Charges();
        said = Continue(status, {VK_RETURN});
        EXPECT_EQ(said.size(), 1u);
        // The words said what the yes did, as the service's books count it: a charge in addition,
        // or the payment sent before sent again under its reference and charged once.
        const bool added = services->Charges() > chargedAsked;
        const bool saysAdded = question.find(L"charged in addition") != std::wstring::npos;
        const bool saysOnce = question.find(L"charges it once") != std::wstring::npos;
        EXPECT_EQ(saysAdded, added) << ToUtf8(question);
        EXPECT_EQ(saysOnce, !added) << ToUtf8(question);
    } else {
        const std::vector<std::wstring> said = Continue(status, {});
        EXPECT_TRUE(said.empty());
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Payments(), sentBefore + (cell.sent ? 1 : 0));
    EXPECT_EQ(services->Charges(), cell.charges);
    ASSERT_FALSE(Code().empty());
    // The order's identity is in every payment's reference, and no charge lost its trace: a
    // payment in doubt a new one replaced as the mark is kept beside it.
    const std::wstring orderId = OrderAttribute(sales, L"orderId");
    ASSERT_EQ(orderId.size(), 32u);
    if (cell.sent) {
        ASSERT_TRUE(ReadPaymentRecord().has_value());
        EXPECT_TRUE(ReadPaymentRecord()->reference.starts_with(orderId + L"-"));
        EXPECT_EQ(ReadPaymentRecord()->workOrderId, Code());
    }
    if (cell.state == State::InDoubt && cell.charges == 2) {
        const auto earlier = ListEarlierPayments();
        ASSERT_EQ(earlier.size(), 1u);
        EXPECT_EQ(earlier[0].second.reference, firstReference);
        EXPECT_FALSE(earlier[0].second.Answered());
    }
    if (!cell.sent && cell.state == State::Kept)
        EXPECT_EQ(Code(), ListPaidOrders().at(0).workOrderId); // the kept order goes
    // In the service's books: one amount per reference (a reference sent again for another
    // request would be charged under it again), and as many charges as it counts.
    const auto booked = BookedCharges();
    EXPECT_EQ(booked.size(), cell.charges);
    std::set<std::string> references;
    for (const auto &[amount, reference] : booked) {
        EXPECT_FALSE(reference.empty()) << "a charge without its reference";
        EXPECT_TRUE(references.insert(reference).second)
            << "two charges under one reference (" << amount << ")";
    }
    // Each payment's record here keeps the one amount the service charged under its reference.
    std::map<std::string, std::string> bookedUnder; // reference digest -> amount
    for (const auto &[amount, reference] : booked)
        bookedUnder[reference] = amount;
    auto keepsItsAmount = [&](const std::wstring &reference, const std::wstring &amount) {
        const auto charged =
            reference.empty() ? bookedUnder.end()
                              : bookedUnder.find(Md5::OfText(ToUtf8(kDemoAccount) + "\n" +
                                                             ToUtf8(reference)));
        if (charged != bookedUnder.end())
            EXPECT_EQ(ToUtf8(amount), "$" + charged->second)
                << "the record of " << ToUtf8(reference) << " keeps another amount than charged";
    };
    if (const std::optional<PaymentRecord> mark = ReadPaymentRecord())
        keepsItsAmount(mark->reference, mark->amount);
    for (const auto &[file, payment] : ListEarlierPayments())
        keepsItsAmount(payment.reference, payment.amount);
    for (const PaidOrder &kept : ListPaidOrders())
        keepsItsAmount(kept.reference, kept.amount);
    // Another ship method or billing state is another amount: the step really changed it.
    if ((cell.step == Step::OtherShipMethod || cell.step == Step::OtherBillingState ||
         cell.step == Step::OtherPrice) &&
        booked.size() == 2)
        EXPECT_NE(booked[0].first, booked[1].first);
    // Every charge keeps a record here until its order is taken: none overwritten by another.
    EXPECT_EQ(RecordsHere(), cell.charges - (cell.state == State::Taken ? 1 : 0));
    // The order paid now packed, then taken as a sender that knows its record alone (the
    // transmission page's Retry) settles it: no record nor frozen order of its payment is left.
    if (cell.sent) {
        const std::wstring reference = ReadPaymentRecord()->reference;
        // The order its payment froze (here, where no project was saved, a stand-in).
        if (!IsFile(FrozenOrderFile(reference))) {
            WriteFile(dir.file("saved.qor"), "MSCF the saved project");
            ASSERT_TRUE(FreezePaidOrder(FromUtf8(dir.file("saved.qor").string()), reference));
        }
        ASSERT_TRUE(IsFile(FrozenOrderFile(reference)));
        PaidOrder sent;
        sent.folder = KeepPaidOrder().folder;
        sent.workOrderId = Code();
        const OrderUploadResult taken = TakenAnswer(L"1002");
        ASSERT_TRUE(taken.Taken());
        SettleTakenOrder(sent, taken);
        EXPECT_FALSE(IsFile(FrozenOrderFile(reference))) << "the taken order's frozen order left";
        EXPECT_FALSE(ReadPaymentRecord().has_value());
        std::set<std::wstring> frozen; // what the payments still kept froze
        for (const auto &[file, payment] : ListEarlierPayments()) {
            EXPECT_NE(payment.reference, reference) << "a taken order's payment left behind";
            frozen.insert(GetFileName(FrozenOrderFile(payment.reference)));
        }
        for (const FolderEntry &entry : ListFolder(PaidOrdersFolder()))
            EXPECT_TRUE(!entry.name.ends_with(L".cab") || frozen.count(entry.name))
                << "a frozen order no record names: " << ToUtf8(entry.name);
    }
}

namespace {

constexpr const wchar_t *kInDoubt = L"Sent before, no clear answer";
constexpr const wchar_t *kPaid = L"Paid (work order";
constexpr const wchar_t *kTaken = L"Paid and ordered (job 1001)";

const Cell kCells[] = {
    {State::None, Step::SameChoices, false, 1, true, L""},
    {State::None, Step::OtherCopies, false, 1, true, L""},
    {State::None, Step::OtherCard, false, 1, true, L""},
    {State::None, Step::CloseAndStartAgain, false, 1, true, L""},
    // The same payment again is known to the service by its reference: charged once. Other
    // copies are another payment.
    {State::InDoubt, Step::SameChoices, false, 1, true, L""},
    {State::InDoubt, Step::OtherCopies, true, 2, true, kInDoubt},
    {State::InDoubt, Step::OtherCard, true, 1, true, kInDoubt},
    {State::InDoubt, Step::CloseAndStartAgain, true, 1, true, kInDoubt},
    {State::PaidNotPacked, Step::SameChoices, false, 1, true, L""},
    {State::PaidNotPacked, Step::OtherCopies, true, 2, true, kPaid},
    {State::PaidNotPacked, Step::OtherCard, true, 1, true, kPaid},
    {State::PaidNotPacked, Step::CloseAndStartAgain, true, 1, true, kPaid},
    // A paid order waiting to be sent is sent, whatever card is typed; only other copies are a
    // payment, and only after a yes.
    {State::Kept, Step::SameChoices, false, 1, false, L""},
    {State::Kept, Step::OtherCopies, true, 2, true, kPaid},
    {State::Kept, Step::OtherCard, false, 1, false, L""},
    {State::Kept, Step::CloseAndStartAgain, false, 1, false, L""},
    {State::SetAside, Step::SameChoices, true, 2, true, kRefused},
    {State::SetAside, Step::OtherCopies, true, 2, true, kRefused},
    {State::SetAside, Step::OtherCard, true, 2, true, kRefused},
    {State::SetAside, Step::CloseAndStartAgain, true, 2, true, kRefused},
    {State::Taken, Step::SameChoices, true, 2, true, kTaken},
    {State::Taken, Step::OtherCopies, true, 2, true, kTaken},
    {State::Taken, Step::OtherCard, true, 2, true, kTaken},
    {State::Taken, Step::CloseAndStartAgain, true, 2, true, kTaken},
    // Anything the amount or the order depends on changed: another request, a payment of its own
    // with a reference of its own, only after a yes; the earlier payment's record stays.
    {State::InDoubt, Step::OtherShipMethod, true, 2, true, kInDoubt},
    {State::InDoubt, Step::OtherShipTo, true, 2, true, kInDoubt},
    {State::InDoubt, Step::OtherBillingState, true, 2, true, kInDoubt},
    {State::InDoubt, Step::OtherCardHolder, true, 2, true, kInDoubt},
    {State::PaidNotPacked, Step::OtherShipMethod, true, 2, true, kPaid},
    {State::PaidNotPacked, Step::OtherShipTo, true, 2, true, kPaid},
    {State::PaidNotPacked, Step::OtherBillingState, true, 2, true, kPaid},
    {State::PaidNotPacked, Step::OtherCardHolder, true, 2, true, kPaid},
    {State::Kept, Step::OtherShipMethod, true, 2, true, kPaid},
    {State::Kept, Step::OtherShipTo, true, 2, true, kPaid},
    {State::Kept, Step::OtherBillingState, true, 2, true, kPaid},
    {State::Kept, Step::OtherCardHolder, true, 2, true, kPaid},
    {State::SetAside, Step::OtherShipMethod, true, 2, true, kRefused},
    {State::SetAside, Step::OtherShipTo, true, 2, true, kRefused},
    {State::SetAside, Step::OtherBillingState, true, 2, true, kRefused},
    {State::SetAside, Step::OtherCardHolder, true, 2, true, kRefused},
    // A payment charged whose order could not be made, set aside for support: never told as
    // refused by the order service.
    {State::PaymentSetAside, Step::SameChoices, true, 2, true, kChargedNotMade},
    {State::PaymentSetAside, Step::OtherCopies, true, 2, true, kChargedNotMade},
    {State::PaymentSetAside, Step::OtherCard, true, 2, true, kChargedNotMade},
    {State::PaymentSetAside, Step::CloseAndStartAgain, true, 2, true, kChargedNotMade},
    {State::PaymentSetAside, Step::OtherShipMethod, true, 2, true, kChargedNotMade},
    {State::PaymentSetAside, Step::OtherBillingState, true, 2, true, kChargedNotMade},
    // The DVD's copies and the billing street are the request's too.
    {State::InDoubt, Step::OtherDvdCopies, true, 2, true, kInDoubt},
    {State::InDoubt, Step::OtherBillingStreet, true, 2, true, kInDoubt},
    {State::PaidNotPacked, Step::OtherDvdCopies, true, 2, true, kPaid},
    {State::PaidNotPacked, Step::OtherBillingStreet, true, 2, true, kPaid},
    {State::Kept, Step::OtherDvdCopies, true, 2, true, kPaid},
    {State::Kept, Step::OtherBillingStreet, true, 2, true, kPaid},
    {State::SetAside, Step::OtherDvdCopies, true, 2, true, kRefused},
    {State::SetAside, Step::OtherBillingStreet, true, 2, true, kRefused},
    {State::PaymentSetAside, Step::OtherDvdCopies, true, 2, true, kChargedNotMade},
    {State::PaymentSetAside, Step::OtherBillingStreet, true, 2, true, kChargedNotMade},
    {State::PaymentSetAside, Step::OtherShipTo, true, 2, true, kChargedNotMade},
    {State::PaymentSetAside, Step::OtherCardHolder, true, 2, true, kChargedNotMade},
    // The same order at the seller's new prices: another amount, so another payment with a
    // reference of its own, only after a yes.
    {State::InDoubt, Step::OtherPrice, true, 2, true, kInDoubt},
    {State::PaidNotPacked, Step::OtherPrice, true, 2, true, kPaid},
    {State::Kept, Step::OtherPrice, true, 2, true, kPaid},
    {State::SetAside, Step::OtherPrice, true, 2, true, kRefused},
    {State::PaymentSetAside, Step::OtherPrice, true, 2, true, kChargedNotMade},
    // A payment kept beside the mark, the very request made again: its reference goes again, and
    // the service charges it once; anything else is a payment of its own.
    {State::EarlierInDoubt, Step::SameChoices, true, 2, true, kInDoubt},
    {State::EarlierInDoubt, Step::CloseAndStartAgain, true, 2, true, kInDoubt},
    {State::EarlierInDoubt, Step::OtherCopies, true, 3, true, kInDoubt},
    {State::EarlierPaidNotPacked, Step::SameChoices, true, 2, true, kPaid},
    {State::EarlierPaidNotPacked, Step::OtherCopies, true, 3, true, kPaid},
};

std::string CellName(const testing::TestParamInfo<Cell> &info)
{
    static const char *const states[] = {"None",           "InDoubt",        "PaidNotPacked",
                                         "Kept",           "SetAside",       "Taken",
                                         "PaymentSetAside", "EarlierInDoubt", "EarlierPaidNotPacked"};
    static const char *const steps[] = {"SameChoices",       "OtherCopies",     "OtherCard",
                                        "CloseAndStartAgain", "OtherShipMethod", "OtherShipTo",
                                        "OtherBillingState",  "OtherCardHolder", "OtherDvdCopies",
                                        "OtherBillingStreet", "OtherPrice"};
    return std::string(states[int(info.param.state)]) + "_" + steps[int(info.param.step)];
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Ledger, OrderLedgerTest, testing::ValuesIn(kCells), CellName);

namespace {

// The order's payments in doubt, as its records keep them: each after the first differs from it
// in one thing the request is made of. The last one is the mark.
class LedgerQuestionTest : public OrderLedgerTest
{
protected:
    struct Payment
    {
        const char *what;
        std::wstring shippingMethod = L"GROUND";
        std::wstring shipTo = L"Salt Lake City, UT";
        std::wstring billingState = L"UT";
        std::wstring cardHolder = L"Ann Lee";
        // The words only this payment's line holds (none for the first).
        std::wstring differs;
    };
    static std::vector<Payment> Payments(size_t n)
    {
        const std::vector<Payment> all = {
            {"the first"},
            {"another ship method", L"2DAY", L"Salt Lake City, UT", L"UT", L"Ann Lee", L"by 2DAY"},
            {"another city", L"GROUND", L"Provo, UT", L"UT", L"Ann Lee", L"to Provo, UT"},
            {"another billing state", L"GROUND", L"Salt Lake City, UT", L"CA", L"Ann Lee",
             L"billed in CA"},
            {"another card holder", L"GROUND", L"Salt Lake City, UT", L"UT", L"Ann O'Neil"},
        };
        return {all.begin(), all.begin() + std::ptrdiff_t(std::min(n, all.size()))};
    }
    // Each written as the payment page writes its record: the earlier ones kept beside the mark.
    void Record(const std::vector<Payment> &payments)
    {
        SetOrderAttribute(sales, L"orderId", kOrderId);
        for (size_t i = 0; i < payments.size(); ++i) {
            PaymentRecord record;
            record.orderId = kOrderId;
            record.reference = Format(L"%s-0000000%d", kOrderId, int(i));
            record.amount = L"$78.94";
            record.copies[0] = 2;
            record.copies[1] = 1;
            record.shippingMethod = payments[i].shippingMethod;
            record.request = Format(L"digest-of-request-%d", int(i));
            record.particulars = {L"2026-12-16 15:2" + std::to_wstring(i), payments[i].shipTo,
                                  payments[i].billingState};
            if (i + 1 < payments.size())
                ASSERT_TRUE(KeepEarlierPayment(record));
            else
                ASSERT_TRUE(WritePaymentRecord(record));
        }
    }
    static constexpr const wchar_t *kOrderId = L"0123456789abcdef0123456789abcdef";
};

} // namespace

// Payments of an order that differ only in the ship method, where it ships, the billing state or
// the card holder read apart in the question: each line names its own, read back from its
// record, beside its amount, when it was sent and its reference; nothing of the card is in it.
TEST_F(LedgerQuestionTest, EachEarlierPaymentNamesWhatItWasFor)
{
    const std::vector<Payment> payments = Payments(5);
    ASSERT_NO_FATAL_FAILURE(Record(payments));
    OrderChoices now;
    now.copies[0] = 2;
    now.copies[1] = 1;
    const std::wstring question = DescribeLedger(ReadOrderLedger(kOrderId), now);
    // One line per payment, found by its reference.
    std::map<std::wstring, std::wstring> lines;
    std::wistringstream read(question);
    for (std::wstring line; std::getline(read, line);) {
        const size_t at = line.find(L"reference 0000000");
        if (at != std::wstring::npos)
            lines[line.substr(at + 10, 8)] = line;
    }
    ASSERT_EQ(lines.size(), payments.size()) << ToUtf8(question);
    std::set<std::wstring> seen;
    for (size_t i = 0; i < payments.size(); ++i) {
        const Payment &p = payments[i];
        SCOPED_TRACE(p.what);
        const std::wstring &line = lines[Format(L"0000000%d", int(i))];
        for (const std::wstring &words :
             {std::wstring(L"$78.94"), L"by " + p.shippingMethod, L"to " + p.shipTo, L"billed in " + p.billingState,
              L"sent 2026-12-16 15:2" + std::to_wstring(i)})
            EXPECT_NE(line.find(words), std::wstring::npos) << ToUtf8(words) << " in " << ToUtf8(line);
        // What this one changed is in its line alone.
        for (size_t j = 0; j < payments.size() && !p.differs.empty(); ++j)
            EXPECT_EQ(lines[Format(L"0000000%d", int(j))].find(p.differs) != std::wstring::npos,
                      j == i)
                << ToUtf8(p.differs);
        EXPECT_TRUE(seen.insert(line.substr(line.find(L'('))).second) << "reads like another";
        // Nothing of the card: a payment that differs only by its card reads apart by when it
        // was sent and its reference.
        EXPECT_EQ(line.find(p.cardHolder), std::wstring::npos) << ToUtf8(line);
    }
    EXPECT_EQ(question.find(L"4111"), std::wstring::npos);
}

// The question with one and with four earlier payments, asked by the page on a window shown
// scaled as on a 1280 x 720 screen: the popup grows to show the whole text, and its face and
// buttons stay within the window (and so on the screen).
TEST_F(LedgerQuestionTest, TheQuestionShowsWholeWithItsButtonsOnA720Screen)
{
    const double factor = 689.0 / 698.0; // a 1280 x 720 screen less its panel
    ASSERT_TRUE(MainWindow().ShowScaled(factor));
    for (const size_t earlier : {size_t(1), size_t(4)}) {
        SCOPED_TRACE(earlier);
        fs::remove_all(fs::path(ResolveNativePath(PaidOrdersFolder())));
        ASSERT_NO_FATAL_FAILURE(Record(Payments(earlier + 1)));
        EnterCard();
        Page().expiryYear().SetCurSel(3); // another card: asked first
        bool shown = false;
        WhenShown([&](ShadowPopup &popup) {
            shown = true;
            auto *question = dynamic_cast<DlgNoInternet *>(&popup);
            ASSERT_NE(question, nullptr);
            PumpPendingMessages();
            const std::wstring text = question->messageText();
            EXPECT_NE(text.find(L"billed in UT"), std::wstring::npos) << ToUtf8(text);
            EXPECT_FALSE(question->messageScrolls());
            // The whole text shows in the label: no line cut off.
            CTitleCtrl &label = question->messageLabel();
            const Rect inner = label.GetClientRect();
            EXPECT_EQ(Graphics::FitWrappedText(label.GetText(), label.font(), inner.Width() - 3,
                                               inner.Height() - 2),
                      label.GetText());
            EXPECT_EQ(label.GetText(), text);
            // The face and both buttons inside the window, which the screen shows whole.
            const Rect client = MainWindow().GetClientRect();
            const Rect window = MainWindow().GetWindowRect();
            const Rect face = popup.FaceRect();
            EXPECT_GE(face.top, 0);
            EXPECT_LE(face.bottom, client.bottom);
            EXPECT_LE(client.Height() * factor, 720.0);
            for (CPushButtonCtrl *button : {&question->retryButton(), &question->cancelButton()}) {
                const Rect r = button->GetWindowRect();
                EXPECT_GE(r.top, window.top);
                EXPECT_LE(r.bottom, window.top + client.Height()) << "a button below the window";
                EXPECT_GT(r.top, label.GetWindowRect().bottom - 1) << "a button over the text";
            }
            Screenshot(("ledger-question-" + std::to_string(earlier)).c_str());
            SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0);
        });
        EXPECT_EQ(Page().Validate(), E_FAIL);
        EXPECT_TRUE(shown);
        EXPECT_EQ(services->Charges(), 0u);
        page.reset();
    }
}

// The mark's payment sent again as it was in this run goes without a question only while the
// order holds nothing but payments in doubt besides; beside a kept, a set-aside or a taken order
// the person is asked first (a yes sends the very same payment again, its reference unchanged).
// And its reference goes again only for the request it stands for: the same details with another
// amount shown are another payment. A mark held (charged other than shown) never goes again: the
// same request is told it is held, another one is asked first, with a reference of its own.
// The job the order service took stands in the ledger whether or not the order has its identity
// yet (an order of an older run has none): the payment is never sent again unasked beside it.
TEST(OrderLedgerTest, ATakenJobStandsWithOrWithoutTheOrdersIdentity)
{
    for (const std::wstring orderId : {L"", L"0123456789abcdef0123456789abcdef"}) {
        SCOPED_TRACE(ToUtf8(orderId));
        const std::vector<LedgerEntry> ledger = ReadOrderLedger(orderId, L"1001");
        ASSERT_FALSE(ledger.empty());
        EXPECT_EQ(ledger[0].state, OrderState::Taken);
        EXPECT_EQ(ledger[0].workOrderId, L"1001");
        EXPECT_TRUE(ReadOrderLedger(orderId, L"").empty() ||
                    ReadOrderLedger(orderId, L"")[0].state != OrderState::Taken);
    }
}

TEST(DecidePaymentTest, TheMarksPaymentGoesAgainUnaskedOnlyBesidePaymentsInDoubt)
{
    struct Row
    {
        const char *name;
        std::optional<OrderState> besides; // another entry of the order
        bool otherAmount;                  // the amount shown now is another
        PaymentStep step;
        bool sameReference; // the mark's reference goes again
        // The mark's own state: held (charged other than shown) is never sent again.
        OrderState markState = OrderState::InDoubt;
    };
    const Row rows[] = {
        {"the mark alone", std::nullopt, false, PaymentStep::SendAgain, true},
        {"beside another payment in doubt", OrderState::InDoubt, false, PaymentStep::SendAgain, true},
        {"beside a kept order", OrderState::Kept, false, PaymentStep::Ask, true},
        {"beside an order set aside", OrderState::SetAside, false, PaymentStep::Ask, true},
        {"beside an order taken", OrderState::Taken, false, PaymentStep::Ask, true},
        {"another amount shown", std::nullopt, true, PaymentStep::Ask, false},
        {"another amount beside a kept order", OrderState::Kept, true, PaymentStep::Ask, false},
        {"the mark held", std::nullopt, false, PaymentStep::TellHeld, false, OrderState::Held},
        {"the mark held, another amount now", std::nullopt, true, PaymentStep::Ask, false,
         OrderState::Held},
        {"beside a payment held for another request", OrderState::Held, false, PaymentStep::Ask,
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        OrderChoices now;
        now.copies[0] = 2;
        now.copies[1] = 1;
        now.shippingMethod = L"GROUND";
        now.amount = row.otherAmount ? L"$79.72" : L"$78.94";
        now.request = row.otherAmount ? L"digest-of-the-request-at-79.72"
                                      : L"digest-of-the-request-at-78.94";
        std::vector<LedgerEntry> ledger;
        ledger.reserve(2); // the decision points into it
        LedgerEntry &mark = ledger.emplace_back();
        mark.mark = true;
        mark.state = row.markState;
        if (row.markState == OrderState::Held) {
            mark.workOrderId = L"6226528250";
            mark.charged = L"$79.94";
        }
        mark.reference = L"0123456789abcdef0123456789abcdef-0000aaaa";
        std::copy(std::begin(now.copies), std::end(now.copies), mark.copies);
        mark.shippingMethod = L"GROUND";
        mark.amount = L"$78.94";
        mark.request = L"digest-of-the-request-at-78.94";
        if (row.besides) {
            LedgerEntry other;
            other.state = *row.besides;
            other.workOrderId = L"2904441243";
            other.reference = L"0123456789abcdef0123456789abcdef-0000bbbb";
            other.copies[0] = 3; // another order: its kept order is not what is asked now
            other.request = L"digest-of-another-request";
            ledger.push_back(other);
        }
        const PaymentDecision decision = DecidePayment(ledger, now, true);
        EXPECT_EQ(int(decision.step), int(row.step));
        if (decision.step == PaymentStep::TellHeld)
            EXPECT_EQ(decision.entry, &mark);
        const LedgerEntry *again =
            decision.step == PaymentStep::SendAgain ? decision.entry : decision.sameAs;
        EXPECT_EQ(again != nullptr && again->reference == mark.reference, row.sameReference);
    }
}

namespace {

class LedgerRecordsTest : public OrderingFixture
{};

} // namespace

// Two orders paid and packed within the same second have the same job number: each keeps a
// record of its own, and neither removes the other's.
TEST_F(LedgerRecordsTest, TwoOrdersPackedInTheSameSecondKeepARecordEach)
{
    WriteFile(dir.file("first.cab"), "MSCF first order");
    WriteFile(dir.file("second.cab"), "MSCF second order");
    PaidOrder first, second;
    first.sku = second.sku = L"QOR-10-0001";
    first.jobNumber = second.jobNumber = L"PC-1700000000";
    first.workOrderId = L"1111111111";
    second.workOrderId = L"2222222222";
    ASSERT_TRUE(RecordPaidOrder(FromUtf8(dir.file("first.cab").string()), first));
    ASSERT_TRUE(RecordPaidOrder(FromUtf8(dir.file("second.cab").string()), second));
    EXPECT_NE(first.folder, second.folder);
    const std::vector<PaidOrder> kept = ListPaidOrders();
    ASSERT_EQ(kept.size(), 2u);
    for (const PaidOrder &order : kept) {
        const bool isFirst = order.workOrderId == first.workOrderId;
        EXPECT_EQ(ReadFile(fs::path(ToNativePath(order.Cabinet()))),
                  isFirst ? "MSCF first order" : "MSCF second order");
        // Folder names are plain: letters, digits, "-" and "_".
        const std::wstring name = GetFileName(order.folder);
        EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](wchar_t c) {
            return std::iswalnum(c) || c == L'-' || c == L'_';
        })) << ToUtf8(name);
    }
}

// A paid order kept to be sent goes instead of a payment only when the person chooses now what
// was paid for: the same copies of every product (a product not ordered is the same whether it
// has 0 copies or none are known) and the same ship method. Any other choice is asked first,
// so nothing chosen now (a poster added, a book dropped) is lost to the order paid before.
TEST_F(LedgerRecordsTest, AKeptOrderGoesOnlyForTheChoicesItWasPaidFor)
{
    struct Case
    {
        const char *what;
        long kept[3];
        const wchar_t *keptShipping;
        long now[3];
        const wchar_t *nowShipping;
        bool sendPaid;
    };
    const Case cases[] = {
        {"the same choices", {2, 1, 1}, L"GROUND", {2, 1, 1}, L"GROUND", true},
        {"the ship method in other letters", {2, 1, -1}, L"GROUND", {2, 1, -1}, L"ground", true},
        {"no poster either way", {2, 1, -1}, L"GROUND", {2, 1, 0}, L"GROUND", true},
        {"no book either way", {2, 0, -1}, L"GROUND", {2, -1, -1}, L"GROUND", true},
        {"other DVD copies", {2, 1, -1}, L"GROUND", {3, 1, -1}, L"GROUND", false},
        {"a book added", {2, 0, -1}, L"GROUND", {2, 1, -1}, L"GROUND", false},
        {"a poster added to an order paid without one", {2, 1, -1}, L"GROUND", {2, 1, 1},
         L"GROUND", false},
        {"a poster added to an order paid with none", {2, 1, 0}, L"GROUND", {2, 1, 2}, L"GROUND",
         false},
        {"the poster dropped", {2, 1, 1}, L"GROUND", {2, 1, 0}, L"GROUND", false},
        {"other poster copies", {2, 1, 1}, L"GROUND", {2, 1, 3}, L"GROUND", false},
        {"another ship method", {2, 1, 1}, L"GROUND", {2, 1, 1}, L"2DAY", false},
    };
    const std::wstring orderId = L"0123456789abcdef0123456789abcdef";
    WriteFile(dir.file("packed.cab"), "MSCF the order");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PaidOrder paid;
        paid.sku = L"QOR-10-0001";
        paid.jobNumber = L"PC-1700000000";
        paid.workOrderId = L"4711471147";
        paid.orderId = orderId;
        std::copy(std::begin(c.kept), std::end(c.kept), paid.copies);
        paid.shippingMethod = c.keptShipping;
        ASSERT_TRUE(RecordPaidOrder(FromUtf8(dir.file("packed.cab").string()), paid));
        // As the payment page asks: the ledger read from the disk.
        const std::vector<LedgerEntry> ledger = ReadOrderLedger(orderId);
        ASSERT_EQ(ledger.size(), 1u);
        OrderChoices now;
        std::copy(std::begin(c.now), std::end(c.now), now.copies);
        now.shippingMethod = c.nowShipping;
        const PaymentDecision decision = DecidePayment(ledger, now, false);
        if (c.sendPaid) {
            EXPECT_EQ(decision.step, PaymentStep::SendPaid);
            ASSERT_NE(decision.entry, nullptr);
            EXPECT_EQ(decision.entry->folder, paid.folder);
        } else {
            EXPECT_EQ(decision.step, PaymentStep::Ask);
            // The question says what was paid and what this payment buys.
            const std::wstring asked = DescribeLedger(ledger, now);
            EXPECT_NE(asked.find(L"Paid (work order 4711471147), not sent yet: " +
                                 DescribeCopies(c.kept)),
                      std::wstring::npos)
                << ToUtf8(asked);
            EXPECT_NE(asked.find(L"This payment buys " + DescribeCopies(c.now)), std::wstring::npos)
                << ToUtf8(asked);
        }
        ForgetPaidOrder(paid);
    }
}

// Every payment of the order that is kept beside the mark is in its ledger, so the question
// before a further charge names it; only the one the mark stands for again (the same reference)
// is the mark's. A mark or a payment of an older run has no reference: that is no sameness.
TEST_F(LedgerRecordsTest, EveryEarlierPaymentOfTheOrderIsInItsLedgerUnlessTheMarkIsIt)
{
    const std::wstring orderId = L"0123456789abcdef0123456789abcdef";
    const std::wstring markReference = orderId + L"-0000aaaa";
    const std::wstring otherReference = orderId + L"-0000bbbb";
    enum class Mark { None, WithoutReference, WithReference };
    struct Case
    {
        const char *what;
        Mark mark;
        std::wstring earlierReference; // empty: none recorded
        bool listed;
    };
    const Case cases[] = {
        {"no mark, an earlier payment without a reference", Mark::None, L"", true},
        {"no mark, an earlier payment with one", Mark::None, otherReference, true},
        {"a mark without a reference, an earlier payment without one", Mark::WithoutReference,
         L"", true},
        {"a mark without a reference, an earlier payment with one", Mark::WithoutReference,
         otherReference, true},
        {"a mark with a reference, an earlier payment without one", Mark::WithReference, L"",
         true},
        {"a mark with a reference, an earlier payment with another", Mark::WithReference,
         otherReference, true},
        {"a mark with a reference, the earlier payment it stands for", Mark::WithReference,
         markReference, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(ToNativePath(PaidOrdersFolder())));
        if (c.mark != Mark::None) {
            // Answered, its order not packed yet.
            PaymentRecord mark;
            mark.workOrderId = L"4711471147";
            mark.orderId = orderId;
            if (c.mark == Mark::WithReference)
                mark.reference = markReference;
            mark.copies[0] = 2;
            ASSERT_TRUE(WritePaymentRecord(mark));
        }
        // A payment in doubt kept beside the mark, as a run wrote it.
        const fs::path earlier =
            fs::path(ToNativePath(PaidOrdersFolder())) / "Payment-0000cccc.txt";
        std::string text = "workOrderId=\nsku=QOR-10-0001\norderId=" + ToUtf8(orderId) +
                           "\namount=$19.99\ncopies0=1\n";
        if (!c.earlierReference.empty())
            text += "paymentReference=" + ToUtf8(c.earlierReference) + "\n";
        WriteFile(earlier, text);
        ASSERT_EQ(ListEarlierPayments().size(), 1u);

        const std::vector<LedgerEntry> ledger = ReadOrderLedger(orderId);
        const auto inDoubt = std::find_if(ledger.begin(), ledger.end(), [](const LedgerEntry &e) {
            return !e.mark && e.state == OrderState::InDoubt;
        });
        EXPECT_EQ(inDoubt != ledger.end(), c.listed);
        if (inDoubt != ledger.end())
            EXPECT_EQ(fs::path(ToNativePath(inDoubt->file)), earlier);
        EXPECT_EQ(ledger.size(), (c.mark != Mark::None ? 1u : 0u) + (c.listed ? 1u : 0u));
        // The question names it.
        OrderChoices now;
        now.copies[0] = 2;
        const std::wstring asked = DescribeLedger(ledger, now);
        const std::wstring told = c.earlierReference.empty() ? L"(DVD 1, $19.99)."
                                                             : L"(DVD 1, $19.99; reference "
                                                               L"0000bbbb).";
        EXPECT_EQ(asked.find(L"Sent before, no clear answer: your card may have been charged " +
                             told) != std::wstring::npos,
                  c.listed)
            << ToUtf8(asked);
    }
}

// At start, a payment with no answer is told by what its record shows: no answer recorded (the
// program may have stopped on the way, or the answer could not be written down), or an answer
// the person was told was unclear before closing the program.
TEST_F(LedgerRecordsTest, TheStartSaysWhetherThePaymentWasCutOffOrItsAnswerUnclear)
{
    for (const bool unclear : {false, true}) {
        SCOPED_TRACE(unclear ? "told, then closed" : "stopped on the way");
        PaymentRecord mark;
        mark.reference = NewPaymentReference(L"0123456789abcdef0123456789abcdef");
        mark.orderId = L"0123456789abcdef0123456789abcdef";
        mark.sku = L"QOR-10-0001";
        mark.unclear = unclear;
        ASSERT_TRUE(WritePaymentRecord(mark));
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        EXPECT_FALSE(PackRecordedPayment(main.handle()));
        PumpPendingMessages();
        EXPECT_EQ(text, L"Your card may have been charged.");
        EXPECT_EQ(subtext.find(kNoAnswerRecorded) != std::wstring::npos, !unclear)
            << ToUtf8(subtext);
        EXPECT_EQ(subtext.find(L"The program stopped"), std::wstring::npos) << ToUtf8(subtext);
        EXPECT_EQ(subtext.find(L"gave no clear answer") != std::wstring::npos, unclear)
            << ToUtf8(subtext);
        // The mark stays: paying again sends the same payment.
        ASSERT_TRUE(ReadPaymentRecord().has_value());
        EXPECT_EQ(ReadPaymentRecord()->reference, mark.reference);
    }
}

// At start, several payments with no answer are counted and each is named by its amount and
// when it was sent; one is named so too.
TEST_F(LedgerRecordsTest, TheStartNamesEachPaymentInDoubt)
{
    const std::wstring orderId = L"0123456789abcdef0123456789abcdef";
    const wchar_t *const amounts[] = {L"$36.73", L"$34.90", L"$35.12"};
    std::vector<PaymentRecord> payments;
    for (int i = 0; i < 3; ++i) {
        PaymentRecord payment;
        payment.reference = NewPaymentReference(orderId);
        payment.orderId = orderId;
        payment.sku = L"QOR-10-0001";
        payment.amount = amounts[i];
        payment.particulars.sent = Format(L"2026-12-16 15:2%d", i);
        payment.unclear = true;
        payments.push_back(payment);
    }
    struct Row
    {
        size_t count;
        const wchar_t *says;
    };
    for (const Row &row : {Row{1, L"A payment for your order ($36.73, sent 2026-12-16 15:20) was "
                                  L"sent"},
                           Row{3, L"3 payments for your order were sent"}}) {
        SCOPED_TRACE(row.count);
        ASSERT_TRUE(WritePaymentRecord(payments[0]));
        for (size_t i = 1; i < row.count; ++i)
            ASSERT_TRUE(KeepEarlierPayment(payments[i]));
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        EXPECT_FALSE(PackRecordedPayment(main.handle()));
        PumpPendingMessages();
        EXPECT_EQ(text, L"Your card may have been charged.");
        EXPECT_NE(subtext.find(row.says), std::wstring::npos) << ToUtf8(subtext);
        EXPECT_EQ(subtext.find(L"A payment for your order") != std::wstring::npos, row.count == 1)
            << ToUtf8(subtext);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(subtext.find(std::wstring(amounts[i]) + L", sent " +
                                   payments[i].particulars.sent) != std::wstring::npos,
                      i < row.count)
                << ToUtf8(subtext);
        for (const auto &[file, payment] : ListEarlierPayments())
            ForgetEarlierPayment(payment);
    }
}

// The words that tell that nothing is charged now say what the order's records show was charged
// before: nothing, a payment that may have been charged, or a payment made.
TEST(OrderLedgerTest, NothingChargedNowSaysWhatWasChargedBefore)
{
    struct Row
    {
        std::optional<OrderState> state;
        const wchar_t *says; // empty: the message's own words
    };
    const Row rows[] = {
        {std::nullopt, L""},
        {OrderState::InDoubt, L"A payment of this order sent before had no clear answer and may "
                              L"have been charged."},
        {OrderState::PaidNotPacked, L"This order was paid for before."},
        {OrderState::Kept, L"This order was paid for before."},
        {OrderState::Taken, L"This order was paid for before."},
    };
    for (const Row &row : rows) {
        std::vector<LedgerEntry> ledger;
        if (row.state) {
            ledger.emplace_back();
            ledger.back().state = *row.state;
        }
        const std::wstring words = WhatWasChargedBefore(ledger);
        EXPECT_EQ(words.find(row.says) != std::wstring::npos && words.empty() == !row.state, true)
            << ToUtf8(words);
        EXPECT_EQ(words.find(L"Nothing was charged."), std::wstring::npos) << ToUtf8(words);
    }
}

namespace {

// The order of a production session of the demo style, as the pages reach it, with the
// payment's save of the project being that session's own.
class SavedIdentityTest : public OrderLedgerTest
{
protected:
    void TearDown() override
    {
        SetOrderContextHooks({});
        page.reset();
        MakeOrder();
        session.reset();
        OrderLedgerTest::TearDown();
    }
    void Use(std::unique_ptr<CProductionSession> next)
    {
        page.reset();
        session = std::move(next);
        order = OrderElementsOf(*session);
        sales = order.salesInfo;
        // Where it goes and who pays, as the fixture's order has them.
        for (const auto &attribute : shipping->GetAttributes())
            SetOrderAttribute(order.shippingInfo, attribute->GetName(), attribute->GetValue());
        for (const auto &attribute : contact->GetAttributes())
            SetOrderAttribute(order.contactInfo, attribute->GetName(), attribute->GetValue());
        OrderContextHooks hooks;
        hooks.saveOrder = [this](std::wstring *why) { return session->SaveProjectAsItStands(why); };
        SetOrderContextHooks(hooks);
    }
    // The saved project's sales information, as it lies in the project file on disk.
    std::unique_ptr<services::XmlNode> SavedRequest()
    {
        const fs::path out = dir.file("saved-unpacked");
        fs::remove_all(out);
        EXPECT_TRUE(QORMediaServer::ExtractCabFile(CProject::ProjectsFolder(GetClientRoot()) +
                                                       L"Project.pname.cab",
                                                   FromUtf8(out.string()), false));
        for (const auto &entry : fs::recursive_directory_iterator(out))
            if (entry.path().filename() == "BuildRequest.xml")
                return services::ParseXml(ReadFile(entry.path()));
        return nullptr;
    }

    // The card entered and Continue pressed: answered at once, nothing said, one charge, the mark
    // standing. The identity the order was paid under, and the mark's reference.
    void PayAndStopBeforeItIsPacked(std::wstring &orderId, std::wstring &reference)
    {
        EnterCard();
        int status = -1;
        {
            const std::vector<std::wstring> said = Continue(status, {});
            EXPECT_TRUE(said.empty()) << ToUtf8(said.front());
        }
        ASSERT_EQ(status, 0);
        ASSERT_EQ(services->Charges(), 1u);
        orderId = OrderAttribute(sales, L"orderId");
        ASSERT_EQ(orderId.size(), 32u);
        ASSERT_TRUE(ReadPaymentRecord().has_value());
        reference = ReadPaymentRecord()->reference;
    }

    std::unique_ptr<CProductionSession> session;
};

} // namespace

// The order's identity is made with its first payment and kept in the project the payment saves:
// written into the project file on disk and read back unchanged by the next run's load, so the
// reloaded order is the same order to the payment page: its payment that went before goes again
// with the very same reference, and the card is charged once.
TEST_F(SavedIdentityTest, TheOrdersIdentitySurvivesTheSaveAndTheNextRunsLoad)
{
    SetSetting(Setting::InstallFolder, FromUtf8((SourceDir() / "demo" / "Bin").string()));
    auto first = std::make_unique<CProductionSession>();
    ASSERT_TRUE(first->SelectProductOption(L"Classic photo movie"));
    XmlElement *photos = first->mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id));
    ASSERT_TRUE(photos && !photos->GetChildren().empty());
    WriteFile(dir.file("beach.jpg"), "a photo of the beach");
    photos->GetChildren()[0]
        ->GetAttribute(int(tok::value), true)
        ->SetValue(FromUtf8(dir.file("beach.jpg").string()));
    Use(std::move(first));
    ASSERT_TRUE(OrderAttribute(sales, L"orderId").empty()) << "an identity before any payment";

    // The first payment: answered, its order not packed yet.
    std::wstring orderId, reference;
    ASSERT_NO_FATAL_FAILURE(PayAndStopBeforeItIsPacked(orderId, reference));
    ASSERT_TRUE(reference.starts_with(orderId + L"-")) << ToUtf8(reference);

    // The project file on disk holds it.
    const auto saved = SavedRequest();
    ASSERT_NE(saved, nullptr);
    const services::XmlNode *savedSales = services::ChildElement(*saved, "SalesInfo");
    ASSERT_NE(savedSales, nullptr);
    EXPECT_EQ(services::Attribute(*savedSales, "orderId"), ToUtf8(orderId));
    EXPECT_FALSE(services::HasAttribute(*savedSales, "authorizationCode"));

    // The next run offers the saved project and the person reloads it.
    page.reset();
    auto next = std::make_unique<CProductionSession>();
    next->SetProjectOffer([](WindowHandle owner) {
        return OpenSavedProject(owner, [](WindowHandle, const std::wstring &) { return 0; });
    });
    ASSERT_TRUE(next->RestoreProject());
    ASSERT_NE(next->mainProduct, nullptr);
    Use(std::move(next));
    EXPECT_EQ(OrderAttribute(sales, L"orderId"), orderId);

    // Paid for again with the same choices: asked first (the order is paid), then the payment
    // that went before goes again, its reference unchanged.
    EnterCard();
    int status = -1;
    const std::vector<std::wstring> said = Continue(status, {VK_RETURN});
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(kPaid), std::wstring::npos) << ToUtf8(said[0]);
    EXPECT_EQ(status, 0);
    std::vector<std::string> sent;
    for (const auto &request : standIn.Requests())
        if (request.path == services::kPaymentPath)
            sent.push_back(request.form.count("requestXML") ? request.form.at("requestXML")
                                                            : request.body);
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string &request : sent)
        EXPECT_NE(request.find(ToUtf8(reference)), std::string::npos) << request;
    EXPECT_EQ(services->Charges(), 1u);
    ASSERT_TRUE(ReadPaymentRecord().has_value());
    EXPECT_EQ(ReadPaymentRecord()->reference, reference);
    EXPECT_EQ(OrderAttribute(sales, L"orderId"), orderId);
}

namespace {

// The start after a payment that was answered while its order was never packed: the start packs
// the order from the saved project and sends it, then offers the saved project if one is left.
class StartAfterPaymentTest : public SavedIdentityTest
{
protected:
    // The order upload names its work order through the session log, as the program's does.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SavedIdentityTest::SetUp());
        CreateSessionLog();
    }
    void TearDown() override
    {
        DeleteSessionLog();
        SavedIdentityTest::TearDown();
    }
    // The demo style chosen and one photo placed, as the style and photo pages do.
    void Choose(CProductionSession &chosen)
    {
        EXPECT_TRUE(chosen.SelectProductOption(L"Classic photo movie"));
        XmlElement *photos = chosen.mainProduct
                                 ? chosen.mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id))
                                 : nullptr;
        EXPECT_TRUE(photos && !photos->GetChildren().empty());
        if (photos && !photos->GetChildren().empty())
            photos->GetChildren()[0]
                ->GetAttribute(int(tok::value), true)
                ->SetValue(FromUtf8(dir.file("beach.jpg").string()));
    }
    std::unique_ptr<CProductionSession> Chosen()
    {
        auto chosen = std::make_unique<CProductionSession>();
        chosen->SetOwnerWindow(main.handle());
        Choose(*chosen);
        return chosen;
    }
    // What a session holds of an order: each product's copies, and the order's elements.
    static std::wstring OrderOf(const CProductionSession &held)
    {
        std::wstring text;
        const QORBuildRequirements *products[] = {held.mainProduct.get(), held.secondProduct.get(),
                                                  held.thirdProduct.get()};
        for (const QORBuildRequirements *product : products)
            text += L"copies=" + OrderAttribute(product, L"copies") + L";";
        for (const XmlElement *element : {held.contactInfo, held.salesInfo, held.shippingInfo}) {
            text += L"|";
            if (element)
                for (const auto &attribute : element->GetAttributes())
                    text += attribute->GetName() + L"=" + attribute->GetValue() + L";";
        }
        return text;
    }
    // Whatever came of the paid order at the start (sent, or kept with the saved project
    // declined), the person goes on with a new project that holds nothing of that order: no
    // identity, none of its copies and extras, none of its addresses. Its first payment makes an
    // identity of its own and is charged, with a reference that is not the paid order's, and
    // nothing is asked about the paid order.
    void StartThenMakeANewProject(bool sent)
    {
        SetSetting(Setting::InstallFolder, FromUtf8((SourceDir() / "demo" / "Bin").string()));
        if (sent)
            ASSERT_TRUE(Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath));
        else
            ASSERT_TRUE(OfflineRecord(L"OrderUploadServer", L"url_order_upload"));
        WriteFile(dir.file("beach.jpg"), "a photo of the beach");
        const std::wstring untouched = OrderOf(*Chosen());

        // The order: two DVDs, a book and a poster, to the fixture's address; paid, and the
        // program stops before it is packed.
        auto first = Chosen();
        ASSERT_TRUE(first->secondProduct && first->thirdProduct);
        SetOrderAttribute(first->mainProduct.get(), L"copies", L"2");
        SetOrderAttribute(first->secondProduct.get(), L"copies", L"1");
        SetOrderAttribute(first->thirdProduct.get(), L"copies", L"1");
        Use(std::move(first));
        std::wstring paidId, paidReference;
        ASSERT_NO_FATAL_FAILURE(PayAndStopBeforeItIsPacked(paidId, paidReference));
        page.reset();
        session.reset();

        // The next start, as the main window runs it: the paid order is packed and sent (the
        // person is told, and presses OK, or declines Retry), then the saved project, if one is
        // left, is offered and the person starts anew.
        auto next = std::make_unique<CProductionSession>();
        next->SetOwnerWindow(main.handle());
        bool offered = false;
        next->SetProjectOffer([&offered](WindowHandle owner) {
            return OpenSavedProject(owner, [&offered](WindowHandle, const std::wstring &) {
                offered = true;
                return E_FAIL;
            });
        });
        ASSERT_TRUE(PackRecordedPayment(main.handle()));
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        ASSERT_EQ(SendPendingPaidOrders(main.handle()), sent ? 1 : 0);
        EXPECT_EQ(text.find(L"has now been sent") != std::wstring::npos ||
                      subtext.find(L"has now been sent") != std::wstring::npos,
                  sent)
            << ToUtf8(text + L" " + subtext);
        if (sent)
            ExpectTheServiceGotTheOrder(paidId);
        ASSERT_TRUE(next->RestoreProject());
        EXPECT_EQ(offered, !sent) << "a sent order's project offered, or a kept one's not";
        EXPECT_EQ(ListPaidOrders().size(), sent ? 0u : 1u);
        // The session the person goes on with holds nothing of the paid order.
        EXPECT_EQ(next->mainProduct, nullptr);
        EXPECT_EQ(next->salesInfo, nullptr);
        EXPECT_EQ(next->shippingInfo, nullptr);
        EXPECT_EQ(next->contactInfo, nullptr);

        // The person goes on in that session: the style and a photo chosen, the project is a new
        // one, as a first start makes it.
        Choose(*next);
        EXPECT_EQ(OrderOf(*next), untouched);
        Use(std::move(next));
        EXPECT_TRUE(OrderAttribute(sales, L"orderId").empty()) << "the paid order's identity";

        EnterCard();
        int status = -1;
        {
            const std::vector<std::wstring> said = Continue(status, {});
            EXPECT_TRUE(said.empty()) << ToUtf8(said.front());
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(services->Charges(), 2u);
        const std::wstring newId = OrderAttribute(sales, L"orderId");
        EXPECT_EQ(newId.size(), 32u);
        EXPECT_NE(newId, paidId);
        ASSERT_TRUE(ReadPaymentRecord().has_value());
        const std::wstring reference = ReadPaymentRecord()->reference;
        EXPECT_TRUE(reference.starts_with(newId + L"-")) << ToUtf8(reference);
        std::vector<std::string> payments;
        for (const auto &request : standIn.Requests())
            if (request.path == services::kPaymentPath)
                payments.push_back(request.form.count("requestXML")
                                       ? request.form.at("requestXML")
                                       : request.body);
        ASSERT_EQ(payments.size(), 2u);
        EXPECT_NE(payments[0].find(ToUtf8(paidReference)), std::string::npos) << payments[0];
        EXPECT_EQ(payments[1].find(ToUtf8(paidId)), std::string::npos) << payments[1];
        EXPECT_NE(payments[1].find(ToUtf8(reference)), std::string::npos) << payments[1];
    }
    // The order service received the paid order whole: its identity, its work order, the two
    // DVDs, the book and the poster.
    void ExpectTheServiceGotTheOrder(const std::wstring &orderId)
    {
        std::vector<fs::path> cabinets;
        for (const auto &entry : fs::recursive_directory_iterator(settings.dataFolder / "Orders"))
            if (entry.path().extension() == ".cab")
                cabinets.push_back(entry.path());
        ASSERT_EQ(cabinets.size(), 1u);
        const fs::path out = dir.file("received");
        fs::remove_all(out);
        ASSERT_TRUE(QORMediaServer::ExtractCabFile(FromUtf8(cabinets[0].string()),
                                                   FromUtf8(out.string()), false));
        const std::string text = ReadFile(out / "BuildManifest.xml");
        const auto manifest = services::ParseXml(text);
        ASSERT_NE(manifest, nullptr) << text;
        const auto requests = services::ChildElements(*manifest, "BuildRequest");
        ASSERT_EQ(requests.size(), 3u) << text;
        EXPECT_EQ(services::Attribute(*requests[0], "copies"), "2");
        const services::XmlNode *salesInfo = services::ChildElement(*requests[0], "SalesInfo");
        ASSERT_NE(salesInfo, nullptr) << text;
        EXPECT_EQ(services::Attribute(*salesInfo, "orderId"), ToUtf8(orderId));
        EXPECT_FALSE(services::Attribute(*salesInfo, "authorizationCode").empty());
    }
};

} // namespace

namespace {

class SavedAfterPaymentTest : public StartAfterPaymentTest
{
protected:
    // frozen: the payment froze its order (false: a record of an older run, which froze none).
    void PayThenSaveAnother(bool frozen)
    {
        SetSetting(Setting::InstallFolder, FromUtf8((SourceDir() / "demo" / "Bin").string()));
        ASSERT_TRUE(Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath));
        WriteFile(dir.file("beach.jpg"), "a photo of the beach");
        // Order A: two DVDs, a book and a poster; paid, and the program stops before it is packed.
        auto first = Chosen();
        ASSERT_TRUE(first->secondProduct && first->thirdProduct);
        SetOrderAttribute(first->mainProduct.get(), L"copies", L"2");
        SetOrderAttribute(first->secondProduct.get(), L"copies", L"1");
        SetOrderAttribute(first->thirdProduct.get(), L"copies", L"1");
        Use(std::move(first));
        std::wstring paidId, paidReference;
        ASSERT_NO_FATAL_FAILURE(PayAndStopBeforeItIsPacked(paidId, paidReference));
        // The order the payment bought lies beside its record.
        ASSERT_TRUE(fs::exists(fs::path(ResolveNativePath(FrozenOrderFile(paidReference)))));
        // A record of an older run: the payment froze no order.
        if (!frozen)
            fs::remove(fs::path(ResolveNativePath(FrozenOrderFile(paidReference))));
        page.reset();
        session.reset();

        // The next run: the person starts anew and saves project B (five DVDs, unpaid); the program
        // stops again before anything else.
        auto other = Chosen();
        SetOrderAttribute(other->mainProduct.get(), L"copies", L"5");
        std::wstring why;
        ASSERT_TRUE(other->SaveProjectAsItStands(&why)) << ToUtf8(why);
        other.reset();
        const fs::path savedB(ResolveNativePath(CProductionSession::SavedProjectFile()));
        ASSERT_TRUE(fs::exists(savedB));
        const std::string bytesB = ReadFile(savedB);

        if (!frozen) {
            // The start after: A's order is on this computer no more, and B is never packed
            // under A's payment: nothing goes, B stays as it is, and A's payment is set aside
            // for customer support, the person told.
            std::vector<std::wstring> told;
            told = SaidDuring(
                [&] {
                    EXPECT_FALSE(PackRecordedPayment(main.handle()));
                    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
                },
                {});
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(L"the saved project is another order"), std::wstring::npos)
                << ToUtf8(told[0]);
            EXPECT_NE(told[0].find(L"kept for customer support"), std::wstring::npos)
                << ToUtf8(told[0]);
            for (const auto &request : standIn.Requests())
                EXPECT_NE(request.path, services::kOrderPath) << "an order sent under A's payment";
            ASSERT_TRUE(fs::exists(savedB)) << "project B taken for A's order";
            EXPECT_EQ(ReadFile(savedB), bytesB);
            EXPECT_FALSE(ReadPaymentRecord().has_value());
            EXPECT_TRUE(ListPaidOrders().empty());
            EXPECT_FALSE(std::filesystem::is_empty(ResolveNativePath(SetAsideFolder())));
            EXPECT_EQ(services->Charges(), 1u);
            return;
        }
        // The start after: A is packed and sent, the person told.
        ASSERT_TRUE(PackRecordedPayment(main.handle()));
        std::wstring text, subtext;
        RecordMessage(text, subtext);
        ASSERT_EQ(SendPendingPaidOrders(main.handle()), 1);
        ExpectTheServiceGotTheOrder(paidId);
        // B is untouched, and nothing of A is left to send or to tell.
        ASSERT_TRUE(fs::exists(savedB)) << "project B deleted as if it were the order sent";
        EXPECT_EQ(ReadFile(savedB), bytesB);
        EXPECT_FALSE(ReadPaymentRecord().has_value());
        EXPECT_TRUE(ListPaidOrders().empty());
        EXPECT_FALSE(fs::exists(fs::path(ResolveNativePath(FrozenOrderFile(paidReference)))));
        EXPECT_EQ(services->Charges(), 1u);
    }
};

} // namespace

// A payment answered whose order was not packed (the program stopped), then another project
// saved: the next start packs and sends the order the payment froze (its identity, its copies),
// never the project saved since, and that project stays as it was, offered as the person's work.
TEST_F(SavedAfterPaymentTest, AProjectSavedAfterAnUnpackedPaymentIsNeverPackedUnderIt)
{
    PayThenSaveAnother(true);
}

// The same with a payment of an older run, which froze no order: the project saved since is
// another order, so nothing is sent under the payment, and the payment is set aside.
TEST_F(SavedAfterPaymentTest, AProjectSavedAfterAnOlderUnpackedPaymentIsNeverPackedUnderIt)
{
    PayThenSaveAnother(false);
}

namespace {

// The transmission page as the wizard shows it after the payment, in a window without the
// wizard's other pages.
class PaidTransmitPage : public DlgTransmitOrder
{
protected:
    bool WaitForPagesIdle() override { return true; }
    void MarkOrderSent() override {}
};

// A photo as a camera writes it: a JPEG of one colour.
void WritePhoto(const fs::path &file, Qt::GlobalColor colour)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG"));
}

// The photos ("*.jpg") a cabinet holds, by file name, with their bytes.
std::map<std::string, std::string> PhotosIn(const fs::path &cabinet, const fs::path &out)
{
    std::map<std::string, std::string> photos;
    fs::remove_all(out);
    EXPECT_TRUE(QORMediaServer::ExtractCabFile(FromUtf8(cabinet.string()), FromUtf8(out.string()),
                                               false));
    for (const auto &entry : fs::recursive_directory_iterator(out))
        if (entry.path().extension() == ".jpg")
            photos[entry.path().filename().string()] = ReadFile(entry.path());
    return photos;
}

} // namespace

namespace {

// What the person changes in the project after the payment froze its order, before the order
// goes: the first photo another one (prepared into the work folder), the first photo removed,
// the title.
enum class Change { Photo, PhotoRemoved, Title };
// When the paid order goes: at once (the transmission page right after the charge); at the
// popup's Retry after its record could not be written; at a later Continue after a Cancel there;
// at the next start (the program stopped before the order was packed).
enum class Sent { AtOnce, AtRetry, AtLaterContinue, AtNextStart };

struct FrozenCase
{
    Change change;
    Sent sent;
};

constexpr wchar_t kPaidTitle[] = L"Our Summer by the Lake";
constexpr wchar_t kChangedTitle[] = L"A Title Typed After The Payment";

class FrozenOrderTest : public StartAfterPaymentTest
{
protected:
    // The movie's title, as the customise page keeps it.
    static XmlElement *Title(QORBuildRequirements &product)
    {
        XmlElement *collateral = product.Find(L"PRODUCTION_COLLATERAL", int(tok::id));
        return collateral ? collateral->GetChildByName(L"TextRequirements") : nullptr;
    }
    void Make(Change change)
    {
        XmlElement *photos = session->mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id));
        ASSERT_TRUE(photos && !photos->GetChildren().empty());
        XmlElement *first = photos->GetChildren()[0].get();
        switch (change) {
        case Change::Photo: {
            const std::wstring sku = OrderAttribute(order.mainProduct, L"sku");
            changedPhoto = fs::path(ResolveNativePath(QORBuildRequirements::WorkRoot({}))) /
                           ToUtf8(sku) / "001.jpg";
            ASSERT_NO_FATAL_FAILURE(WritePhoto(changedPhoto, Qt::blue));
            first->GetAttribute(int(tok::value), true)->SetValue(FromUtf8(changedPhoto.string()));
            break;
        }
        case Change::PhotoRemoved:
            first->GetAttribute(int(tok::value), true)->SetValue(L"");
            break;
        case Change::Title:
            ASSERT_NE(Title(*session->mainProduct), nullptr);
            Title(*session->mainProduct)
                ->GetAttribute(int(tok::value), true)
                ->SetValue(kChangedTitle);
            break;
        }
        // The change is saved, as the page changes save it: the saved project is no longer the
        // order that was paid for.
        std::wstring why;
        EXPECT_TRUE(session->SaveProjectAsItStands(&why)) << ToUtf8(why);
    }
    // The transmission page sends; what the popups said, answered so.
    std::vector<std::wstring> Send(PaidTransmitPage &transmit, std::vector<WPARAM> keys,
                                   std::function<void()> onTold = {})
    {
        return SaidDuring(
            [&] {
                transmit.Activate();
                transmit.WaitForUpload();
            },
            std::move(keys), std::move(onTold));
    }
    std::vector<fs::path> Received() const
    {
        std::vector<fs::path> cabinets;
        if (fs::exists(settings.dataFolder / "Orders"))
            for (const auto &entry : fs::recursive_directory_iterator(settings.dataFolder / "Orders"))
                if (entry.path().extension() == ".cab")
                    cabinets.push_back(entry.path());
        return cabinets;
    }
    // The lines of a kind ("W" a charge, "O" an order) in the service's books, by work order.
    std::vector<std::string> Booked(const std::string &kind) const
    {
        std::vector<std::string> ids;
        std::istringstream lines(ReadFile(settings.dataFolder / "WorkOrders.txt"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string k, id;
            words >> k >> id;
            if (k == kind)
                ids.push_back(id);
        }
        return ids;
    }
    // The text of the one file of that name a cabinet holds.
    static std::string FileIn(const fs::path &cabinet, const fs::path &out, const std::string &name)
    {
        fs::remove_all(out);
        EXPECT_TRUE(QORMediaServer::ExtractCabFile(FromUtf8(cabinet.string()),
                                                   FromUtf8(out.string()), false));
        for (const auto &entry : fs::recursive_directory_iterator(out))
            if (entry.path().filename() == name)
                return ReadFile(entry.path());
        ADD_FAILURE() << "no " << name << " in " << cabinet;
        return {};
    }

    // A real saved project frozen by its payment, then changed by the person before its order
    // goes (at once, at Retry, at a later Continue, at the next start): nothing is charged again,
    // and the order the service receives is the order the payment froze: its photos are the
    // frozen ones, byte for byte (a photo changed or removed since is not), its title the one
    // paid for. The service's books hold one charge and one order of the work order, and nothing
    // of the payment is left here.
    void SendAfterAChange(const FrozenCase c)
    {
        SetSetting(Setting::InstallFolder, FromUtf8((SourceDir() / "demo" / "Bin").string()));
        ASSERT_TRUE(Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath));
        ASSERT_NO_FATAL_FAILURE(WritePhoto(dir.file("beach.jpg"), Qt::red));
        auto first = Chosen();
        SetOrderAttribute(first->mainProduct.get(), L"copies", L"2");
        // A second photo: with the first removed, the project saved since still has one.
        ASSERT_NO_FATAL_FAILURE(WritePhoto(dir.file("lake.jpg"), Qt::green));
        XmlElement *photos = first->mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id));
        ASSERT_TRUE(photos && photos->GetChildren().size() > 1);
        photos->GetChildren()[1]
            ->GetAttribute(int(tok::value), true)
            ->SetValue(FromUtf8(dir.file("lake.jpg").string()));
        ASSERT_NE(Title(*first->mainProduct), nullptr);
        Title(*first->mainProduct)->GetAttribute(int(tok::value), true)->SetValue(kPaidTitle);
        Use(std::move(first));
        std::wstring orderId, reference;
        ASSERT_NO_FATAL_FAILURE(PayAndStopBeforeItIsPacked(orderId, reference));
        const fs::path frozen(ResolveNativePath(FrozenOrderFile(reference)));
        ASSERT_TRUE(fs::exists(frozen));
        const std::map<std::string, std::string> frozenPhotos =
            PhotosIn(frozen, dir.file("frozen"));
        ASSERT_FALSE(frozenPhotos.empty());
        ASSERT_NE(FileIn(frozen, dir.file("frozen"), "BuildRequest.xml").find(ToUtf8(kPaidTitle)),
                  std::string::npos);

        PaidTransmitPage transmit;
        ASSERT_TRUE(transmit.Create(&host, 0, 0, 1000, 698));
        transmit.ShowWindow(SW_SHOW);
        const fs::path records(ResolveNativePath(PaidOrdersFolder()));
        const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
        std::vector<std::wstring> told;
        switch (c.sent) {
        case Sent::AtOnce:
            ASSERT_NO_FATAL_FAILURE(Make(c.change));
            told = Send(transmit, {});
            EXPECT_TRUE(told.empty()) << ToUtf8(told.front());
            break;
        case Sent::AtRetry: {
            // The paid order's record cannot be written; while the person is told, they change the
            // project and the folder can be written again; Retry.
            fs::permissions(records, readOnly);
            FolderPermissionsHold hold;
            told = Send(transmit, {VK_RETURN}, [&] {
                Make(c.change);
                fs::permissions(records, fs::perms::owner_all);
            });
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(L"could not be recorded on this computer"), std::wstring::npos)
                << ToUtf8(told[0]);
            break;
        }
        case Sent::AtLaterContinue: {
            // The paid order's record cannot be written: Cancel; back on the pages the project is
            // changed, then Continue on the payment page (nothing charged: the payment stands).
            fs::permissions(records, readOnly);
            {
                FolderPermissionsHold hold;
                told = Send(transmit, {VK_ESCAPE});
            }
            fs::permissions(records, fs::perms::owner_all);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(L"could not be recorded on this computer"), std::wstring::npos)
                << ToUtf8(told[0]);
            ASSERT_TRUE(Received().empty()) << "an order went without its record";
            EXPECT_EQ(host.steps, (std::vector<int>{kPageShipping}));
            ASSERT_NO_FATAL_FAILURE(Make(c.change));
            int status = -1;
            EXPECT_TRUE(Continue(status, {}).empty());
            EXPECT_EQ(status, 0);
            told = Send(transmit, {});
            EXPECT_TRUE(told.empty()) << ToUtf8(told.front());
            break;
        }
        case Sent::AtNextStart:
            // The program stops after the change, before the order was packed; the next start
            // sends it.
            ASSERT_NO_FATAL_FAILURE(Make(c.change));
            page.reset();
            session.reset();
            told = SaidDuring(
                [&] {
                    EXPECT_TRUE(PackRecordedPayment(main.handle()));
                    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 1);
                },
                {});
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(L"has now been sent"), std::wstring::npos) << ToUtf8(told[0]);
            break;
        }
        if (c.sent != Sent::AtNextStart)
            EXPECT_EQ(host.steps.back(), kPageConfirmation);
        EXPECT_EQ(services->Charges(), 1u);
        EXPECT_EQ(Payments(), 1u);

        const std::vector<fs::path> cabinets = Received();
        ASSERT_EQ(cabinets.size(), 1u);
        const std::map<std::string, std::string> sent = PhotosIn(cabinets[0], dir.file("received"));
        // Every photo the payment froze, as it was frozen, and no other.
        EXPECT_EQ(sent.size(), frozenPhotos.size());
        const std::string changedBytes =
            changedPhoto.empty() ? std::string() : ReadFile(changedPhoto);
        for (const auto &[name, bytes] : sent) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(frozenPhotos.count(name)) << "a photo the payment did not freeze";
            EXPECT_EQ(bytes, frozenPhotos.at(name)) << "not the frozen photo";
            EXPECT_NE(bytes, changedBytes) << "the photo changed after the payment";
        }
        const std::string manifest = FileIn(cabinets[0], dir.file("received"), "BuildManifest.xml");
        EXPECT_NE(manifest.find(ToUtf8(kPaidTitle)), std::string::npos) << "not the title paid for";
        EXPECT_EQ(manifest.find(ToUtf8(kChangedTitle)), std::string::npos)
            << "the title typed since";
        // One charge and one order of its work order in the service's books.
        const std::vector<std::string> charges = Booked("W");
        ASSERT_EQ(charges.size(), 1u);
        EXPECT_EQ(Booked("O"), charges);
        // Taken: nothing of the payment is left to send or to tell.
        EXPECT_FALSE(ReadPaymentRecord().has_value());
        EXPECT_TRUE(ListPaidOrders().empty());
        EXPECT_FALSE(fs::exists(frozen));
    }

    fs::path changedPhoto;
};

} // namespace

TEST_F(FrozenOrderTest, PhotoChangedThenSentAtOnce)
{
    SendAfterAChange({Change::Photo, Sent::AtOnce});
}

TEST_F(FrozenOrderTest, PhotoChangedThenSentAtRetry)
{
    SendAfterAChange({Change::Photo, Sent::AtRetry});
}

TEST_F(FrozenOrderTest, PhotoChangedThenSentAtLaterContinue)
{
    SendAfterAChange({Change::Photo, Sent::AtLaterContinue});
}

TEST_F(FrozenOrderTest, PhotoChangedThenSentAtNextStart)
{
    SendAfterAChange({Change::Photo, Sent::AtNextStart});
}

TEST_F(FrozenOrderTest, PhotoRemovedThenSentAtOnce)
{
    SendAfterAChange({Change::PhotoRemoved, Sent::AtOnce});
}

TEST_F(FrozenOrderTest, PhotoRemovedThenSentAtRetry)
{
    SendAfterAChange({Change::PhotoRemoved, Sent::AtRetry});
}

TEST_F(FrozenOrderTest, PhotoRemovedThenSentAtNextStart)
{
    SendAfterAChange({Change::PhotoRemoved, Sent::AtNextStart});
}

TEST_F(FrozenOrderTest, TitleChangedThenSentAtOnce)
{
    SendAfterAChange({Change::Title, Sent::AtOnce});
}

TEST_F(FrozenOrderTest, TitleChangedThenSentAtRetry)
{
    SendAfterAChange({Change::Title, Sent::AtRetry});
}

TEST_F(FrozenOrderTest, TitleChangedThenSentAtNextStart)
{
    SendAfterAChange({Change::Title, Sent::AtNextStart});
}

// A payment answered whose order was not packed yet, then another billing state (another tax,
// another amount) and a yes to the question: a second payment with a reference of its own, the
// first one's record kept beside it. The next start packs and sends each paid order once, each
// from the order its payment froze, under its own work order; nothing is left after.
TEST_F(StartAfterPaymentTest, AnotherBillingStateAfterAnAnsweredPaymentSendsEachPaidOrderOnce)
{
    SetSetting(Setting::InstallFolder, FromUtf8((SourceDir() / "demo" / "Bin").string()));
    ASSERT_TRUE(Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath));
    WriteFile(dir.file("beach.jpg"), "a photo of the beach");
    auto first = Chosen();
    SetOrderAttribute(first->mainProduct.get(), L"copies", L"2");
    Use(std::move(first));
    std::wstring orderId, firstReference;
    ASSERT_NO_FATAL_FAILURE(PayAndStopBeforeItIsPacked(orderId, firstReference));
    const std::wstring firstWorkOrder = Code();
    // Back through the cross-sell page, another billing state, the prices shown, Continue: asked,
    // and yes.
    SetOrderAttribute(sales, L"authorizationCode", L"");
    CDataField &state = Page().billingField(5);
    state.SetText(L"CA");
    SendMessage(Page().handle(), WM_COMMAND, MAKEWPARAM(kPaymentState, EN_UPDATE),
                LPARAM(state.handle()));
    Page().FillPriceTable();
    int status = -1;
    const std::vector<std::wstring> said = Continue(status, {VK_RETURN});
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(kPaid), std::wstring::npos) << ToUtf8(said[0]);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(services->Charges(), 2u);
    ASSERT_TRUE(ReadPaymentRecord().has_value());
    const std::wstring secondReference = ReadPaymentRecord()->reference;
    EXPECT_NE(secondReference, firstReference);
    const std::wstring secondWorkOrder = Code();
    EXPECT_NE(secondWorkOrder, firstWorkOrder);
    // Each payment keeps its own record, and the order it bought beside it.
    ASSERT_EQ(ListEarlierPayments().size(), 1u);
    EXPECT_EQ(ListEarlierPayments()[0].second.workOrderId, firstWorkOrder);
    for (const std::wstring &reference : {firstReference, secondReference})
        EXPECT_TRUE(fs::exists(fs::path(ResolveNativePath(FrozenOrderFile(reference)))));
    page.reset();
    session.reset();

    // The next start: both paid orders go, each once.
    int sent = -1;
    SaidDuring(
        [&] {
            EXPECT_TRUE(PackRecordedPayment(main.handle()));
            sent = SendPendingPaidOrders(main.handle());
        },
        {});
    EXPECT_EQ(sent, 2);
    std::set<std::string> workOrders;
    for (const auto &entry : fs::recursive_directory_iterator(settings.dataFolder / "Orders")) {
        if (entry.path().extension() != ".cab")
            continue;
        const fs::path out = dir.file("received-" + std::to_string(workOrders.size()));
        ASSERT_TRUE(QORMediaServer::ExtractCabFile(FromUtf8(entry.path().string()),
                                                   FromUtf8(out.string()), false));
        const auto manifest = services::ParseXml(ReadFile(out / "BuildManifest.xml"));
        ASSERT_NE(manifest, nullptr);
        const auto requests = services::ChildElements(*manifest, "BuildRequest");
        ASSERT_FALSE(requests.empty());
        const services::XmlNode *salesInfo = services::ChildElement(*requests[0], "SalesInfo");
        ASSERT_NE(salesInfo, nullptr);
        EXPECT_EQ(services::Attribute(*salesInfo, "orderId"), ToUtf8(orderId));
        workOrders.insert(services::Attribute(*salesInfo, "authorizationCode"));
    }
    EXPECT_EQ(workOrders,
              (std::set<std::string>{ToUtf8(firstWorkOrder), ToUtf8(secondWorkOrder)}));
    EXPECT_EQ(services->Charges(), 2u);
    EXPECT_FALSE(ReadPaymentRecord().has_value());
    EXPECT_TRUE(ListEarlierPayments().empty());
    EXPECT_TRUE(ListPaidOrders().empty());
    for (const std::wstring &reference : {firstReference, secondReference})
        EXPECT_FALSE(fs::exists(fs::path(ResolveNativePath(FrozenOrderFile(reference)))));
}

// A paid order set aside for customer support (the order service refuses it for good at the
// start; its kept record has lost its packed order; the order its payment froze cannot be read)
// takes the order its payment froze with it into its folder in SetAsideOrders: nothing of it is
// left in PaidOrders, the frozen order is there as it was, and nothing else is moved or removed
// (the saved project stays).
namespace {

enum class Why { RefusedForGood, PackedOrderGone, FrozenOrderUnreadable };

class SetAsideTest : public StartAfterPaymentTest
{
protected:
    void PayThenSetAside(Why why)
    {
        SetSetting(Setting::InstallFolder, FromUtf8((SourceDir() / "demo" / "Bin").string()));
        if (why == Why::PackedOrderGone)
            ASSERT_TRUE(OfflineRecord(L"OrderUploadServer", L"url_order_upload"));
        else
            ASSERT_TRUE(Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath));
        WriteFile(dir.file("beach.jpg"), "a photo of the beach");
        auto first = Chosen();
        SetOrderAttribute(first->mainProduct.get(), L"copies", L"2");
        Use(std::move(first));
        std::wstring orderId, reference;
        ASSERT_NO_FATAL_FAILURE(PayAndStopBeforeItIsPacked(orderId, reference));
        const fs::path frozen(ResolveNativePath(FrozenOrderFile(reference)));
        ASSERT_TRUE(fs::exists(frozen));
        if (why == Why::FrozenOrderUnreadable) {
            // A new file in its place: the saved project it may be linked with stays as it is.
            fs::remove(frozen);
            WriteFile(frozen, "not a cabinet");
        }
        const std::string frozenBytes = ReadFile(frozen);
        const fs::path saved(ResolveNativePath(CProductionSession::SavedProjectFile()));
        ASSERT_TRUE(fs::exists(saved));
        const std::string savedBytes = ReadFile(saved);
        page.reset();
        session.reset();

        if (why == Why::RefusedForGood)
            standIn.QueueReply("POST", services::kOrderPath,
                               ScriptedReply{409, "The payment already has another order."});
        if (why == Why::PackedOrderGone) {
            // The start packs it and cannot send it (no service); its packed order is then lost.
            SaidDuring(
                [&] {
                    EXPECT_TRUE(PackRecordedPayment(main.handle()));
                    EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
                },
                {});
            const std::vector<PaidOrder> kept = ListPaidOrders();
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0].reference, reference);
            fs::remove(fs::path(ResolveNativePath(kept[0].Cabinet())));
        }
        SaidDuring(
            [&] {
                PackRecordedPayment(main.handle());
                EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
            },
            {});

        EXPECT_EQ(services->Charges(), 1u);
        EXPECT_TRUE(ListPaidOrders().empty());
        EXPECT_FALSE(ReadPaymentRecord().has_value());
        EXPECT_FALSE(fs::exists(frozen)) << "the frozen order left behind in PaidOrders";
        for (const auto &entry : fs::directory_iterator(frozen.parent_path()))
            ADD_FAILURE() << "left in PaidOrders: " << entry.path();
        std::vector<fs::path> aside;
        for (const auto &entry : fs::directory_iterator(ResolveNativePath(SetAsideFolder())))
            aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        const fs::path kept = aside[0] / frozen.filename();
        ASSERT_TRUE(fs::exists(kept)) << "no frozen order beside the set-aside record";
        EXPECT_EQ(ReadFile(kept), frozenBytes);
        EXPECT_TRUE(fs::exists(aside[0] / "Reason.txt"));
        ASSERT_TRUE(fs::exists(saved));
        EXPECT_EQ(ReadFile(saved), savedBytes);
    }
};

} // namespace

TEST_F(SetAsideTest, RefusedForGoodAtTheStart)
{
    PayThenSetAside(Why::RefusedForGood);
}

TEST_F(SetAsideTest, ItsKeptRecordLostItsPackedOrder)
{
    PayThenSetAside(Why::PackedOrderGone);
}

TEST_F(SetAsideTest, TheOrderItsPaymentFrozeCannotBeRead)
{
    PayThenSetAside(Why::FrozenOrderUnreadable);
}

namespace {

// The moments a record of a payment can fail to be written (its folder read-only, for root too;
// or a folder in the mark's place; or its disk full). AnswerInPlace: not even the room the mark
// kept for its answer can be written (the mark itself read-only too; on a full disk that room is
// written still). FrozenOrderAlone: the order the payment buys cannot be frozen while its mark
// still could be written (a disk with room for a few lines, not for the order).
enum class Moment { FrozenOrder, Mark, Answer, PaidOrderAtStart, AnswerInPlace, FrozenOrderAlone };
enum class Fault { ReadOnly, FullDisk };

class RecordNotWrittenTest : public StartAfterPaymentTest
{
protected:
    // The order paid for with the record failing at that moment, then the next start: what the
    // person is told at each step is what the records show, the charges are the service's, and
    // the saved project stays unless its own order was sent.
    void PayWhileARecordCannotBeWritten(Moment moment, Fault fault = Fault::ReadOnly)
    {
        SetSetting(Setting::InstallFolder, FromUtf8((SourceDir() / "demo" / "Bin").string()));
        ASSERT_TRUE(Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath));
        WriteFile(dir.file("beach.jpg"), "a photo of the beach");
        if (moment == Moment::FrozenOrderAlone) {
            // A photo of some size: its project does not fit the room a record needs.
            std::string photo(64 * 1024, '\0');
            std::uint32_t seed = 2463534242u;
            for (char &byte : photo) {
                seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
                byte = char(seed & 0xff);
            }
            WriteFile(dir.file("beach.jpg"), photo);
        }
        const fs::path records(ResolveNativePath(PaidOrdersFolder()));
        // A full disk: the records' folder lies on a small file system of its own (the projects
        // elsewhere, so the frozen order is a copy), filled at the moment.
        std::optional<SmallDisk> disk;
        std::optional<DiskFiller> filler;
        if (fault == Fault::FullDisk) {
            disk.emplace(dir.file("small"), "8m");
            if (!disk->ok())
                GTEST_SKIP() << "no small file system to fill (neither unshare -m nor unshare "
                                "-rm works here): "
                             << disk->why();
            fs::create_directories(dir.file("small") / "PaidOrders");
            fs::create_directories(records.parent_path());
            fs::create_symlink(dir.file("small") / "PaidOrders", records);
            filler.emplace(dir.file("small"));
            ASSERT_TRUE(filler->ok());
        }
        auto first = Chosen();
        SetOrderAttribute(first->mainProduct.get(), L"copies", L"2");
        Use(std::move(first));
        EnterCard();
        fs::create_directories(records);
        const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
        if (fault == Fault::FullDisk) {
            if (moment == Moment::FrozenOrder)
                filler->Fill();
            if (moment == Moment::Mark) {
                // Room for the order the payment freezes (a copy of the project saved for it),
                // and not a byte more: its mark finds the disk full.
                OrderContextHooks hooks;
                hooks.saveOrder = [this, &filler](std::wstring *why) {
                    const bool saved = session->SaveProjectAsItStands(why);
                    const fs::path project(ResolveNativePath(CProductionSession::SavedProjectFile()));
                    filler->Fill();
                    filler->Free((fs::file_size(project) + 4095) / 4096 * 4096);
                    return saved;
                };
                SetOrderContextHooks(hooks);
            }
            if (moment == Moment::Answer)
                onCharged = [&filler] { filler->Fill(); };
            if (moment == Moment::FrozenOrderAlone) {
                // Room for the mark (its lines, written anew once more for the answer), not for
                // the order the payment freezes (a copy of the project saved for it).
                constexpr std::uintmax_t room = 2 * 4096;
                OrderContextHooks hooks;
                hooks.saveOrder = [this, &filler, room](std::wstring *why) {
                    const bool saved = session->SaveProjectAsItStands(why);
                    const fs::path project(ResolveNativePath(CProductionSession::SavedProjectFile()));
                    EXPECT_GT(fs::file_size(project), 2 * room) << "a project that fits the room";
                    filler->Fill();
                    filler->Free(room);
                    return saved;
                };
                SetOrderContextHooks(hooks);
            }
        } else {
            if (moment == Moment::FrozenOrder)
                fs::permissions(records, readOnly);
            if (moment == Moment::Mark)
                fs::create_directories(records / "Payment.txt" / "in the way");
            if (moment == Moment::Answer)
                onCharged = [records, readOnly] { fs::permissions(records, readOnly); };
            if (moment == Moment::AnswerInPlace)
                onCharged = [records] {
                    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec;
                    fs::permissions(records / "Payment.txt", fs::perms::owner_read);
                    fs::permissions(records, readOnly);
                };
        }
        int status = -1;
        std::vector<std::wstring> said;
        {
            FolderPermissionsHold hold;
            said = Continue(status, {});
        }
        onCharged = nullptr;
        if (filler)
            filler->Empty();
        fs::permissions(records, fs::perms::owner_all);
        if (moment == Moment::AnswerInPlace)
            fs::permissions(records / "Payment.txt", fs::perms::owner_read | fs::perms::owner_write);
        if (moment == Moment::Mark)
            fs::remove_all(records / "Payment.txt");
        const bool charged = moment == Moment::Answer || moment == Moment::PaidOrderAtStart ||
                             moment == Moment::AnswerInPlace;
        if (moment == Moment::FrozenOrderAlone) {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find(L"could not be kept on this computer"), std::wstring::npos)
                << ToUtf8(said[0]);
            EXPECT_NE(said[0].find(L"Make room, then press Continue again"), std::wstring::npos)
                << ToUtf8(said[0]);
        }
        EXPECT_EQ(services->Charges(), charged ? 1u : 0u);
        if (charged) {
            EXPECT_TRUE(said.empty()) << ToUtf8(said.front());
        } else {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find(L"Nothing was charged"), std::wstring::npos) << ToUtf8(said[0]);
            if (fault == Fault::FullDisk)
                EXPECT_NE(said[0].find(L"The disk is full"), std::wstring::npos)
                    << ToUtf8(said[0]);
            EXPECT_EQ(status, E_FAIL);
            // Nothing is left of a payment that never went.
            for (const auto &entry : fs::directory_iterator(records))
                ADD_FAILURE() << "left: " << entry.path();
        }
        // The answer could not be written anew: it went into the room its mark kept for it (on
        // a full disk as on a read-only folder).
        if (moment == Moment::Answer)
            EXPECT_NE(ReadFile(records / "Payment.txt").find("answer=workOrder "), std::string::npos)
                << ReadFile(records / "Payment.txt");
        const fs::path saved(ResolveNativePath(CProductionSession::SavedProjectFile()));
        ASSERT_TRUE(fs::exists(saved));
        const std::string savedBytes = ReadFile(saved);
        const std::wstring reference =
            ReadPaymentRecord() ? ReadPaymentRecord()->reference : std::wstring();
        page.reset();
        session.reset();

        // The next start (its records' folder read-only for the order packed at the start).
        std::vector<std::wstring> told;
        int sent = -1;
        {
            std::optional<FolderPermissionsHold> hold;
            if (moment == Moment::PaidOrderAtStart && fault == Fault::FullDisk) {
                filler->Fill();
            } else if (moment == Moment::PaidOrderAtStart) {
                fs::permissions(records, readOnly);
                hold.emplace();
            }
            told = SaidDuring(
                [&] {
                    PackRecordedPayment(main.handle());
                    sent = SendPendingPaidOrders(main.handle());
                },
                {});
        }
        fs::permissions(records, fs::perms::owner_all);
        if (filler)
            filler->Empty(); // room again
        EXPECT_EQ(sent, moment == Moment::Answer ? 1 : 0);
        if (sent == 0)
            EXPECT_EQ(ReadFile(saved), savedBytes)
                << "the project changed at a start that sent nothing";
        switch (moment) {
        case Moment::FrozenOrder:
        case Moment::Mark:
            EXPECT_TRUE(told.empty()) << ToUtf8(told.front());
            break;
        case Moment::FrozenOrderAlone: {
            // Nothing a start takes for a payment; with room again the person pays once, the
            // order frozen beside its record.
            EXPECT_TRUE(told.empty()) << ToUtf8(told.front());
            auto again = Chosen();
            SetOrderAttribute(again->mainProduct.get(), L"copies", L"2");
            Use(std::move(again));
            EnterCard();
            said = Continue(status, {});
            EXPECT_TRUE(said.empty()) << ToUtf8(said.front());
            EXPECT_EQ(status, 0);
            EXPECT_EQ(services->Charges(), 1u);
            ASSERT_TRUE(ReadPaymentRecord().has_value());
            EXPECT_TRUE(fs::exists(
                fs::path(ResolveNativePath(FrozenOrderFile(ReadPaymentRecord()->reference)))));
            break;
        }
        case Moment::Answer:
            // Charged, its record not written anew: the answer went into the room its mark kept,
            // so the start packs and sends the order the payment froze, and says so; never that
            // the program stopped while the payment was on its way.
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].find(L"The program stopped"), std::wstring::npos) << ToUtf8(told[0]);
            EXPECT_NE(told[0].find(L"has now been sent"), std::wstring::npos) << ToUtf8(told[0]);
            EXPECT_FALSE(ReadPaymentRecord().has_value());
            EXPECT_TRUE(ListPaidOrders().empty());
            EXPECT_FALSE(fs::exists(fs::path(ResolveNativePath(FrozenOrderFile(reference)))));
            EXPECT_EQ(services->Charges(), 1u);
            break;
        case Moment::AnswerInPlace:
            // Charged, and no answer could be written: the records show a payment sent with no
            // answer. The words say so (the card may have been charged, do not pay with other
            // details, what to do), never that the program stopped on the way; the mark stays,
            // so paying with the same card sends the same payment.
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(L"Your card may have been charged."), std::wstring::npos)
                << ToUtf8(told[0]);
            EXPECT_NE(told[0].find(kNoAnswerRecorded), std::wstring::npos) << ToUtf8(told[0]);
            EXPECT_NE(told[0].find(L"reload your project and pay with the same card"),
                      std::wstring::npos)
                << ToUtf8(told[0]);
            EXPECT_EQ(told[0].find(L"The program stopped"), std::wstring::npos) << ToUtf8(told[0]);
            ASSERT_TRUE(ReadPaymentRecord().has_value());
            EXPECT_FALSE(ReadPaymentRecord()->Answered());
            EXPECT_EQ(ReadPaymentRecord()->reference, reference);
            EXPECT_TRUE(fs::exists(fs::path(ResolveNativePath(FrozenOrderFile(reference)))));
            EXPECT_EQ(services->Charges(), 1u);
            break;
        case Moment::PaidOrderAtStart: {
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(L"could not be recorded on this computer"), std::wstring::npos)
                << ToUtf8(told[0]);
            EXPECT_NE(told[0].find(L"sent at the next start"), std::wstring::npos)
                << ToUtf8(told[0]);
            ASSERT_TRUE(ReadPaymentRecord().has_value());
            EXPECT_TRUE(ReadPaymentRecord()->Answered());
            // The start after, with room: the order goes (and its own project with it).
            told = SaidDuring(
                [&] {
                    EXPECT_TRUE(PackRecordedPayment(main.handle()));
                    sent = SendPendingPaidOrders(main.handle());
                },
                {});
            EXPECT_EQ(sent, 1);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_NE(told[0].find(L"has now been sent"), std::wstring::npos) << ToUtf8(told[0]);
            EXPECT_FALSE(ReadPaymentRecord().has_value());
            EXPECT_TRUE(ListPaidOrders().empty());
            EXPECT_FALSE(fs::exists(fs::path(ResolveNativePath(FrozenOrderFile(reference)))));
            EXPECT_EQ(services->Charges(), 1u);
            break;
        }
        }
    }
};

} // namespace

TEST_F(RecordNotWrittenTest, TheFrozenOrder)
{
    PayWhileARecordCannotBeWritten(Moment::FrozenOrder);
}

TEST_F(RecordNotWrittenTest, ThePaymentsMark)
{
    PayWhileARecordCannotBeWritten(Moment::Mark);
}

TEST_F(RecordNotWrittenTest, ThePaymentsAnswer)
{
    PayWhileARecordCannotBeWritten(Moment::Answer);
}

TEST_F(RecordNotWrittenTest, ThePaidOrderPackedAtTheStart)
{
    PayWhileARecordCannotBeWritten(Moment::PaidOrderAtStart);
}

TEST_F(RecordNotWrittenTest, ThePaymentsAnswerNotEvenInItsRoom)
{
    PayWhileARecordCannotBeWritten(Moment::AnswerInPlace);
}

TEST_F(RecordNotWrittenTest, TheFrozenOrderOnAFullDisk)
{
    PayWhileARecordCannotBeWritten(Moment::FrozenOrder, Fault::FullDisk);
}

TEST_F(RecordNotWrittenTest, TheFrozenOrderAloneOnAFullDisk)
{
    PayWhileARecordCannotBeWritten(Moment::FrozenOrderAlone, Fault::FullDisk);
}

TEST_F(RecordNotWrittenTest, ThePaymentsMarkOnAFullDisk)
{
    PayWhileARecordCannotBeWritten(Moment::Mark, Fault::FullDisk);
}

TEST_F(RecordNotWrittenTest, ThePaymentsAnswerOnAFullDisk)
{
    PayWhileARecordCannotBeWritten(Moment::Answer, Fault::FullDisk);
}

TEST_F(RecordNotWrittenTest, ThePaidOrderPackedAtTheStartOnAFullDisk)
{
    PayWhileARecordCannotBeWritten(Moment::PaidOrderAtStart, Fault::FullDisk);
}

TEST_F(StartAfterPaymentTest, AfterTheStartSentThePaidOrderTheNextProjectIsAnOrderOfItsOwn)
{
    StartThenMakeANewProject(true);
}

TEST_F(StartAfterPaymentTest, AfterAStartNewBesideAKeptOrderTheNextProjectIsAnOrderOfItsOwn)
{
    StartThenMakeANewProject(false);
}

// A payment whose answer was lost, then another payment of the same order the person agreed to
// (another card holder), and the program stops before packing. The start that sends the order
// under the later payment sets the earlier one aside for support and tells it once: its amount,
// when it was sent, its reference and the order number the order went under. The starts after
// say nothing of it; the order's ledger still shows it, and the service counted two charges.
TEST_F(StartAfterPaymentTest, AnEarlierPaymentInDoubtIsToldOnceAndSetAsideOnceTheOrderWent)
{
    SetSetting(Setting::InstallFolder, FromUtf8((SourceDir() / "demo" / "Bin").string()));
    ASSERT_TRUE(Record(L"OrderUploadServer", L"url_order_upload", services::kOrderPath));
    WriteFile(dir.file("beach.jpg"), "a photo of the beach");
    Use(Chosen());
    EnterCard();
    int status = -1;
    lose = true;
    Continue(status, {VK_ESCAPE});
    ASSERT_EQ(services->Charges(), 1u);
    ASSERT_TRUE(ReadPaymentRecord().has_value());
    const PaymentRecord inDoubt = *ReadPaymentRecord();
    ASSERT_FALSE(inDoubt.Answered());
    ASSERT_FALSE(inDoubt.particulars.sent.empty());
    const std::wstring orderId = OrderAttribute(sales, L"orderId");
    // Paid again with other details, after a yes.
    Page().nameOnCard().SetText(L"Ann O'Neil");
    EXPECT_EQ(Continue(status, {VK_RETURN}).size(), 1u);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(services->Charges(), 2u);
    ASSERT_EQ(ListEarlierPayments().size(), 1u);
    page.reset();
    session.reset();

    // The start: the later payment's order is packed and sent; the earlier payment is told.
    // Every message shown from now on, each answered as a person would: OK, or Cancel where
    // Retry is offered.
    auto said = std::make_shared<std::vector<std::wstring>>();
    auto record = std::make_shared<std::function<void()>>();
    *record = [this, said, next = std::weak_ptr<std::function<void()>>(record)] {
        WhenShown([said, next](ShadowPopup &popup) {
            const bool question = dynamic_cast<DlgNoInternet *>(&popup) != nullptr;
            if (auto *message = dynamic_cast<DlgMessage *>(&popup))
                said->push_back(message->textLabel().GetText() + L"\n" +
                                message->subtextLabel().GetText());
            else
                said->push_back(L"<another popup>");
            if (const auto again = next.lock())
                (*again)();
            SendMessage(popup.handle(), WM_KEYUP, question ? VK_ESCAPE : VK_RETURN, 0);
        });
    };
    (*record)();
    ASSERT_TRUE(PackRecordedPayment(main.handle()));
    ASSERT_EQ(SendPendingPaidOrders(main.handle()), 1);
    PumpPendingMessages();
    const auto told = std::find_if(said->begin(), said->end(), [](const std::wstring &text) {
        return text.find(L"had no clear answer and may have been charged") != std::wstring::npos;
    });
    ASSERT_NE(told, said->end()) << ToUtf8(said->empty() ? L"" : said->back());
    EXPECT_NE(told->find(inDoubt.amount), std::wstring::npos) << ToUtf8(*told);
    EXPECT_NE(told->find(L"on " + inDoubt.particulars.sent), std::wstring::npos) << ToUtf8(*told);
    EXPECT_NE(told->find(inDoubt.reference), std::wstring::npos) << ToUtf8(*told);
    EXPECT_NE(told->find(L"order QOR-"), std::wstring::npos) << ToUtf8(*told);
    EXPECT_NE(told->find(L"contact customer support"), std::wstring::npos) << ToUtf8(*told);
    // Kept for support, with its frozen order; nothing of it is left among the paid orders.
    EXPECT_FALSE(ReadPaymentRecord().has_value());
    EXPECT_TRUE(ListEarlierPayments().empty());
    EXPECT_TRUE(ListPaidOrders().empty());
    const std::vector<LedgerEntry> ledger = ReadOrderLedger(orderId);
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].state, OrderState::InDoubt);
    EXPECT_EQ(ledger[0].reference, inDoubt.reference);
    EXPECT_TRUE(fs::exists(fs::path(ResolveNativePath(ledger[0].folder)) /
                           ToUtf8(GetFileName(FrozenOrderFile(inDoubt.reference)))));
    // What the confirmation page names for the order.
    EXPECT_NE(DescribeSetAsideInDoubt(orderId).find(inDoubt.reference), std::wstring::npos);

    // The starts after say nothing more of it.
    for (int start = 0; start < 2; ++start) {
        said->clear();
        PackRecordedPayment(main.handle());
        EXPECT_EQ(SendPendingPaidOrders(main.handle()), 0);
        PumpPendingMessages();
        EXPECT_TRUE(said->empty()) << ToUtf8(said->front());
    }
    EXPECT_EQ(services->Charges(), 2u);
}

// The program takes a mount namespace of its own before any thread starts, so that a test can
// mount a small file system to fill (SmallDisk.h).
int main(int argc, char **argv)
{
    zenolo::test::EnterPrivateMounts();
    testing::InitGoogleTest(&argc, argv);
    zenolo::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
