// The preview players: the page-flip viewer's files, collision pages, the scene buttons, the
// download percentage, the poster and book notices, the movie player's download panel, and (on
// the demo style) the movie playing with the user's photos.

#include "tests/toolkit/ToolkitFixture.h"
#include "tests/support/BrowserTestMain.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/app/Settings.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORElement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/ui/Timer.h"
#include "render/CHardwareCap.h"
#include "render/RenderClasses.h"
#include "render/preview/CPreviewEngine.h"
#include "toolkit/CDocumentViewer.h"
#include "toolkit/CExplorer.h"
#include "wizard/DlgPreviewPlayer.h"
#include "wizard/session/CProductionSession.h"
#include "tests/support/SystemInput.h"
#include "tests/support/Wait.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace zenolo;
using namespace zenolo::test;

// A page's load and a script's result are waited for as long as any other event of the tests.
constexpr int kPageWaitMs = int(std::chrono::milliseconds(kGiveUp).count());

namespace {

class Recorder : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_RENDER_PROGRESS || msg == WM_DIRECTX_DOWNLOADED)
            received.push_back({msg, wParam});
        return Window::OnMessage(msg, wParam, lParam);
    }
    std::vector<std::pair<UINT, WPARAM>> received;
};

class PlayerTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        page.CreateEx(0, L"page", WS_CHILD | WS_VISIBLE, Rect{0, 0, 1000, 698},
                      MainWindow().handle(), 0);
    }
    void TearDown() override
    {
        page.DestroyWindow();
        ToolkitFixture::TearDown();
    }
    std::wstring WorkRoot() const { return Work(); }
    Recorder page;
};

} // namespace

TEST_F(PlayerTest, FlipBookConfigNamesEveryPageInPreview)
{
    const std::string text = DlgBookPlayer::FlipBookConfig(L"QOR", 3);
    EXPECT_EQ(text.rfind("<FlippingBook>\n    <width>955</width>\n", 0), 0u);
    EXPECT_NE(text.find("        <page>../QOR/Preview/pg01.jpg</page>\n"), std::string::npos);
    EXPECT_NE(text.find("        <page>../QOR/Preview/pg03.jpg</page>\n    </pages>\n</FlippingBook>\n"),
              std::string::npos);
    EXPECT_EQ(text.find("pg04"), std::string::npos);
    EXPECT_EQ(text.find("/preview/"), std::string::npos);
    // A storyboard without chapter marks: no page entries.
    EXPECT_EQ(DlgBookPlayer::FlipBookConfig(L"QOR", 0).find("<page>"), std::string::npos);
}

TEST_F(PlayerTest, PrepareFlipBookCopiesTheViewerAndLaysPlaceholders)
{
    const std::wstring media = ExpandPath(L"//qor_localserver/QORMediaServer");
    const std::wstring prefix = DlgBookPlayer::Prefix();
    const std::wstring source = media + L"\\" + prefix;
    const std::wstring work = ExpandPath(L"//qor_localclient/Temp");
    // The demo's own viewer folder serves; a run must not write there, only read.
    ASSERT_TRUE(IsFolder(source)) << ToUtf8(source);
    DlgBookPlayer book;
    book.SetPageCount(3);
    book.PrepareFlipBook();
    const std::wstring viewer = WithoutTrailingSeparator(work) + L"\\" + prefix;
    EXPECT_TRUE(IsFile(viewer + L"\\config.xml"));
    EXPECT_TRUE(IsFile(viewer + L"\\PhotoBookPreview.html"));
    const std::wstring pages = WithoutTrailingSeparator(work) + L"\\" + GetBranding() + L"\\Preview";
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(IsFile(pages + Format(L"\\pg%02d.jpg", n))) << n;
    EXPECT_FALSE(IsFile(pages + L"\\pg04.jpg"));

    // A page that could not be written under its name replaces the placeholder there.
    std::string placeholder;
    ASSERT_TRUE(ReadFileBytes(pages + L"\\pg02.jpg", placeholder));
    ASSERT_TRUE(WriteFileBytes(pages + L"\\collision_pg02.jpg", "rendered page two"));
    ASSERT_TRUE(WriteFileBytes(pages + L"\\collision_pg05.jpg", "rendered page five"));
    book.MoveCollisionPages();
    std::string two, five;
    ASSERT_TRUE(ReadFileBytes(pages + L"\\pg02.jpg", two));
    ASSERT_TRUE(ReadFileBytes(pages + L"\\pg05.jpg", five));
    EXPECT_EQ(two, "rendered page two");
    EXPECT_EQ(five, "rendered page five");
    EXPECT_FALSE(IsFile(pages + L"\\collision_pg02.jpg"));
    EXPECT_FALSE(IsFile(pages + L"\\collision_pg05.jpg"));
}

TEST_F(PlayerTest, DownloadPercentIsComputedIn64Bits)
{
    EXPECT_EQ(DlgDvdPlayer::DownloadPercent(0, 10), 0);
    EXPECT_EQ(DlgDvdPlayer::DownloadPercent(200, 50), 25);
    // 30 MB and 3 GB: the product received x 100 passes 32 bits.
    EXPECT_EQ(DlgDvdPlayer::DownloadPercent(30'000'000, 29'999'999), 99);
    EXPECT_EQ(DlgDvdPlayer::DownloadPercent(3'000'000'000ull, 1'500'000'000ull), 50);
}

TEST_F(PlayerTest, MissingFeaturesGiveTheDownloadPanelThatRunsNothing)
{
    CHardwareCap::Probes probes;
    probes.runtime = [](int *, int *, std::wstring *) { return false; };
    probes.initializeEngine = [](CRenderEngine &, WindowHandle) { return HRESULT(E_FAIL); };
    probes.shaderModel = [](CRenderEngine &, int *major, int *minor) { *major = *minor = 0; };
    probes.demuxer = [](const char *) { return true; };
    probes.decoder = [](const char *) { return true; };
    CHardwareCap check(probes);
    check.Check(page.handle());
    ASSERT_TRUE(check.GetFlags() & 0x1);
    DlgDvdPlayer player;
    ASSERT_TRUE(player.OpenPreview(MainWindow().handle(), page.handle(), L"QOR-10-0001",
                                   L"PREVIEW_PANEL_DISABLED", &check));
    EXPECT_EQ(player.engine(), nullptr);
    EXPECT_TRUE(player.HasMissingFeatures());
    ASSERT_TRUE(player.downloadNowButton().isAlive());
    player.OnDownloadNow();
    PumpPendingMessages();
    ASSERT_EQ(page.received.size(), 1u);
    EXPECT_EQ(page.received[0].first, WM_DIRECTX_DOWNLOADED);
    // Nothing was installed: the panel is offered again.
    EXPECT_TRUE(player.downloadNowButton().IsWindowVisible() ||
                !player.IsWindowVisible());
    EXPECT_FALSE(player.progressBar().IsWindowVisible());
}

TEST_F(PlayerTest, LearnMoreOpensTheSystemRequirementsOfTheInstallation)
{
    CHardwareCap::Probes probes;
    probes.runtime = [](int *, int *, std::wstring *) { return false; };
    probes.initializeEngine = [](CRenderEngine &, WindowHandle) { return HRESULT(E_FAIL); };
    probes.shaderModel = [](CRenderEngine &, int *major, int *minor) { *major = *minor = 0; };
    probes.demuxer = [](const char *) { return true; };
    probes.decoder = [](const char *) { return true; };
    CHardwareCap check(probes);
    check.Check(page.handle());
    DlgDvdPlayer player;
    ASSERT_TRUE(player.OpenPreview(MainWindow().handle(), page.handle(), L"QOR-10-0001",
                                   L"PREVIEW_PANEL_DISABLED", &check));
    // Without the record the key names nothing: no viewer.
    player.OnLearnMore();
    EXPECT_EQ(player.documentViewer(), nullptr);

    // The demo installation's server records, as the installer lays them in the server root.
    XmlDocument servers;
    ASSERT_TRUE(servers.Open(demo + L"\\Bin\\Install.ZNX_en_US\\Server.xml",
                             XmlReadOptions::Outside()));
    ASSERT_TRUE(servers.Read());
    CreateMediaServers(servers.GetRoot());
    player.OnLearnMore();
    CDocumentViewer *viewer = player.documentViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->embed(), nullptr);
    CExplorer &browser = viewer->embed()->explorer();
    ASSERT_TRUE(browser.WaitForLoad(kPageWaitMs));
    EXPECT_EQ(browser.GetTitle(), L"System Requirements");
    // The document itself, not a folder listing.
    EXPECT_NE(browser.RunScript(L"document.body.innerText", kPageWaitMs).find(L"OpenGL ES"),
              std::wstring::npos);
    player.OnClose();
}

TEST_F(PlayerTest, SceneButtonsCloseUpForMoreThanNineChapters)
{
    DlgDvdPlayer player;
    // The full player, without an engine start (no style of that name).
    ASSERT_TRUE(player.OpenPreview(MainWindow().handle(), page.handle(), L"NO-SUCH-STYLE",
                                   L"PREVIEW_PANEL", nullptr));
    player.LayoutSceneButtons(12);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(player.sceneButton(n).bounds().left, 25 + 41 * n) << n;
        EXPECT_EQ(player.sceneButton(n).bounds().Width(), 43);
    }
    player.ShowPreview(false);
    player.LayoutSceneButtons(9);
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ(player.sceneButton(n).bounds().left, 25 + 46 * n) << n;
    player.ShowOverOwner();
    PumpPendingMessages();
    int shown = 0;
    for (int n = 0; n < 10; ++n)
        shown += player.sceneButton(n).IsWindowVisible() ? 1 : 0;
    EXPECT_EQ(shown, 9);
    player.Close(true);
}

TEST_F(PlayerTest, PosterNoticeIsTakenOnceAndForwarded)
{
    const std::wstring poster = WithoutTrailingSeparator(ExpandPath(L"//qor_localclient/Temp")) +
                                L"\\Render\\Poster.jpg";
    DlgPosterPlayer player;
    player.SetNotifyOwner(page.handle());
    ASSERT_TRUE(player.OpenPreview(MainWindow().handle(), page.handle(), L"", L"PREVIEW_PANEL",
                                   nullptr));
    // The render start is not wanted here: only the notices are.
    KillTimer(player.handle(), 1);
    // Before the poster file exists nothing is taken.
    SendMessage(player.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    EXPECT_FALSE(player.HasPoster());
    auto image = Image::Create(300, 400, PixelFormat::Bgr24);
    CreateFolders(GetParentFolder(poster));
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(image.get(), poster), 0);
    SendMessage(player.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    EXPECT_TRUE(player.HasPoster());
    SendMessage(player.handle(), WM_RENDER_PROGRESS, RENDER_PROGRESS_POSTER_DONE, 0);
    PumpPendingMessages();
    size_t forwarded = 0;
    for (const auto &[msg, w] : page.received)
        forwarded += msg == WM_RENDER_PROGRESS && w == RENDER_PROGRESS_POSTER_DONE ? 1 : 0;
    EXPECT_EQ(forwarded, 1u);
}

namespace {

// The demo style made current, with generated photos in the first zones.
class DemoPlayerTest : public PlayerTest
{
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        SetSetting(Setting::InstallFolder, demo + L"\\Bin");
        // The style element classes, as the program registers them at start.
        QORElement::ClassInitialize();
        ASSERT_NE(InitializeRenderClasses(), nullptr);
        session = std::make_unique<CProductionSession>();
        ASSERT_NE(session->selectedOption, nullptr);
        const XmlAttribute *label = session->selectedOption->GetAttribute(tok::label);
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(session->SelectProductOption(label->GetValue()));
    }
    void TearDown() override
    {
        session.reset();
        TerminateRenderClasses();
        QORElement::ClassTerminate();
        PlayerTest::TearDown();
    }
    // Photos into the first count photo requirements of a product.
    void FillPhotos(QORBuildRequirements *product, int count)
    {
        XmlElement *photos = product->Find(L"PRODUCTION_PHOTOS", tok::id);
        ASSERT_NE(photos, nullptr);
        int n = 0;
        for (const auto &req : photos->GetChildren()) {
            if (n == count)
                break;
            const std::wstring path = dir.systemPath() + Format(L"\\photo%02d.jpg", n);
            auto image = Image::Create(640, 480, PixelFormat::Bgr24);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    image->setPixel(x, y, 0xFF000000u | unsigned((x * 255 / 640) << ((n % 3) * 8)) |
                                              unsigned(y * 200 / 480 << (((n + 1) % 3) * 8)));
            ASSERT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
            req->GetAttribute(tok::value, true)->SetValue(path);
            req->GetAttribute(tok::defaultValue, true)->SetValue(path);
            ++n;
        }
    }
    bool WaitFor(const std::function<bool()> &done,
                 std::chrono::milliseconds bound = test::kGiveUp)
    {
        return test::PumpUntil(done, bound);
    }
    void Shot(const char *name)
    {
        const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR");
        if (!folder)
            return;
        Bitmap shot = MainWindow().Snapshot();
        if (!shot.IsNull())
            shot.image().save(QString::fromStdString(std::string(folder) + "/" + name));
    }
    // The share of a rendered picture's pixels that a predicate picks (0 when it cannot be read).
    static double Share(const std::wstring &file, const std::function<bool(int, int, int)> &pick)
    {
        std::unique_ptr<Image> image = DecodeImageFile(ResolveNativePath(file));
        if (!image || image->width() <= 0 || image->height() <= 0)
            return 0;
        size_t picked = 0, all = 0;
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x, ++all) {
                const uint32_t c = image->pixel(x, y);
                picked += pick(int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff)) ? 1 : 0;
            }
        return double(picked) / double(all);
    }
    std::unique_ptr<CProductionSession> session;
};

} // namespace

// The movie (its first seconds) and the poster over the demo style; with ZENOLO_SCREENSHOT_DIR
// set, screenshots of them are kept there to look at.
TEST_F(DemoPlayerTest, TheMoviePlaysTheDemoStyleWithThePhotos)
{
    FillPhotos(session->mainProduct.get(), 10);
    DlgDvdPlayer player;
    player.SetNotifyOwner(page.handle());
    ASSERT_TRUE(player.OpenPreview(MainWindow().handle(), page.handle(), L"QOR-10-0001",
                                   L"PREVIEW_PANEL", nullptr));
    ASSERT_NE(player.engine(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return player.IsLoaded(); }));
    auto request = session->mainProduct->CreateBuildRequest(0);
    ASSERT_NE(request, nullptr);
    if (!std::getenv("ZENOLO_NO_REQUEST"))
        player.RestartPreview(request.get());
    request.reset();
    player.ShowPreview(true);
    EXPECT_TRUE(player.IsWindowVisible());
    EXPECT_TRUE(player.pauseButton().IsWindowVisible());
    ASSERT_TRUE(WaitFor([&] { return player.previewControl().paintedFrames() > 0; }));
    // Only the pixels are kept: a frame held here would stay in flight, and with the one the
    // window shows the engine's hand-off would be full and drop every later frame.
    std::vector<uint32_t> first;
    if (auto frame = player.previewControl().frame())
        first = frame->pixels;
    ASSERT_FALSE(first.empty());
    // The picture changes as the movie plays (the title fades, the photos come in).
    EXPECT_TRUE(WaitFor([&] {
        auto now = player.previewControl().frame();
        return now && now->pixels != first && player.engine()->GetCurrentTime() > 6000;
    }));
    Shot("movie-preview.png");
    int chapters = 0, started = 0;
    player.engine()->GetChapterPosition(&chapters, &started);
    EXPECT_GT(chapters, 0);
    EXPECT_TRUE(player.sceneButton(0).IsWindowVisible());
    // Pause and play again.
    player.OnPause();
    EXPECT_TRUE(player.playButton().IsWindowVisible());
    player.OnPlay();
    EXPECT_TRUE(player.pauseButton().IsWindowVisible());
    player.OnClose();
    EXPECT_FALSE(player.IsWindowVisible());
}

namespace {

bool HoldsItem(const XmlElement &request, std::wstring_view refId)
{
    for (const auto &child : request.GetChildren())
        if (const XmlAttribute *id = child->GetAttribute(tok::refId); id && id->GetValue() == refId)
            return true;
    return false;
}

// A book player that looks at its request when the window hears that the book is loaded.
class WatchedBookPlayer : public DlgBookPlayer
{
public:
    const XmlElement *request = nullptr;
    int loadedNotices = 0;
    bool filledWhenLoaded = false;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_RENDER_LOADED && request && loadedNotices++ == 0)
            filledWhenLoaded = HoldsItem(*request, L"PRESENTATION_TITLE");
        return DlgBookPlayer::OnMessage(msg, wParam, lParam);
    }
};

} // namespace

// The book's pages made from the person's photos. The request is dropped into the storyboard on
// the engine's loader, beside the window: when the window hears that the book is loaded, the
// request was filled already (its title placeholder added), so the window's thread reads no photo.
TEST_F(DemoPlayerTest, TheBookRendersItsPagesAndShowsThemInTheViewer)
{
    FillPhotos(session->secondProduct.get(), 10);
    WatchedBookPlayer player;
    player.SetNotifyOwner(page.handle());
    std::unique_ptr<QORBuildRequest> request = session->secondProduct->CreateBuildRequest(0);
    // Without its title: the filling adds the placeholder.
    std::vector<XmlElement *> titles;
    for (const auto &child : request->GetChildren())
        if (const XmlAttribute *id = child->GetAttribute(tok::refId);
            id && id->GetValue() == L"PRESENTATION_TITLE")
            titles.push_back(child.get());
    for (XmlElement *title : titles)
        request->RemoveChild(title);
    ASSERT_FALSE(HoldsItem(*request, L"PRESENTATION_TITLE"));
    player.request = request.get();
    player.SetRequest(std::move(request));
    ASSERT_TRUE(player.OpenPreview(MainWindow().handle(), page.handle(), L"QOR-11-0001",
                                   L"BOOK_PREVIEW_PANEL", nullptr));
    EXPECT_GT(player.pageCount(), 0);
    auto done = [&] {
        size_t pages = 0;
        for (const auto &[msg, w] : page.received)
            pages += msg == WM_RENDER_PROGRESS && w == RENDER_PROGRESS_BOOK_PAGE_DONE ? 1 : 0;
        return pages >= size_t(player.pageCount());
    };
    EXPECT_TRUE(WaitFor(done));
    EXPECT_EQ(player.loadedNotices, 1);
    EXPECT_TRUE(player.filledWhenLoaded) << "the window's thread filled the book";
    player.ShowPreview(true);
    // The viewer loads the rendered pages from the prepared folder and shows the first spread.
    ASSERT_NE(player.browser(), nullptr);
    CExplorer &viewer = player.browser()->explorer();
    const std::wstring expected = Format(L"Pages 1-2 of %d", player.pageCount());
    std::wstring where;
    EXPECT_TRUE(WaitFor([&] {
        where = viewer.RunScript(L"document.getElementById('where').textContent", 2000);
        return where == expected;
    })) << ToUtf8(where);
    const std::wstring left =
        viewer.RunScript(L"document.getElementById('left').style.backgroundImage", kPageWaitMs);
    EXPECT_NE(left.find(L"/" + GetBranding() + L"/Preview/pg01.jpg"), std::wstring::npos)
        << ToUtf8(left);
    WaitFor([] { return false; }, std::chrono::milliseconds(500));
    Shot("book-preview.png");
    const std::wstring pages = WithoutTrailingSeparator(ExpandPath(L"//qor_localclient/Temp")) +
                               L"\\" + GetBranding() + L"\\Preview\\";
    // The first photo (red 0, blue growing to the right, green growing downwards) is the first
    // picture of page 2, its middle filling the portrait frame (the sides cut, not squeezed in):
    // its blue top right, its green lower left and the blue-green lower right are there, in the
    // photo's own colours.
    const std::wstring second = pages + L"pg02.jpg";
    EXPECT_GT(Share(second, [](int r, int g, int b) { return r < 40 && b > 150 && g < 60; }), 0.005)
        << "no blue corner of the first photo on page 2";
    EXPECT_GT(Share(second, [](int r, int g, int b) { return r < 40 && g > 120 && b < 100; }),
              0.005)
        << "no green corner of the first photo on page 2";
    EXPECT_GT(Share(second, [](int r, int g, int b) { return r < 40 && g > 100 && b > 150; }),
              0.005)
        << "no blue-green corner of the first photo on page 2";
    // Every page is the style's, drawn: none is black (a page that failed to render is).
    for (int n = 1; n <= player.pageCount(); ++n)
        EXPECT_GT(Share(pages + Format(L"pg%02d.jpg", n),
                        [](int r, int g, int b) { return r + g + b > 45; }),
                  0.5)
            << "page " << n << " is black";
    SendMessage(player.handle(), WM_COMMAND, 8272, 0);
}

// A book that holds as many photos as the style takes (40), opened at once (the cross-sell page
// offers it as soon as its first page is rendered): the viewer shows every page rendered with
// its photos, the last ones included, none left as the placeholder it showed while the page was
// being rendered. Esc closes the viewer, whether the window is shown at its own size or scaled to
// a smaller screen, wherever the focus is (the viewer's page takes it).
TEST_F(DemoPlayerTest, AFullBookOpenedAtOnceShowsEveryPhotoAndEscClosesIt)
{
    // The book is made of the movie's photos, as the cross-sell page asks for it.
    XmlElement *photos = session->mainProduct->Find(L"PRODUCTION_PHOTOS", tok::id);
    ASSERT_NE(photos, nullptr);
    const int photoCount = int(photos->GetChildren().size());
    ASSERT_EQ(photoCount, 40);
    FillPhotos(session->mainProduct.get(), photoCount);
    const std::wstring placeholderFile = ExpandPath(L"//qor_localserver/QORMediaServer") + L"\\" +
                                         CProductionSession::GetMediaPrefix() +
                                         L"\\Preview\\Rendering.jpg";
    std::unique_ptr<Image> placeholder = DecodeImageFile(ResolveNativePath(placeholderFile));
    ASSERT_NE(placeholder, nullptr);
    const std::wstring pages = WithoutTrailingSeparator(ExpandPath(L"//qor_localclient/Temp")) +
                               L"\\" + GetBranding() + L"\\Preview\\";
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "window shown scaled" : "window at its own size");
        if (scaled)
            ASSERT_TRUE(MainWindow().ShowScaled(720.0 / 768.0));
        page.received.clear();
        DlgBookPlayer player;
        player.SetNotifyOwner(page.handle());
        std::unique_ptr<QORBuildRequest> request = session->mainProduct->CreateBuildRequest(0);
        request->GetAttribute(tok::refSku, true)->SetValue(L"QOR-11-0001");
        player.SetRequest(std::move(request));
        ASSERT_TRUE(player.OpenPreview(MainWindow().handle(), page.handle(), L"QOR-11-0001",
                                       L"BOOK_PREVIEW_PANEL", nullptr));
        // The cover, a page for each two photos and the back.
        ASSERT_EQ(player.pageCount(), 1 + photoCount / 2 + 1);
        player.ShowPreview(true);
        ASSERT_NE(player.browser(), nullptr);
        auto rendered = [&] {
            size_t count = 0;
            for (const auto &[msg, w] : page.received)
                count += msg == WM_RENDER_PROGRESS && w == RENDER_PROGRESS_BOOK_PAGE_DONE ? 1 : 0;
            return count;
        };
        EXPECT_TRUE(WaitFor([&] { return rendered() >= size_t(player.pageCount()); }));
        // The last photo (its colours as the first one's: red 0, blue growing to the right,
        // green growing downwards) is on the last page of photos.
        const std::wstring last = pages + Format(L"pg%02d.jpg", player.pageCount() - 1);
        EXPECT_GT(Share(last, [](int r, int g, int b) { return r < 40 && b > 150 && g < 60; }),
                  0.005)
            << "no blue corner of the last photo on its page";
        // What the viewer shows of each page: the size of the picture it holds for it (asked for
        // again by its address, the browser gives what it holds).
        CExplorer &viewer = player.browser()->explorer();
        const std::wstring placeholderSize =
            Format(L"%dx%d", placeholder->width(), placeholder->height());
        std::wstring sizes;
        EXPECT_TRUE(WaitFor([&] {
            if (viewer.RunScript(L"String(pages.length)", 2000) !=
                Format(L"%d", player.pageCount()))
                return false;
            viewer.RunScript(L"window.sizes = pages.map(() => '');"
                             L"pages.forEach((p, i) => { const im = new Image();"
                             L" im.onload = () => sizes[i] = im.naturalWidth + 'x' +"
                             L" im.naturalHeight; im.src = p; }); 'asked'",
                             2000);
            return WaitFor(
                [&] {
                    sizes = viewer.RunScript(L"sizes.every(s => s) ? sizes.join(' ') : ''", 2000);
                    return !sizes.empty();
                },
                       std::chrono::minutes(1)) &&
                   sizes.find(placeholderSize) == std::wstring::npos;
        })) << "the viewer shows placeholders: " << ToUtf8(sizes);
        WaitFor([] { return false; }, std::chrono::milliseconds(500));
        Shot(scaled ? "book-preview-720.png" : "book-preview-1024.png");
        // The person clicks into the viewer (it takes the focus), then presses Esc, as the
        // screen hands the key in (to whatever has the focus).
        ASSERT_NE(viewer.pageView(), nullptr);
        SystemClick(viewer.pageView(), QPoint(30, 30));
        // Without a window manager the window is not made active by the click: it is here.
        viewer.pageView()->window()->activateWindow();
        viewer.pageView()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(WaitFor([&] {
            QWidget *focus = QApplication::focusWidget();
            return focus && (focus == viewer.pageView() || viewer.pageView()->isAncestorOf(focus));
        })) << "the viewer did not take the focus";
        SystemKey(player.widget(), Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([&] { return !player.IsWindowVisible(); }))
            << "Esc did not close the book";
    }
}

TEST_F(DemoPlayerTest, ThePosterIsRenderedAndShownOnTheFace)
{
    FillPhotos(session->thirdProduct.get(), 10);
    DlgPosterPlayer player;
    player.SetNotifyOwner(page.handle());
    player.SetRequest(session->thirdProduct->CreateBuildRequest(0));
    ASSERT_TRUE(player.OpenPreview(MainWindow().handle(), page.handle(), L"QOR-13-0001",
                                   L"POSTER_PREVIEW_PANEL", nullptr));
    player.ShowPreview(true);
    ASSERT_TRUE(WaitFor([&] { return player.HasPoster(); }));
    // The owner page hears that the poster is shown.
    EXPECT_TRUE(WaitFor([&] {
        for (const auto &[msg, w] : page.received)
            if (msg == WM_RENDER_PROGRESS && w == RENDER_PROGRESS_POSTER_DONE)
                return true;
        return false;
    }));
    // The photos in the grid, in their own colours (no red, a blue and a green gradient), and
    // the rest of the poster drawn, not black.
    const std::wstring file =
        WithoutTrailingSeparator(ExpandPath(L"//qor_localclient/Temp")) + L"\\Render\\Poster.jpg";
    EXPECT_GT(Share(file, [](int r, int g, int b) { return r < 40 && (g > 100 || b > 150); }), 0.1)
        << "the poster shows no photo";
    EXPECT_GT(Share(file, [](int r, int g, int b) { return r + g + b > 45; }), 0.5)
        << "the poster is black";
    // Close preview stands whole inside the face's title band: clear of its edge and rounded
    // corner, above the poster; over and beside it the band's own colour.
    const Point at = player.closeButton().MapPointTo(player.face(), {0, 0});
    const Rect button = player.closeButton().GetClientRect().Offset(at.x, at.y);
    const Rect face = player.face().GetClientRect();
    EXPECT_GE(button.top, 4);
    EXPECT_LE(button.bottom, 30);
    EXPECT_LE(button.right, face.right - 10);
    const Bitmap look = player.face().Snapshot();
    for (const Point p :
         {Point{button.left + 20, button.top - 2}, Point{button.right + 2, button.top + 10}})
        EXPECT_TRUE(Near(look.pixel(p.x, p.y), 0xFF2BA7A0, 8))
            << p.x << "," << p.y << " " << std::hex << look.pixel(p.x, p.y);
    WaitFor([] { return false; }, std::chrono::milliseconds(500));
    Shot("poster-preview.png");
    SendMessage(player.handle(), WM_COMMAND, 8272, 0);
}

// No sound device is needed: the song plays into the silent sink.
ZENOLO_BROWSER_TEST_MAIN(setenv("ZENOLO_AUDIO_SINK", "silent", 0);)
