// The style step on a copy of the demo installation's styles: the single page makes the only
// option current and plays its sample on its first show only; the select page lists the options
// with the new-product glyph, changes the product when another row is chosen and nothing when
// the same row is, and asks for the update check for a product of 100 photos; the buttons and
// the sample's end.

#include "tests/wizard/WizardFixture.h"

#include "framework/app/Messages.h"
#include "model/QORBuildRequirements.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "tests/support/MediaClips.h"
#include "toolkit/SkinSupport.h"
#include "model/QORImageData.h"
#include "tests/e2e/PreparationHold.h"
#include "wizard/CRequirementsWnd.h"
#include "wizard/DlgAddPhotos.h"
#include "wizard/DlgSelectStyle.h"
#include "wizard/DlgSingleStyle.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QImage>
#include <QWindow>
#include <QPainter>
#include <QString>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

// The step after the style pages: a page that always lets the user pass.
class NextPage : public QORDialogWnd
{
public:
    bool Create(QORPageHost *host, int left, int top, int right, int bottom) override
    {
        return CreateFrame(host, Rect{left, top, right, bottom}, true, GetName(), GetId());
    }
    int GetId() const override { return kPageAddPhotos; }
    std::wstring GetName() const override { return L"DLG_ADD_PHOTOS"; }
    void Activate() override {}
    int Draw(DeviceContext &) override { return 1; }
};

std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::wstring Attr(const XmlElement *e, unsigned id)
{
    const XmlAttribute *a = e ? e->GetAttribute(int(id)) : nullptr;
    return a ? a->GetValue() : L"";
}

// The pixels a list row draws where the new-product glyph goes (right of its text) that are not
// the row's white.
int GlyphPixels(CQORComboBox &list, int index)
{
    QImage image(400, 18, QImage::Format_ARGB32);
    image.fill(0xFF808080);
    QPainter painter(&image);
    DeviceContext dc(&painter, list.handle(), Rect{0, 0, 400, 18});
    DrawItemStruct item;
    item.dc = &dc;
    item.rcItem = Rect{0, 0, 400, 18};
    item.itemID = index;
    item.itemData = list.GetItemData(index);
    list.DrawItem(item);
    painter.end();
    const Rect at = list.GlyphRect(Rect{0, 0, 400, 18}, list.GetLBText(index));
    int marked = 0;
    for (int y = std::max(0, at.top); y < std::min(18, at.bottom); ++y)
        for (int x = std::max(0, at.left); x < std::min(400, at.right); ++x)
            marked += image.pixel(x, y) != 0xFFFFFFFFu ? 1 : 0;
    return marked;
}

// Every file under a folder, by its path.
std::vector<std::string> ListFiles(const fs::path &folder)
{
    std::vector<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

class StylePageTest : public WizardFixture
{
protected:
    void SetUp() override
    {
        WizardFixture::SetUp();
        // The demo's styles, copied so that a second style and a sample clip can be added.
        const fs::path source = ModelSourceDir() / "demo" / "QORMediaServer";
        server = dir.path() / "Server";
        fs::create_directories(server);
        fs::copy(source, server / "QORMediaServer", fs::copy_options::recursive);
        ASSERT_TRUE(MakeColorClip(server / "QORMediaServer" / "QOR-10-0001" / "Media" /
                                      "Sample.mp4",
                                  "blue", 160, 120, 3, "-c:v mpeg4"));
        const fs::path movie = server / "QORMediaServer" / "QOR-10-0001" / "BuildRequirements.xml";
        std::string text = ReadText(movie);
        text = std::regex_replace(text, std::regex("sample=\"[^\"]*\""),
                                  "sample=\"Media\\Sample.mp4\" summary=\"A movie of the demo\"");
        WriteText(movie, text);
        // A second style whose movie takes 100 photos.
        const fs::path styles = server / "QORMediaServer";
        fs::create_directories(styles / "QOR-50-0002");
        WriteText(styles / "QOR-50-0002" / "BuildRequirements.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BuildRequirements "
                  "sku=\"QOR-50-0002\" label=\"Big\" tier=\"STYLE\"/>\n");
        WriteText(styles / "QOR-50-0002" / "BuildAssembly.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BuildAssembly sku=\"QOR-50-0002\">"
                  "<BuildRequest sku=\"QOR-10-0002\"/></BuildAssembly>\n");
        fs::copy(styles / "QOR-10-0001", styles / "QOR-10-0002", fs::copy_options::recursive);
        text = ReadText(styles / "QOR-10-0002" / "BuildRequirements.xml");
        text = std::regex_replace(text, std::regex("sku=\"QOR-10-0001\""), "sku=\"QOR-10-0002\"");
        text = std::regex_replace(text, std::regex("label=\"Photo movie\""),
                                  "label=\"Big photo movie\"");
        text = std::regex_replace(text, std::regex("maxOccurs=\"[0-9]+\""), "maxOccurs=\"100\"");
        WriteText(styles / "QOR-10-0002" / "BuildRequirements.xml", text);

        SetSetting(Setting::ServerRoot, W(server.string()));
        SetSetting(Setting::InstallFolder, demo + L"\\Bin");
        PageTable() = {
            {kPageSelectStyle, L"DLG_SELECT_STYLE", kMaskSelectStyle, &DlgSelectStyle::NewPage},
            {kPageSelectStyle, L"DLG_SINGLE_STYLE", kMaskSingleStyle, &DlgSingleStyle::NewPage},
            {kPageAddPhotos, L"DLG_ADD_PHOTOS", kMaskEveryMode, &MakePage<NextPage>},
        };
        QORAppControl::SetUpdateCheck([this](QORAppControl &, bool fromProductChange) {
            (fromProductChange ? productChangeChecks : startUpChecks)++;
        });
    }
    void TearDown() override
    {
        QORAppControl::SetUpdateCheck(nullptr);
        WizardFixture::TearDown();
    }

    // Options: label, style sku, new product.
    struct Option
    {
        const wchar_t *label, *refSku;
        bool isNew;
    };
    void UseMatrix(std::initializer_list<Option> options)
    {
        UseOptions({});
        for (const Option &o : options) {
            XmlElement *option = matrix->AddChild(L"ProductOption");
            option->AddAttribute(int(tok::refSku), o.refSku);
            option->AddAttribute(int(tok::label), o.label);
            if (o.isNew)
                option->SetFlags(kNewProductFlag);
        }
    }

    // The main window after its start-up, the style step shown.
    template<class Page>
    Page *Start(bool startUp = true)
    {
        QORAppControl &main = MakeMainWindow();
        if (!startUp)
            return nullptr;
        for (int i = 0; i < 5 && !main.currentPage(); ++i)
            PumpPendingMessages();
        return dynamic_cast<Page *>(main.currentPage());
    }

    std::wstring MainSku() const
    {
        return Attr(app->session()->mainProduct.get(), tok::sku);
    }

    fs::path server;
    int startUpChecks = 0;
    int productChangeChecks = 0;
};

TEST_F(StylePageTest, TheSinglePageMakesTheOnlyOptionCurrentAndPlaysItsSample)
{
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false}});
    DlgSingleStyle *page = Start<DlgSingleStyle>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(app->modeByte(), 0x19u);
    EXPECT_EQ(startUpChecks, 1);
    EXPECT_EQ(MainSku(), L"QOR-10-0001");
    EXPECT_EQ(CurrentProductFolder, L"QOR-10-0001");
    EXPECT_EQ(page->sample.title.GetText(), L"Photo movie");
    EXPECT_EQ(page->sample.summary.GetText(), L"A movie of the demo");
    ASSERT_TRUE(page->sample.player.mediaItem().has_value());
    EXPECT_NE(page->sample.player.mediaItem()->find(L"Sample.mp4"), std::wstring::npos);
    EXPECT_TRUE(page->sample.player.pictureItem().has_value());
    EXPECT_FALSE(page->overlayImage().IsNull()); // the collateral sample
    // Its first show starts the sample: the pause button shows.
    EXPECT_TRUE(page->sample.pause.IsWindowVisible());
    EXPECT_FALSE(page->sample.play.IsWindowVisible());
    EXPECT_TRUE(page->tab(0).IsMarked());
    test::PumpUntil([&] { return page->sample.player.GetPlayState() == 3; });
    EXPECT_EQ(page->sample.player.GetPlayState(), 3); // playing
}

// The keyboard alone, on the page of one style and on the page of several: Tab walks the page's
// controls and reaches Start; Space on Start starts (the next step shows). Real key events.
// (Enter moves the focus on, like Tab, on every page.)
TEST_F(StylePageTest, TabReachesStartAndSpaceOnItStarts)
{
    for (bool several : {false, true}) {
        SCOPED_TRACE(several ? "several styles" : "one style");
        if (several)
            UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
                       {L"Big photo movie", L"QOR-50-0002", false}});
        else
            UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false}});
        StylePage *page = Start<StylePage>();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(dynamic_cast<DlgSelectStyle *>(page) != nullptr, several);
        QApplication::setActiveWindow(app->widget());
        page->Activate();
        PumpPendingMessages();
        QWindow *window = app->widget()->windowHandle();
        ASSERT_NE(window, nullptr);
        std::set<WindowHandle> visited;
        for (int i = 0; i < 12 && Window::GetFocus() != page->start.handle(); ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            PumpPendingMessages();
            visited.insert(Window::GetFocus());
        }
        ASSERT_EQ(Window::GetFocus(), page->start.handle()) << "Tab did not reach Start";
        // The sample's buttons on the way (and the list of styles on the page of several).
        EXPECT_GE(visited.size(), several ? 3u : 2u);
        QTest::keyClick(window, Qt::Key_Space);
        PumpPendingMessages();
        ASSERT_NE(app->currentPage(), nullptr);
        EXPECT_EQ(app->currentPage()->GetId(), kPageAddPhotos) << "Space on Start did not start";
        app.reset();
    }
}

TEST_F(StylePageTest, TheSinglePageStartsTheSampleOnlyOnItsFirstShow)
{
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false}});
    DlgSingleStyle *page = Start<DlgSingleStyle>();
    ASSERT_NE(page, nullptr);
    // Paused by the user, away and back: the play button stays, the sample does not start.
    SendMessage(page->handle(), WM_COMMAND, kCmdPause, 0);
    EXPECT_TRUE(page->sample.play.IsWindowVisible());
    SendMessage(page->handle(), WM_COMMAND, kCmdStart, 0);
    EXPECT_EQ(app->currentPage()->GetId(), kPageAddPhotos);
    EXPECT_FALSE(page->tab(0).IsMarked());
    app->Back();
    ASSERT_EQ(app->currentPage(), page);
    EXPECT_TRUE(page->sample.play.IsWindowVisible());
    EXPECT_FALSE(page->sample.pause.IsWindowVisible());
    EXPECT_NE(page->sample.player.GetPlayState(), 3);
    EXPECT_TRUE(page->sample.player.mediaItem().has_value()); // loaded again
}

TEST_F(StylePageTest, TheButtonsAndTheSamplesEnd)
{
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false}});
    DlgSingleStyle *page = Start<DlgSingleStyle>();
    ASSERT_NE(page, nullptr);
    auto shows = [&](bool play) {
        return page->sample.play.IsWindowVisible() == play &&
               page->sample.pause.IsWindowVisible() == !play;
    };
    struct Step
    {
        UINT msg;
        WPARAM command;
        bool playShown;
    };
    const Step steps[] = {
        {WM_PLAYER_DONE, 0, true},        {WM_COMMAND, kCmdPlay, false},
        {WM_COMMAND, kCmdPause, true},    {WM_COMMAND, kCmdRewind, false},
        {WM_PLAYER_DONE, 0, true},        {WM_COMMAND, kCmdRewind, false},
    };
    for (const Step &step : steps) {
        SendMessage(page->handle(), step.msg, step.command, 0);
        EXPECT_TRUE(shows(step.playShown)) << std::hex << step.msg << " " << step.command;
    }
    EXPECT_EQ(page->sample.player.GetState(), 2);
}

// The demo's own sample ends in a fade to black. Once it has played to its end the play button
// shows, and until the person presses it the sample shows its still picture, not that last
// nearly black picture. With ZENOLO_SHOT_DIR set the page is saved as a picture to look at.
TEST_F(StylePageTest, TheSampleWaitingForPlayIsNotNearlyBlack)
{
    const fs::path media = fs::path("QORMediaServer") / "QOR-10-0001" / "Media" / "Sample.mp4";
    fs::copy_file(ModelSourceDir() / "demo" / media, server / media,
                  fs::copy_options::overwrite_existing);
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false}});
    DlgSingleStyle *page = Start<DlgSingleStyle>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(test::PumpUntil([&] { return page->sample.play.IsWindowVisible(); }));
    PumpPendingMessages();
    const Bitmap shot = page->sample.player.Snapshot();
    ASSERT_FALSE(shot.IsNull());
    double sum = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const ARGB c = shot.pixel(x, y);
            sum += 0.299 * ((c >> 16) & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * (c & 0xFF);
        }
    const double mean = sum / (double(shot.width()) * shot.height());
    EXPECT_GT(mean, 100.0) << "mean luminance of the sample waiting for Play";
    if (const char *folder = std::getenv("ZENOLO_SHOT_DIR"))
        EXPECT_TRUE(app->Snapshot().image().save(
            QString::fromStdString(std::string(folder) + "/style-sample-ended.png")));
}

TEST_F(StylePageTest, TheSelectPageListsTheOptionsWithTheNewProductGlyph)
{
    // A new product whose style is not installed here yet.
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
               {L"Big movie", L"QOR-50-0003", true}});
    DlgSelectStyle *page = Start<DlgSelectStyle>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(app->modeByte(), 0x1Au);
    CQORComboBox &list = page->productList;
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetLBText(0), L"Classic photo movie");
    EXPECT_EQ(list.GetLBText(1), L"Big movie");
    EXPECT_EQ(list.GetItemData(0), 0u);
    EXPECT_EQ(list.GetItemData(1), 1u);
    EXPECT_EQ(list.GetCurSel(), 0);
    EXPECT_EQ(list.MeasureItem(0), 18);
    EXPECT_FALSE(page->newProductImage.IsNull());
    ASSERT_FALSE(list.glyph().IsNull());
    EXPECT_EQ(MainSku(), L"QOR-10-0001");

    // The row of a new product shows the glyph right of its text; the other row does not.
    auto drawRow = [&](int index) {
        QImage image(400, 18, QImage::Format_ARGB32);
        image.fill(0xFF808080);
        QPainter painter(&image);
        DeviceContext dc(&painter, list.handle(), Rect{0, 0, 400, 18});
        DrawItemStruct item;
        item.dc = &dc;
        item.rcItem = Rect{0, 0, 400, 18};
        item.itemID = index;
        item.itemData = list.GetItemData(index);
        list.DrawItem(item);
        painter.end();
        return image;
    };
    const Rect glyphAt = list.GlyphRect(Rect{0, 0, 400, 18}, list.GetLBText(1));
    const QImage withGlyph = drawRow(1);
    const QImage withoutGlyph = drawRow(0);
    int marked = 0;
    for (int y = std::max(0, glyphAt.top); y < std::min(18, glyphAt.bottom); ++y)
        for (int x = glyphAt.left; x < glyphAt.right; ++x)
            marked += withGlyph.pixel(x, y) != 0xFFFFFFFFu;
    EXPECT_GT(marked, 0);
    const Rect noGlyphAt = list.GlyphRect(Rect{0, 0, 400, 18}, list.GetLBText(0));
    for (int x = noGlyphAt.left; x < noGlyphAt.right; ++x)
        EXPECT_EQ(withoutGlyph.pixel(x, 9), 0xFFFFFFFFu);
    EXPECT_EQ(withoutGlyph.pixel(399, 0), 0xFFFFFFFFu); // the row's background is white
}

TEST_F(StylePageTest, WithoutNewProductsNeitherGlyphNorImageShows)
{
    // Not new, or new to the configuration with its style installed already (an earlier run
    // downloaded it).
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged, installed" : "not flagged");
        UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
                   {L"Big movie", L"QOR-50-0002", flagged}});
        DlgSelectStyle *page = Start<DlgSelectStyle>();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->newProductImage.IsNull());
        for (int i = 0; i < page->productList.GetCount(); ++i)
            EXPECT_EQ(page->productList.GetItemData(i), 0u);
        app.reset();
        PumpPendingMessages();
    }
}

// A new product's style is downloaded and installed when it is chosen: from then on the list
// marks it no more, and the page's new-product picture goes with the last mark.
TEST_F(StylePageTest, ANewStyleOnceInstalledIsMarkedNoMore)
{
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
               {L"Big movie", L"QOR-50-0003", true}});
    const fs::path styles = server / "QORMediaServer";
    int downloads = 0;
    CProductionSession::SetStyleDownloader(
        [&](WindowHandle, const std::wstring &sku, const std::wstring &) {
            ++downloads;
            // What the download installs: the style, assembling the big movie.
            WriteText(styles / ToUtf8(sku) / "BuildRequirements.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BuildRequirements sku=\"" +
                          ToUtf8(sku) + "\" label=\"Big\" tier=\"STYLE\"/>\n");
            WriteText(styles / ToUtf8(sku) / "BuildAssembly.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BuildAssembly sku=\"" +
                          ToUtf8(sku) + "\"><BuildRequest sku=\"QOR-10-0002\"/></BuildAssembly>\n");
            return CProductionSession::DownloadResult::Installed;
        });
    struct Unhook
    {
        ~Unhook() { CProductionSession::SetStyleDownloader(nullptr); }
    } unhook;
    DlgSelectStyle *page = Start<DlgSelectStyle>();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->productList.GetItemData(1), 1u);
    ASSERT_FALSE(page->newProductImage.IsNull());
    ASSERT_GT(GlyphPixels(page->productList, 1), 0);
    page->productList.PickItem(1);
    PumpPendingMessages();
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(MainSku(), L"QOR-10-0002");
    EXPECT_EQ(page->productList.GetItemData(1), 0u);
    EXPECT_TRUE(page->newProductImage.IsNull());
    // Drawn: the row shows no glyph right of its text.
    EXPECT_EQ(GlyphPixels(page->productList, 1), 0) << "the row still shows the glyph";
    // Back to the first and again to the installed one: no second download, no mark.
    page->productList.PickItem(0);
    PumpPendingMessages();
    page->productList.PickItem(1);
    PumpPendingMessages();
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(page->productList.GetItemData(1), 0u);
}

// A new style whose download was cancelled, or failed and was not tried again, is not the current
// one: the list names the style that still is, the new one stays marked new, nothing of it is on
// the disk, and choosing it again downloads it again.
TEST_F(StylePageTest, AStyleWhoseDownloadDidNotInstallItLeavesTheListAsBefore)
{
    using Result = CProductionSession::DownloadResult;
    for (const Result result : {Result::Cancelled, Result::Failed, Result::TooSlow}) {
        SCOPED_TRACE(int(result));
        UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
                   {L"Big movie", L"QOR-50-0003", true}});
        const fs::path styles = server / "QORMediaServer";
        int downloads = 0;
        CProductionSession::SetStyleDownloader(
            [&](WindowHandle, const std::wstring &, const std::wstring &) {
                ++downloads;
                return result;
            });
        struct Unhook
        {
            ~Unhook() { CProductionSession::SetStyleDownloader(nullptr); }
        } unhook;
        DlgSelectStyle *page = Start<DlgSelectStyle>();
        ASSERT_NE(page, nullptr);
        // Not tried again.
        app->session()->SetRetryQuestion([](WindowHandle, std::wstring_view) { return false; });
        const auto before = ListFiles(styles);
        ASSERT_EQ(page->productList.GetLBText(page->productList.GetCurSel()),
                  L"Classic photo movie");
        page->productList.PickItem(1);
        PumpPendingMessages();
        EXPECT_EQ(downloads, 1);
        EXPECT_EQ(page->productList.GetCurSel(), 0);
        EXPECT_EQ(page->productList.GetLBText(page->productList.GetCurSel()),
                  L"Classic photo movie");
        EXPECT_EQ(MainSku(), L"QOR-10-0001");
        EXPECT_EQ(CurrentProductFolder, L"QOR-10-0001");
        EXPECT_EQ(page->productList.GetItemData(1), 1u);
        EXPECT_FALSE(page->newProductImage.IsNull());
        EXPECT_TRUE(page->productList.IsWindowEnabled());
        EXPECT_EQ(ListFiles(styles), before);
        if (const char *folder = std::getenv("ZENOLO_SHOT_DIR");
            folder && result == Result::Cancelled)
            EXPECT_TRUE(app->Snapshot().image().save(
                QString::fromStdString(std::string(folder) + "/style-list-after-cancel.png")));
        // Chosen again, it is downloaded again.
        page->productList.PickItem(1);
        PumpPendingMessages();
        EXPECT_EQ(downloads, 2);
        EXPECT_EQ(page->productList.GetCurSel(), 0);
        app.reset();
        PumpPendingMessages();
    }
}

TEST_F(StylePageTest, ChoosingTheSameRowChangesNothingAndAnotherChangesTheProduct)
{
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
               {L"Big movie", L"QOR-50-0002", false}});
    DlgSelectStyle *page = Start<DlgSelectStyle>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->sample.pause.IsWindowVisible()); // playing since the page showed
    QORBuildRequirements *before = app->session()->mainProduct.get();

    page->productList.PickItem(0);
    PumpPendingMessages();
    EXPECT_EQ(app->session()->mainProduct.get(), before);
    EXPECT_TRUE(page->sample.pause.IsWindowVisible());
    EXPECT_EQ(productChangeChecks, 0);

    page->productList.PickItem(1);
    PumpPendingMessages();
    EXPECT_EQ(page->lastSelected, 1);
    EXPECT_EQ(MainSku(), L"QOR-10-0002");
    EXPECT_EQ(CurrentProductFolder, L"QOR-10-0002");
    EXPECT_EQ(app->session()->photoLimit, 100);
    EXPECT_EQ(productChangeChecks, 1); // a product of 100 photos asks for the update check
    EXPECT_EQ(page->sample.title.GetText(), L"Big photo movie");
    EXPECT_TRUE(page->sample.play.IsWindowVisible());
    EXPECT_FALSE(page->sample.pause.IsWindowVisible());
    EXPECT_TRUE(page->productList.IsWindowEnabled());
    EXPECT_TRUE(page->IsWindowEnabled());

    // Back to the first: no update check for a product of 40 photos.
    page->productList.PickItem(0);
    PumpPendingMessages();
    EXPECT_EQ(MainSku(), L"QOR-10-0001");
    EXPECT_EQ(CurrentProductFolder, L"QOR-10-0001");
    EXPECT_EQ(productChangeChecks, 1);
}

TEST_F(StylePageTest, WithoutASelectedOptionTheFirstRowBecomesTheProduct)
{
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
               {L"Big movie", L"QOR-50-0002", false}});
    Start<DlgSelectStyle>(false);
    app->session()->selectedOption = nullptr;
    for (int i = 0; i < 5 && !app->currentPage(); ++i)
        PumpPendingMessages();
    auto *page = dynamic_cast<DlgSelectStyle *>(app->currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->productList.GetCurSel(), 0);
    EXPECT_EQ(MainSku(), L"QOR-10-0001");
}

TEST_F(StylePageTest, AnOptionWhoseStyleIsMissingLeavesTheProductAsItWas)
{
    UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
               {L"Gone", L"QOR-50-0099", false}});
    DlgSelectStyle *page = Start<DlgSelectStyle>();
    ASSERT_NE(page, nullptr);
    page->productList.PickItem(1);
    PumpPendingMessages();
    EXPECT_EQ(MainSku(), L"QOR-10-0001");
    EXPECT_EQ(CurrentProductFolder, L"QOR-10-0001");
    EXPECT_TRUE(page->productList.IsWindowEnabled());
}

// ---- a style changed once the add-photos page was shown ----------------------------------------

class StyleChangeTest : public StylePageTest
{
protected:
    void SetUp() override
    {
        StylePageTest::SetUp();
        // The real add-photos page, reaching the main window as the program's does.
        PageTable().back() = {kPageAddPhotos, L"DLG_ADD_PHOTOS", kMaskEveryMode,
                              &DlgAddPhotos::NewPage};
        AddPhotosWizard wizard;
        wizard.next = [] { CurrentAppControl->Next(); };
        wizard.back = [] { CurrentAppControl->Back(); };
        wizard.findPage = [](int id) { return CurrentAppControl->FindPage(id); };
        wizard.mainProduct = []() -> QORBuildRequirements * {
            return CurrentAppControl && CurrentAppControl->session()
                       ? CurrentAppControl->session()->mainProduct.get()
                       : nullptr;
        };
        wizard.productFolder = [] { return CurrentProductFolder; };
        DlgAddPhotos::SetWizard(std::move(wizard));
        UseMatrix({{L"Classic photo movie", L"QOR-50-0001", false},
                   {L"Sunset photo movie", L"QOR-50-0002", false}});
    }
    void TearDown() override
    {
        e2e::PreparationHold::Release();
        DlgAddPhotos::SetWizard({});
        StylePageTest::TearDown();
    }

    // Photos of their own files, as the list hands them to the zones.
    std::vector<XmlElement *> Photos(int count)
    {
        std::vector<XmlElement *> list;
        for (int i = 0; i < count; ++i) {
            const fs::path file = dir.path() / ("photo" + std::to_string(i) + ".jpg");
            QImage picture(800, 600, QImage::Format_RGB32);
            picture.fill(QColor(40 + i, 90, 160));
            EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "JPG", 90));
            auto photo = std::make_unique<QORImageData>();
            photo->AddAttribute(int(tok::src), W(file.string()));
            photo->AddAttribute(int(tok::name), W(file.filename().string()));
            list.push_back(photo.get());
            m_photos.push_back(std::move(photo));
        }
        return list;
    }

    DlgAddPhotos *ShowAddPhotos()
    {
        app->Next();
        PumpUntil([&] { return app->currentPage() &&
                               app->currentPage()->GetId() == kPageAddPhotos; });
        return dynamic_cast<DlgAddPhotos *>(app->currentPage());
    }

    // The panel shows the zones of the main product as it is now, each on one of its photo
    // requirements.
    void ExpectTheZonesOfTheMainProduct(CRequirementsWnd &panel)
    {
        QORBuildRequirements *product = app->session()->mainProduct.get();
        ASSERT_NE(product, nullptr);
        EXPECT_EQ(panel.requirements(), product);
        ASSERT_NE(panel.photoGroup(), nullptr);
        std::set<const XmlElement *> requirements;
        for (const auto &child : panel.photoGroup()->GetChildren())
            requirements.insert(child.get());
        const XmlElement *top = panel.photoGroup();
        while (top->GetParent())
            top = top->GetParent();
        EXPECT_EQ(top, product);
        ASSERT_FALSE(panel.zones().empty());
        for (const auto &zone : panel.zones())
            EXPECT_TRUE(requirements.count(zone->requirement));
    }

    // Add all's photos fill the zones in order, and the main product's requirements name them.
    void ExpectAddAllFillsTheZones(CRequirementsWnd &panel, int count)
    {
        const std::vector<XmlElement *> photos = Photos(count);
        ASSERT_TRUE(panel.OnMediaDropList(photos, nullptr));
        panel.WaitWhilePreparing();
        ExpectTheZonesOfTheMainProduct(panel);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(panel.zones()[size_t(i)]->photo, photos[size_t(i)]) << i;
            const std::wstring value = Attr(panel.zones()[size_t(i)]->requirement, tok::value);
            EXPECT_FALSE(value.empty()) << i;
        }
        EXPECT_EQ(panel.assignedCount(), count);
    }

    std::vector<std::unique_ptr<XmlElement>> m_photos;
};

// Photos being prepared when the style changes: the preparation ends first, the zones become the
// new style's, and the new style stays chosen.
TEST_F(StyleChangeTest, AStyleChangeWhilePhotosArePreparedEndsThePreparationFirst)
{
    ASSERT_NE(Start<DlgSelectStyle>(), nullptr);
    DlgAddPhotos *photos = ShowAddPhotos();
    ASSERT_NE(photos, nullptr);
    CRequirementsWnd &panel = photos->requirementsWnd();
    // The preparation stands in its third write until let go.
    e2e::PreparationHold::Start(ResolveNativePath(panel.WorkFolder()), 2);
    ASSERT_TRUE(panel.OnMediaDropList(Photos(12), nullptr));
    ASSERT_TRUE(WaitUntil([] { return e2e::PreparationHold::Waiting() > 0; }));
    ASSERT_TRUE(panel.IsPreparing());
    // Let go a little later, from the window's own messages, while the change waits for it.
    QTimer::singleShot(200, [] { e2e::PreparationHold::Release(); });
    EXPECT_TRUE(app->ChangeProduct(L"Sunset photo movie"));
    PumpPendingMessages();
    EXPECT_FALSE(panel.IsPreparing());
    EXPECT_EQ(MainSku(), L"QOR-10-0002");
    EXPECT_EQ(CurrentProductFolder, L"QOR-10-0002");
    ExpectTheZonesOfTheMainProduct(panel);
    panel.OnMediaRemoveAll();
    ExpectAddAllFillsTheZones(panel, 5);
}

// The add-photos page shown and left without a photo, another style chosen and started: Add all
// fills the new style's zones.
TEST_F(StyleChangeTest, AddAllAfterAStyleChangeFillsTheNewStylesZones)
{
    DlgSelectStyle *style = Start<DlgSelectStyle>();
    ASSERT_NE(style, nullptr);
    ASSERT_NE(ShowAddPhotos(), nullptr);
    app->Back();
    PumpUntil([&] { return app->currentPage() == style; });
    style->productList.PickItem(1);
    PumpPendingMessages();
    EXPECT_EQ(MainSku(), L"QOR-10-0002");
    DlgAddPhotos *photos = ShowAddPhotos();
    ASSERT_NE(photos, nullptr);
    ExpectTheZonesOfTheMainProduct(photos->requirementsWnd());
    ExpectAddAllFillsTheZones(photos->requirementsWnd(), 6);
    EXPECT_EQ(MainSku(), L"QOR-10-0002");
}

} // namespace

ZENOLO_TOOLKIT_TEST_MAIN()
