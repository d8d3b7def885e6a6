// The cross-sell page: copies chosen in the combos stored on the products at once (and the
// payment asked for again), prices from the price answer, the sales page opened only when it is a
// web page, and the build requests of the book and poster previews.

#include "tests/toolkit/ToolkitFixture.h"
#include "tests/ordering/Screenshots.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "ordering/DlgXSell.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/ui/MessagePump.h"

#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

struct Host : QORPageHost
{
    WindowHandle window = 0;
    WindowHandle GetHostWindow() const override { return window; }
    unsigned GetModeByte() const override { return 0x1A; }
    bool ShowStep(int, bool) override { return true; }
};

class TestXSellPage : public DlgXSell
{
public:
    OrderProducts products;
    const WebSalesInfo *answer = nullptr;
    int nexts = 0, backs = 0;

protected:
    OrderProducts GetOrderProducts() override { return products; }
    const WebSalesInfo *GetPriceAnswer() override { return answer; }
    void GoNext() override { ++nexts; }
    void GoBack() override { ++backs; }
    int CountBookPages(QORBuildRequirements *, QORBuildRequirements *) override { return 24; }
};

std::wstring Attr(const XmlElement *element, int id)
{
    const XmlAttribute *attribute = element ? element->GetAttribute(id) : nullptr;
    return attribute ? attribute->GetValue() : L"<none>";
}

class XSellTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        host.window = MainWindow().handle();
    }

    std::unique_ptr<QORBuildRequirements> Product(const std::string &xml)
    {
        auto element = ParseXml(dir, "product.xml", xml);
        EXPECT_NE(element, nullptr);
        return std::make_unique<QORBuildRequirements>(*element);
    }
    void MakeOrder(const std::string &coverValue = "/photos/cover.jpg")
    {
        movie = Product(
            "<BuildRequirements sku=\"QOR-10-0001\" copies=\"4\">"
            "<ImageRequirements refId=\"1\" value=\"/photos/a.jpg\"/>"
            "<ImageRequirements outputRefId=\"DVD_USER_PHOTO1\" value=\"" + coverValue + "\"/>"
            "<SceneRequirements id=\"PRODUCTION_COLLATERAL\">"
            "<TextRequirements outputRefId=\"DVD_TITLE\" value=\"Our Summer\"/>"
            "<TextRequirements outputRefId=\"DVD_SUBTITLE\" value=\"2026\"/>"
            "<TextRequirements outputRefId=\"DVD_NOTE\"/>"
            "</SceneRequirements>"
            "<SalesInfo authorizationCode=\"4711\"/>"
            "</BuildRequirements>");
        book = Product("<BuildRequirements sku=\"QOR-11-0001\" copies=\"1\"/>");
        poster = Product("<BuildRequirements sku=\"QOR-13-0001\" copies=\"1\"/>");
    }
    OrderProducts Products() const { return {movie.get(), book.get(), poster.get()}; }

    Host host;
    std::unique_ptr<QORBuildRequirements> movie, book, poster;
};

std::vector<std::wstring> Items(const XmlElement &request)
{
    std::vector<std::wstring> items;
    for (const auto &child : request.GetChildren())
        items.push_back(child->GetName() + L":" + Attr(child.get(), tok::refId) + L"=" +
                        (child->GetName() == L"ImageData" ? Attr(child.get(), tok::src)
                                                           : Attr(child.get(), tok::caption)));
    return items;
}

bool Holds(const std::vector<std::wstring> &items, const std::wstring &item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

} // namespace

TEST_F(XSellTest, PreviewRequestsCarryTheTitleTextsAndCover)
{
    MakeOrder();
    auto bookRequest = MakeBookPreviewRequest(*movie, L"QOR-11-0001", L"My Movie");
    EXPECT_EQ(Attr(bookRequest.get(), tok::refSku), L"QOR-11-0001");
    const auto bookItems = Items(*bookRequest);
    EXPECT_TRUE(Holds(bookItems, L"TextData:PRESENTATION_TITLE=Our Summer"));
    EXPECT_TRUE(Holds(bookItems, L"TextData:DVD_TITLE=Our Summer"));
    EXPECT_TRUE(Holds(bookItems, L"TextData:DVD_SUBTITLE=2026"));
    EXPECT_TRUE(Holds(bookItems, L"ImageData:DVD_USER_PHOTO1=/photos/cover.jpg"));
    EXPECT_TRUE(Holds(bookItems, L"ImageData:<none>=/photos/a.jpg"));

    // The poster with a cover photo: only the cover and the texts.
    auto posterRequest = MakePosterPreviewRequest(*movie, L"QOR-13-0001", L"My Movie");
    EXPECT_EQ(Attr(posterRequest.get(), tok::refSku), L"QOR-13-0001");
    const auto posterItems = Items(*posterRequest);
    EXPECT_FALSE(Holds(posterItems, L"ImageData:<none>=/photos/a.jpg"));
    EXPECT_TRUE(Holds(posterItems, L"ImageData:DVD_USER_PHOTO1=/photos/cover.jpg"));
    EXPECT_TRUE(Holds(posterItems, L"TextData:PRESENTATION_TITLE=Our Summer"));
    EXPECT_TRUE(Holds(posterItems, L"TextData:DVD_SUBTITLE=2026"));
    for (const auto &item : posterItems)
        EXPECT_TRUE(item.rfind(L"ImageData:DVD_USER_PHOTO1", 0) == 0 ||
                    item.rfind(L"TextData:", 0) == 0)
            << ToUtf8(item);

    // Without a title the default one.
    movie = Product("<BuildRequirements sku=\"QOR-10-0001\"/>");
    auto plain = MakeBookPreviewRequest(*movie, L"QOR-11-0001", L"My Movie");
    EXPECT_TRUE(Holds(Items(*plain), L"TextData:DVD_TITLE=My Movie"));
}

TEST_F(XSellTest, CopiesGoOntoTheProductsAtOnce)
{
    MakeOrder();
    auto answer = std::make_unique<WebSalesInfo>(*ParseXml(
        dir, "answer.xml",
        "<WebSalesInfo salesPromoSrc=\"file:///etc/passwd\"><SalesItems>"
        "<SalesItem sku=\"QOR-10-0001\" unitPrice=\"29.95\" unitDiscount=\"0\" copyPrice=\"9.95\" "
        "copyDiscount=\"2\"/><SalesItem sku=\"QOR-11-0001\" copyPrice=\"34.95\"/>"
        "<SalesItem sku=\"QOR-13-0001\" copyPrice=\"19.95\" copyDiscount=\"3\"/>"
        "</SalesItems></WebSalesInfo>"));
    TestXSellPage page;
    page.products = Products();
    page.answer = answer.get();
    ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
    page.Show(SW_SHOW);
    PumpPendingMessages();
    SaveShot(main, "cross-sell");

    EXPECT_EQ(page.dvdCopies().GetCount(), 10);
    EXPECT_EQ(page.dvdCopies().GetLBText(page.dvdCopies().GetCurSel()), L"4");
    EXPECT_EQ(page.bookCopies().GetCount(), 11);
    EXPECT_EQ(page.bookCopies().GetLBText(page.bookCopies().GetCurSel()), L"0");
    EXPECT_EQ(page.posterCopies().GetLBText(page.posterCopies().GetCurSel()), L"0");
    // What the combos show is what is ordered.
    EXPECT_EQ(Attr(book.get(), tok::copies), L"0");
    EXPECT_EQ(Attr(poster.get(), tok::copies), L"0");

    EXPECT_EQ(page.dvdOriginalPrice().GetText(), L"DVD $29.95");
    EXPECT_EQ(page.dvdCopyPrice().GetText(), L"Extra DVDs $7.95 each");
    EXPECT_EQ(page.bookCopyPrice().GetText(), L"Photobook $34.95");
    EXPECT_EQ(page.posterCopyPrice().GetText(), L"Poster $16.95");
    EXPECT_EQ(page.posterSize().GetText(), L"Poster size 18\" x 24\"");
    EXPECT_EQ(page.bookPages().GetText().find(L"24"), 0u);
    // The sales page is no web page: nothing is opened.
    EXPECT_EQ(page.salesPageAddress(), L"file:///etc/passwd");
    EXPECT_FALSE(page.bookPreviewButton().IsWindowVisible());

    page.dvdCopies().SetCurSel(2);
    SendMessage(page.handle(), WM_COMMAND, MAKEWPARAM(DlgXSell::kDvdCopiesId, 1),
                0);
    EXPECT_EQ(Attr(movie.get(), tok::copies), L"3");
    // Another order is another amount: the payment is asked for again.
    EXPECT_EQ(Attr(movie->GetChildByName(L"SalesInfo"), tok::authorizationCode), L"");

    page.bookCopies().SetCurSel(2);
    SendMessage(page.handle(), WM_COMMAND, MAKEWPARAM(DlgXSell::kBookCopiesId, 1),
                0);
    EXPECT_EQ(Attr(book.get(), tok::copies), L"2");
    page.bookCopies().SetCurSel(0);
    SendMessage(page.handle(), WM_COMMAND, MAKEWPARAM(DlgXSell::kBookCopiesId, 1),
                0);
    EXPECT_EQ(Attr(book.get(), tok::copies), L"0");

    SendMessage(page.handle(), WM_COMMAND, DlgXSell::kOrderId, 0);
    SendMessage(page.handle(), WM_COMMAND, DlgXSell::kBackId, 0);
    EXPECT_EQ(page.nexts, 1);
    EXPECT_EQ(page.backs, 1);
}

// Qt WebEngine's own allocations trip this check (as in the browser's own test).
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The browser's sandbox cannot run as root: only then is it turned off, for this test.
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    zenolo::Application app(argc, argv);
    return RUN_ALL_TESTS();
}
