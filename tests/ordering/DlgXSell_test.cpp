// The cross-sell page: copies chosen in the combos stored on the products at once (and the
// payment asked for again), prices from the price answer, the sales page opened only when it is a
// web page, and the build requests of the book and poster previews.

#include "tests/ordering/OrderingSupport.h"
#include "tests/support/BrowserTestMain.h"
#include "tests/ordering/Screenshots.h"

#include "framework/app/Messages.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "ordering/DlgXSell.h"
#include "ordering/services/WebSalesInfo.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Timer.h"
#include "render/CHardwareCap.h"
#include "tests/support/Wait.h"

#include <QImage>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// A Preview button the person can press: shown and no longer dimmed.
bool Offered(const Window &button)
{
    return button.IsWindowVisible() && button.IsWindowEnabled();
}

// What the page asked of a player.
struct PlayerLog
{
    std::vector<std::wstring> opened; // "<sku> <face>"
    int shown = 0;
    WindowHandle owner = 0, caller = 0;
};

// Players that render nothing: they record what the page asks.
template <class Player>
class FakePlayer : public Player
{
public:
    explicit FakePlayer(std::shared_ptr<PlayerLog> log) : m_log(std::move(log)) {}
    bool OpenPreview(WindowHandle owner, WindowHandle caller, std::wstring_view sku,
                     std::wstring_view face, CHardwareCap *) override
    {
        m_log->opened.push_back(std::wstring(sku) + L" " + std::wstring(face));
        m_log->owner = owner;
        m_log->caller = caller;
        return true;
    }
    void ShowPreview(bool show) override { m_log->shown += show ? 1 : 0; }

private:
    std::shared_ptr<PlayerLog> m_log;
};

CHardwareCap::Probes MachineProbes(bool canPreview)
{
    CHardwareCap::Probes probes;
    probes.runtime = [canPreview](int *major, int *minor, std::wstring *name) {
        *major = 9;
        *minor = 0;
        *name = L"test";
        return canPreview;
    };
    probes.initializeEngine = [](CRenderEngine &, WindowHandle) { return HRESULT(0); };
    probes.shaderModel = [](CRenderEngine &, int *major, int *minor) {
        *major = 2;
        *minor = 0;
    };
    probes.demuxer = [](const char *) { return true; };
    probes.decoder = [](const char *) { return true; };
    return probes;
}

// A poster player with its popup, that renders nothing: its render timer is let go.
class QuietPosterPlayer : public DlgPosterPlayer
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_TIMER) {
            KillTimer(handle(), UINT_PTR(wParam));
            return 0;
        }
        return DlgPosterPlayer::OnMessage(msg, wParam, lParam);
    }
};

// The book's count as the page asks for it: on which thread, with which skus, and held until
// the test lets it go when a gate is set.
struct PageCount
{
    std::shared_future<void> gate;
    std::thread::id thread;
    std::wstring skus;
    bool heldTooLong = false;
};

class TestXSellPage : public DlgXSell
{
public:
    OrderProducts products;
    std::shared_ptr<PageCount> count = std::make_shared<PageCount>();
    bool realPoster = false;
    const WebSalesInfo *answer = nullptr;
    int nexts = 0, backs = 0, releases = 0, checks = 0;
    bool canPreview = false;
    std::shared_ptr<PlayerLog> bookLog = std::make_shared<PlayerLog>();
    std::shared_ptr<PlayerLog> posterLog = std::make_shared<PlayerLog>();

protected:
    OrderProducts GetOrderProducts() override { return products; }
    const WebSalesInfo *GetPriceAnswer() override { return answer; }
    void GoNext() override { ++nexts; }
    void GoBack() override { ++backs; }
    std::function<int()> BookPageCounter(std::wstring bookSku, std::wstring posterSku) override
    {
        return [count = count, skus = bookSku + L" " + posterSku] {
            count->thread = std::this_thread::get_id();
            count->skus = skus;
            if (count->gate.valid())
                count->heldTooLong =
                    count->gate.wait_for(std::chrono::minutes(2)) != std::future_status::ready;
            return 24;
        };
    }
    std::unique_ptr<CHardwareCap> NewCapabilityCheck() override
    {
        ++checks;
        return std::make_unique<CHardwareCap>(MachineProbes(canPreview));
    }
    std::unique_ptr<DlgBookPlayer> NewBookPlayer() override
    {
        return std::make_unique<FakePlayer<DlgBookPlayer>>(bookLog);
    }
    std::unique_ptr<DlgPosterPlayer> NewPosterPlayer() override
    {
        if (realPoster)
            return std::make_unique<QuietPosterPlayer>();
        return std::make_unique<FakePlayer<DlgPosterPlayer>>(posterLog);
    }
    void ReleaseMoviePreview() override { ++releases; }
};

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
        return ProductFromXml(dir, xml);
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
        // The book and the poster as the session loads them: no copies chosen yet.
        book = Product("<BuildRequirements sku=\"QOR-11-0001\"/>");
        poster = Product("<BuildRequirements sku=\"QOR-13-0001\"/>");
    }
    OrderProducts Products() const { return {movie.get(), book.get(), poster.get()}; }
    // A page over the order, shown; unless its own timer is wanted, the test runs it.
    void Open(TestXSellPage &page, bool canPreview, OrderProducts products, bool ownTimer = false)
    {
        page.canPreview = canPreview;
        page.products = products;
        ASSERT_TRUE(page.Create(&host, 0, 0, 1000, 698));
        if (!ownTimer)
            KillTimer(page.handle(), DlgXSell::kPreviewTimer);
        page.Show(SW_SHOW);
        PumpPendingMessages();
    }
    bool WaitFor(const std::function<bool()> &done)
    {
        return test::PumpUntil(done);
    }

    StepHost host;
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
    // What the combos show is what is ordered: none chosen, none ordered.
    EXPECT_EQ(Attr(book.get(), tok::copies), L"<none>");
    EXPECT_EQ(Attr(poster.get(), tok::copies), L"<none>");

    EXPECT_EQ(page.dvdOriginalPrice().GetText(), L"DVD $29.95");
    EXPECT_EQ(page.dvdCopyPrice().GetText(), L"Extra DVDs $7.95 each");
    EXPECT_EQ(page.bookCopyPrice().GetText(), L"Photobook $34.95");
    EXPECT_EQ(page.posterCopyPrice().GetText(), L"Poster $16.95");
    EXPECT_EQ(page.posterSize().GetText(), L"Poster size 18\" x 24\"");
    // The book's pages are counted beside the window; the number follows.
    EXPECT_TRUE(WaitFor([&] { return page.bookPages().GetText().find(L"24") == 0; }))
        << ToUtf8(page.bookPages().GetText());
    EXPECT_EQ(page.count->skus, L"QOR-11-0001 QOR-13-0001");
    // The sales page is no web page: nothing is opened, and no empty browser is shown.
    EXPECT_EQ(page.salesPageAddress(), L"file:///etc/passwd");
    EXPECT_FALSE(page.browser().IsWindowVisible());
    EXPECT_FALSE(Offered(page.bookPreviewButton()));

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

// The page has no step tabs, but its picture keeps their band along the top (to 30): nothing of
// the page stands in it. The sales page and the prompt under it sit inside the page's panel, one
// below the other.
TEST_F(XSellTest, NothingOfThePageCoversTheBandOfTheStepTabs)
{
    MakeOrder();
    TestXSellPage page;
    Open(page, false, Products());
    constexpr int kBandBottom = 30;
    for (Window *child : page.GetChildren()) {
        if (!child->IsWindowVisible())
            continue;
        const Point at = child->MapPointTo(page, {0, 0});
        EXPECT_GE(at.y, kBandBottom) << "control " << child->GetDlgCtrlID() << " at " << at.x;
    }
    const Point browser = page.browser().MapPointTo(page, {0, 0});
    const Rect browserRect = page.browser().GetClientRect().Offset(browser.x, browser.y);
    for (Window *child : page.GetChildren()) {
        if (child == &page.browser() || !child->IsWindowVisible())
            continue;
        const Point at = child->MapPointTo(page, {0, 0});
        const Rect r = child->GetClientRect().Offset(at.x, at.y);
        const bool overlaps = r.left < browserRect.right && browserRect.left < r.right &&
                              r.top < browserRect.bottom && browserRect.top < r.bottom;
        EXPECT_FALSE(overlaps) << "control " << child->GetDlgCtrlID() << " under the sales page";
    }
}

TEST_F(XSellTest, AMachineThatCannotPreviewGetsNoPlayersAndNoAnimation)
{
    MakeOrder();
    TestXSellPage page;
    Open(page, false, Products(), true);
    // The first check comes by itself half a second after the page was made.
    ASSERT_TRUE(WaitFor([&] { return page.checks == 1; }));
    EXPECT_EQ(page.bookPlayer(), nullptr);
    EXPECT_EQ(page.posterPlayer(), nullptr);
    EXPECT_EQ(page.waiting(), nullptr);
    EXPECT_EQ(page.releases, 0);
    // Notices and buttons change nothing.
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    SendMessage(page.handle(), WM_COMMAND, DlgXSell::kPosterPreviewId, 0);
    EXPECT_FALSE(Offered(page.posterPreviewButton()));
    // No preview will come: no dimmed button stands for one.
    EXPECT_FALSE(page.posterPreviewButton().IsWindowVisible());
    EXPECT_FALSE(page.bookPreviewButton().IsWindowVisible());
    // The page still orders.
    SendMessage(page.handle(), WM_COMMAND, DlgXSell::kOrderId, 0);
    EXPECT_EQ(page.nexts, 1);
}

TEST_F(XSellTest, ThePosterRendersFirstThenTheBookAndTheButtonsOpenThem)
{
    MakeOrder();
    TestXSellPage page;
    Open(page, true, Products());
    page.OnPreviewTimer();
    EXPECT_EQ(page.releases, 1);
    ASSERT_NE(page.posterPlayer(), nullptr);
    ASSERT_NE(page.bookPlayer(), nullptr);
    ASSERT_NE(page.waiting(), nullptr);
    EXPECT_EQ(page.posterLog->opened,
              std::vector<std::wstring>{L"QOR-13-0001 POSTER_PREVIEW_PANEL"});
    EXPECT_EQ(page.posterLog->owner, main.handle());
    EXPECT_EQ(page.posterLog->caller, page.handle());
    // The book waits for the poster's frame.
    EXPECT_TRUE(page.bookLog->opened.empty());
    EXPECT_FALSE(Offered(page.posterPreviewButton()));
    // The page is whole meanwhile: both buttons stand there, dimmed until their preview is made.
    EXPECT_TRUE(page.posterPreviewButton().IsWindowVisible());
    EXPECT_TRUE(page.bookPreviewButton().IsWindowVisible());

    EXPECT_EQ(SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0), 1);
    EXPECT_TRUE(Offered(page.posterPreviewButton()));
    EXPECT_EQ(page.bookLog->opened, std::vector<std::wstring>{L"QOR-11-0001 BOOK_PREVIEW_PANEL"});
    EXPECT_EQ(page.waiting(), nullptr);
    EXPECT_FALSE(Offered(page.bookPreviewButton()));
    // The poster again (a second notice) opens the book only once.
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    EXPECT_EQ(page.bookLog->opened.size(), 1u);

    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_BOOK_PAGE_DONE, 0);
    EXPECT_TRUE(Offered(page.bookPreviewButton()));
    // Other values are not notices of this page.
    EXPECT_EQ(SendMessage(page.handle(), WM_RENDER_PROGRESS, 0, 1234), 1);

    SendMessage(page.handle(), WM_COMMAND, DlgXSell::kBookPreviewId, 0);
    EXPECT_EQ(page.bookLog->shown, 1);
    EXPECT_EQ(page.posterLog->shown, 0);
    SendMessage(page.handle(), WM_COMMAND, DlgXSell::kPosterPreviewId, 0);
    EXPECT_EQ(page.posterLog->shown, 1);
}

TEST_F(XSellTest, WithoutAPosterTheBookStartsAtOnceAndEndsTheAnimation)
{
    MakeOrder();
    TestXSellPage page;
    Open(page, true, {movie.get(), book.get(), nullptr});
    page.OnPreviewTimer();
    EXPECT_EQ(page.posterPlayer(), nullptr);
    EXPECT_EQ(page.bookLog->opened, std::vector<std::wstring>{L"QOR-11-0001 BOOK_PREVIEW_PANEL"});
    ASSERT_NE(page.waiting(), nullptr);
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_BOOK_PAGE_DONE, 0);
    EXPECT_EQ(page.waiting(), nullptr);
    EXPECT_TRUE(Offered(page.bookPreviewButton()));
    // The poster's button has no player behind it.
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    EXPECT_FALSE(Offered(page.posterPreviewButton()));

    // A movie alone: no players, no animation left running.
    TestXSellPage alone;
    Open(alone, true, {movie.get(), nullptr, nullptr});
    alone.OnPreviewTimer();
    EXPECT_EQ(alone.bookPlayer(), nullptr);
    EXPECT_EQ(alone.posterPlayer(), nullptr);
    EXPECT_EQ(alone.waiting(), nullptr);
}

TEST_F(XSellTest, AfterARefreshThePreviewsAreMadeAgainWhenThePageShows)
{
    MakeOrder();
    TestXSellPage page;
    Open(page, true, Products());
    page.OnPreviewTimer();
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_BOOK_PAGE_DONE, 0);
    ASSERT_TRUE(Offered(page.bookPreviewButton()));

    // The customise page was left: the photos or texts may have changed.
    page.Show(SW_HIDE);
    page.Refresh();
    EXPECT_EQ(page.bookPlayer(), nullptr);
    EXPECT_EQ(page.posterPlayer(), nullptr);
    EXPECT_FALSE(Offered(page.bookPreviewButton()));
    EXPECT_FALSE(Offered(page.posterPreviewButton()));
    // A notice of the players gone shows nothing.
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    EXPECT_FALSE(Offered(page.posterPreviewButton()));
    const int checks = page.checks;

    page.Show(SW_SHOW);
    ASSERT_TRUE(WaitFor([&] { return page.posterPlayer() != nullptr; }));
    EXPECT_EQ(page.checks, checks + 1);
    EXPECT_EQ(page.posterLog->opened.size(), 2u);
    EXPECT_NE(page.bookPlayer(), nullptr);
    // Shown again without a refresh: the players stay.
    page.Show(SW_HIDE);
    page.Show(SW_SHOW);
    // A timer started after the page's and longer than any it starts (10 ms on showing, 500 ms
    // at most): the page's own fire first, so a check they would make has been made.
    bool later = false;
    QTimer::singleShot(1000, [&] { later = true; });
    ASSERT_TRUE(PumpUntil([&] { return later; }));
    EXPECT_EQ(page.checks, checks + 1);
    page.WaitIdle();
}

// The page shows the samples of the products it is shown with: shown again after the book was
// chosen anew, the new book's sample; shown again as it was, the same.
TEST_F(XSellTest, ShownAgainWithAnotherBookThePageShowsItsSample)
{
    MakeOrder();
    const auto sampleOfColour = [&](const char *name, Qt::GlobalColor colour) {
        QImage picture(60, 60, QImage::Format_RGB32);
        picture.fill(colour);
        EXPECT_TRUE(picture.save(QString::fromStdString(dir.file(name).string())));
        return dir.file(name).string();
    };
    const auto bookWithSample = [&](const std::string &sample) {
        return Product("<BuildRequirements sku=\"QOR-11-0001\" copies=\"1\">"
                       "<ImageRequirements id=\"COLLATERAL_SAMPLE\" foregroundImage=\"" +
                       sample + "\"/></BuildRequirements>");
    };
    book = bookWithSample(sampleOfColour("red.png", Qt::red));
    auto blueBook = bookWithSample(sampleOfColour("blue.png", Qt::blue));
    TestXSellPage page;
    Open(page, false, Products());
    const auto bookSampleColour = [&] {
        return page.Snapshot().image().pixel(694, 252) & 0xFFFFFFu;
    };
    EXPECT_EQ(bookSampleColour(), 0xFF0000u);

    page.Show(SW_HIDE);
    page.Show(SW_SHOW);
    EXPECT_EQ(bookSampleColour(), 0xFF0000u);

    page.Show(SW_HIDE);
    page.products = {movie.get(), blueBook.get(), poster.get()};
    page.Show(SW_SHOW);
    EXPECT_EQ(bookSampleColour(), 0x0000FFu);
    page.WaitIdle();
}

TEST_F(XSellTest, WaitingForThePagesDeletesThePlayersWhichComeBackWithThePage)
{
    MakeOrder();
    TestXSellPage page;
    Open(page, true, Products());
    page.OnPreviewTimer();
    ASSERT_NE(page.posterPlayer(), nullptr);

    // On to the payment: the order's packing waits for every page before it takes the photos.
    // The poster was not rendered yet.
    page.Show(SW_HIDE);
    page.WaitIdle();
    EXPECT_EQ(page.posterPlayer(), nullptr);
    EXPECT_EQ(page.bookPlayer(), nullptr);
    EXPECT_EQ(page.waiting(), nullptr);
    // The poster's notice still on its way starts no book.
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    EXPECT_TRUE(page.bookLog->opened.empty());
    EXPECT_FALSE(Offered(page.posterPreviewButton()));

    // Back on the page: the previews are made again.
    page.Show(SW_SHOW);
    ASSERT_TRUE(WaitFor([&] { return page.posterPlayer() != nullptr; }));
    EXPECT_EQ(page.posterLog->opened.size(), 2u);
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    EXPECT_EQ(page.bookLog->opened.size(), 1u);
    // The book renders page after page on its own: it goes too, and its buttons with it.
    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_BOOK_PAGE_DONE, 0);
    page.Show(SW_HIDE);
    page.WaitIdle();
    EXPECT_EQ(page.posterPlayer(), nullptr);
    EXPECT_EQ(page.bookPlayer(), nullptr);
    page.Show(SW_SHOW);
    EXPECT_FALSE(Offered(page.bookPreviewButton()));
    ASSERT_TRUE(WaitFor([&] { return page.posterPlayer() != nullptr; }));
    EXPECT_EQ(page.posterLog->opened.size(), 3u);
}

// Counting the book's pages reads the style folders and the storyboard, seconds on a busy
// machine: the page is made and shown while the count is still held, and the number follows.
TEST_F(XSellTest, TheBooksPagesAreCountedBesideTheWindow)
{
    MakeOrder();
    TestXSellPage page;
    std::promise<void> release;
    page.count->gate = release.get_future().share();
    Open(page, false, Products());
    // Here the count is still held: the page did not wait for it.
    EXPECT_NE(page.bookPages().GetText().find(L"24"), 0u);
    EXPECT_EQ(page.dvdCopies().GetLBText(page.dvdCopies().GetCurSel()), L"4");
    EXPECT_TRUE(page.dvdCopyPrice().IsWindowVisible());
    release.set_value();
    ASSERT_TRUE(WaitFor([&] { return page.bookPages().GetText().find(L"24") == 0; }))
        << ToUtf8(page.bookPages().GetText());
    EXPECT_FALSE(page.count->heldTooLong) << "the page waited for the count";
    EXPECT_NE(page.count->thread, std::this_thread::get_id());
    EXPECT_EQ(page.bookPageCount(), 24);
}

// The poster's popup is made before the person chooses; opened afterwards, it shows the page
// behind it with the copies chosen meanwhile (2 DVDs, 1 book, 1 poster), as the person left it.
TEST_F(XSellTest, ThePosterPreviewShowsThePageWithTheChosenCopies)
{
    MakeOrder();
    TestXSellPage page;
    page.realPoster = true;
    Open(page, true, Products());
    page.OnPreviewTimer();
    DlgPosterPlayer *player = page.posterPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->isAlive()) << "the poster's popup was not made";

    ComboBox *combos[] = {&page.dvdCopies(), &page.bookCopies(), &page.posterCopies()};
    std::vector<Bitmap> before;
    for (ComboBox *combo : combos)
        before.push_back(combo->Snapshot());
    // The choices with the keys: the DVDs from 4 down to 2, one book, one poster.
    const std::pair<ComboBox *, std::vector<Qt::Key>> choices[] = {
        {&page.dvdCopies(), {Qt::Key_Up, Qt::Key_Up}},
        {&page.bookCopies(), {Qt::Key_Down}},
        {&page.posterCopies(), {Qt::Key_Down}}};
    for (const auto &[combo, keys] : choices) {
        combo->SetFocus();
        for (Qt::Key key : keys)
            QTest::keyClick(combo->widget(), key);
        PumpPendingMessages();
    }
    ASSERT_EQ(Attr(movie.get(), tok::copies), L"2");
    ASSERT_EQ(Attr(book.get(), tok::copies), L"1");
    ASSERT_EQ(Attr(poster.get(), tok::copies), L"1");

    SendMessage(page.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    ASSERT_TRUE(Offered(page.posterPreviewButton()));
    QTest::mouseClick(page.posterPreviewButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(WaitFor([&] { return player->IsWindowVisible(); }));
    SaveShot(main, "cross-sell-poster-preview");

    // Behind the popup, each list shows what was chosen: the page as it is now, dimmed.
    const Bitmap &behind = player->background();
    ASSERT_FALSE(behind.IsNull());
    const Point pageOrigin = page.ClientToScreen({0, 0});
    for (size_t i = 0; i < 3; ++i) {
        const Bitmap now = combos[i]->Snapshot();
        const Point at = combos[i]->ClientToScreen({0, 0});
        const int left = at.x - pageOrigin.x, top = at.y - pageOrigin.y;
        int changed = 0, unlike = 0;
        // Inside the list's rounded frame (its corners show what lies under it).
        for (int y = 3; y < now.height() - 3; ++y) {
            for (int x = 3; x < now.width() - 3; ++x) {
                changed += now.pixel(x, y) != before[i].pixel(x, y) ? 1 : 0;
                const ARGB shown = behind.pixel(left + x, top + y), own = now.pixel(x, y);
                for (int shift : {0, 8, 16}) {
                    const int dimmed = int((own >> shift) & 0xFF) * 128 / 255;
                    unlike += std::abs(int((shown >> shift) & 0xFF) - dimmed) > 3 ? 1 : 0;
                }
            }
        }
        EXPECT_GT(changed, 0) << "list " << i << " looks as before the choice";
        EXPECT_EQ(unlike, 0) << "list " << i << " behind the poster is not the one chosen";
    }
    player->ShowPreview(false);
}


// The lists show the copies the products hold: those the person chose before (a project reloaded
// after the program was killed on the payment page) when the page is made, and the products' own
// again whenever the page shows (a reload or another style changed them meanwhile).
TEST_F(XSellTest, TheListsShowTheCopiesChosenBefore)
{
    MakeOrder();
    movie->GetAttribute(int(tok::copies), true)->SetValue(L"2");
    book->GetAttribute(int(tok::copies), true)->SetValue(L"1");
    poster->GetAttribute(int(tok::copies), true)->SetValue(L"3");
    TestXSellPage page;
    Open(page, false, Products());
    auto shown = [](ComboBox &list) { return list.GetLBText(list.GetCurSel()); };
    EXPECT_EQ(shown(page.dvdCopies()), L"2");
    EXPECT_EQ(shown(page.bookCopies()), L"1");
    EXPECT_EQ(shown(page.posterCopies()), L"3");
    // Shown, nothing is changed: what the lists show is what is ordered.
    EXPECT_EQ(Attr(movie.get(), tok::copies), L"2");
    EXPECT_EQ(Attr(book.get(), tok::copies), L"1");
    EXPECT_EQ(Attr(poster.get(), tok::copies), L"3");
    SaveShot(main, "cross-sell-reloaded-copies");

    // Left, and the products changed meanwhile: shown again, the lists follow. Counts the lists
    // do not offer show as the nearest they do.
    page.Show(SW_HIDE);
    movie->GetAttribute(int(tok::copies), true)->SetValue(L"12");
    book->DeleteAttribute(book->GetAttribute(int(tok::copies)));
    poster->GetAttribute(int(tok::copies), true)->SetValue(L"-4");
    page.Show(SW_SHOW);
    PumpPendingMessages();
    EXPECT_EQ(shown(page.dvdCopies()), L"10");
    EXPECT_EQ(shown(page.bookCopies()), L"0");
    EXPECT_EQ(shown(page.posterCopies()), L"0");
}

ZENOLO_BROWSER_TEST_MAIN()
