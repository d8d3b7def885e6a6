// The program killed (SIGKILL: a crash, a power cut) on the payment page, with two DVDs, a
// photobook and a poster chosen and a ship method picked, then started again and the project
// reloaded: every choice the order carries is back on its page, and the payment page asks for
// the same amount as before the kill.

#include "tests/e2e/KillRoad.h"

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

// What the killed program's payment page showed, for the run after it.
fs::path Before()
{
    return HomeFolder() / "before-the-kill.txt";
}

const wchar_t kShipMethod[] = L"Second day";

std::wstring Shown(ComboBox &list)
{
    return list.GetCurSel() >= 0 ? list.GetLBText(list.GetCurSel()) : std::wstring(L"<none>");
}

std::wstring Subtotal(DlgXSellPayment &page)
{
    CTitleCtrl *label = page.SummaryLabel(L"PRODUCT_SUBTOTAL");
    return label ? label->GetText() : std::wstring(L"<none>");
}

} // namespace

// The child's part: the road up to the payment page with the extras chosen and a ship method
// picked (the page left once and come back to, as a person checks the extras again); then killed.
TEST_F(KillRoadTest, ChildChoosesTheExtrasAndIsKilledOnThePaymentPage)
{
    if (SkipUnlessChild())
        GTEST_SKIP() << "the killed program's part of the road";
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    ASSERT_NO_FATAL_FAILURE(CustomiseTitleAndSongs());
    ASSERT_NO_FATAL_FAILURE(EnterTheShippingAddress());
    ASSERT_NO_FATAL_FAILURE(ChooseCopiesAndOrder(L"2", L"1", L"1"));

    auto *page = dynamic_cast<DlgXSellPayment *>(run->page());
    ASSERT_NE(page, nullptr);
    bool picked = false;
    for (int i = 0; i < page->shipMethods().GetCount() && !picked; ++i) {
        if (page->shipMethods().GetLBText(i).starts_with(kShipMethod)) {
            page->shipMethods().PickItem(i);
            picked = true;
        }
    }
    ASSERT_TRUE(picked) << "no ship method \"" << ToUtf8(kShipMethod) << "\"";
    hand.Click(page->backButton());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCrossSell; }));
    auto *extras = dynamic_cast<DlgXSell *>(run->page());
    ASSERT_NE(extras, nullptr);
    hand.Click(*Hand::Child(*extras, DlgXSell::kOrderId));
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPagePayment; }));
    ASSERT_TRUE(hand.WaitUntil([&] {
        const std::wstring shown = Subtotal(*page);
        return !shown.empty() && shown != L"$0.00" && shown != L"<none>";
    })) << "the payment page shows no amount";
    // The page's save is written: the moment of the kill is on this page, after it.
    ASSERT_TRUE(hand.WaitUntil([] { return !CProject::IsSaving(); }));
    std::ofstream(Before()) << ToUtf8(Shown(page->shipMethods())) << "\n"
                            << ToUtf8(Subtotal(*page)) << "\n";
    WaitToBeKilled();
}

TEST_F(KillRoadTest, KilledOnThePaymentPageTheChosenCopiesAndShipMethodComeBack)
{
    if (IsKillChild())
        GTEST_SKIP();
    fs::remove_all(DataFolder() / "Projects"); // an earlier road's project
    fs::remove(Before());
    ASSERT_NO_FATAL_FAILURE(RunChildAndKill("ChildChoosesTheExtrasAndIsKilledOnThePaymentPage",
                                            [&] { return ChildSaysNow(); }));
    std::ifstream before(Before());
    std::string shipMethod, subtotal;
    std::getline(before, shipMethod);
    std::getline(before, subtotal);
    ASSERT_FALSE(subtotal.empty()) << "the killed program said nothing of its payment page";
    EXPECT_EQ(services.services()->Charges(), 0u);

    ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
    ASSERT_NO_FATAL_FAILURE(WaitForTheReloadedPhotos());
    // On through the pages as the person goes: each shows what was chosen.
    hand.Click(*Hand::Child(PhotosPage(), DlgAddPhotos::kNextId));
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCustomize; }));
    auto *customise = dynamic_cast<DlgCustomize *>(run->page());
    ASSERT_NE(customise, nullptr);
    ASSERT_FALSE(customise->inputFields().empty());
    EXPECT_EQ(customise->inputFields().front()->edit.GetText(), kTitle);
    EXPECT_TRUE(hand.WaitUntil([&] {
        return customise->coverElement() && !customise->coverPicture().IsNull();
    })) << "the cover did not come back";
    hand.Click(customise->nextButton());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageShipping; }));
    auto *shipping = dynamic_cast<DlgEnterShippingPC *>(run->page());
    ASSERT_NE(shipping, nullptr);
    EXPECT_EQ(shipping->FieldById(kShippingLastName)->GetText(), L"Lindqvist");
    EXPECT_EQ(shipping->FieldById(kShippingAddress1)->GetText(), L"12 N TEMPLE ST");
    EXPECT_EQ(shipping->FieldById(kShippingEmail)->GetText(), L"ann@example.com");
    hand.Expect({"the address choice",
                 [](ShadowPopup &p) { return dynamic_cast<DlgAddressVerify *>(&p) != nullptr; },
                 [this](ShadowPopup &p) {
                     auto &choice = dynamic_cast<DlgAddressVerify &>(p);
                     hand.Click(choice.matchRadio(0));
                     hand.Click(choice.okButton());
                 }});
    hand.Click(shipping->nextButton());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCrossSell; }));

    // The extras as they were chosen: two DVDs, a photobook, a poster.
    auto *extras = dynamic_cast<DlgXSell *>(run->page());
    ASSERT_NE(extras, nullptr);
    EXPECT_EQ(Shown(extras->dvdCopies()), L"2");
    EXPECT_EQ(Shown(extras->bookCopies()), L"1");
    EXPECT_EQ(Shown(extras->posterCopies()), L"1");
    Shot("reloaded-cross-sell");
    hand.Click(*Hand::Child(*extras, DlgXSell::kOrderId));
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPagePayment; }));

    // The payment page: the ship method picked and the same amount.
    auto *payment = dynamic_cast<DlgXSellPayment *>(run->page());
    ASSERT_NE(payment, nullptr);
    EXPECT_EQ(ToUtf8(Shown(payment->shipMethods())), shipMethod);
    EXPECT_TRUE(hand.WaitUntil([&] { return ToUtf8(Subtotal(*payment)) == subtotal; }))
        << "the payment page asks for " << ToUtf8(Subtotal(*payment)) << ", before the kill "
        << subtotal;
    Shot("reloaded-payment");
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
}

KILL_ROAD_TEST_MAIN()
