// The download popup: its progress, the install animation, song downloads and the whole style
// road (download, unpack, install, catalogues, the session's style) against the demo services on
// the loopback stand-in, with the failures that must leave the installation as it was.

#include "tests/ordering/OrderingSupport.h"
#include "tests/ordering/Screenshots.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/cab/CabinetTool.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequirements.h"
#include "ordering/downloads/DlgDownloading.h"
#include "platform/base/Text.h"
#include "toolkit/MessagePopups.h"
#include "tests/support/HeldCabinetTool.h"
#include "tests/support/NetFixture.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestPaths.h"
#include "tools/demo-services/DemoServices.h"
#include "wizard/session/CProductionSession.h"

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

using namespace zenolo;
using namespace zenolo::test;

namespace fs = std::filesystem;

namespace {

struct Page : Window
{
    ~Page() override { DestroyWindow(); }
};

std::string Slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class DownloadTest : public StandInFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInFixture::SetUp());
        page.CreateEx(0, L"page", WS_CHILD | WS_VISIBLE, Rect{0, 0, 1000, 698},
                      MainWindow().handle(), 0);
        SetMessageOwnerLookup([this] { return MessageOwners{main.handle(), page.handle()}; });
        // The installation the style goes into: a copy of the demo's server folders, so the
        // source tree is never written.
        root = dir.path() / "server";
        fs::create_directories(root);
        for (const char *folder :
             {"QORMediaServer", "QORAudioServer", "BaseMediaServer", "BaseAudioServer"})
            fs::copy(ModelSourceDir() / "demo" / folder, root / folder,
                     fs::copy_options::recursive);
        SetSetting(Setting::ServerRoot, SystemPath(root));
        SetSetting(Setting::InstallFolder, demo + L"\\Bin");
        fs::create_directories(dir.path() / "Client" / "Temp");
    }
    void TearDown() override
    {
        SetMessageOwnerLookup(nullptr);
        page.DestroyWindow();
        CProductionSession::SetStyleDownloader(nullptr);
        StandInFixture::TearDown();
    }

    // The demo services' real handlers on the stand-in; the style and song records point at them.
    void MountDemoServices()
    {
        services::DemoServicesSettings settings;
        settings.serverRoot = ModelSourceDir() / "demo";
        settings.dataFolder = dir.path() / "services";
        settings.cabinetTool = ModelBinDir() / "cabarc";
        demoServices = std::make_unique<services::DemoServices>(settings);
        std::string error;
        ASSERT_TRUE(demoServices->Load(error)) << error;
        demoServices->Mount(standIn.Host());
    }

    std::unique_ptr<DlgDownloading> Popup(std::wstring_view text = L"Sunset photo movie")
    {
        auto popup = std::make_unique<DlgDownloading>();
        EXPECT_TRUE(popup->Layout(main.handle(), L"DLG_DOWNLOAD_STYLE", text));
        popup->ShowOverOwner();
        return popup;
    }

    // The demo services, whose product matrix offers the second style (the configuration does
    // not know it), fetched as the program fetches it at its start.
    void OfferTheSecondStyle()
    {
        ASSERT_NO_FATAL_FAILURE(MountDemoServices());
        Record(L"StyleDownloadServer", L"url_download_storyboard", "/style");
        Record(L"ProductMatrixServer", L"src_product_matrix", "/matrix/product");
        ASSERT_EQ(QORDatabase::FetchMatrix(QORDatabase::ProductMatrixKind,
                                           FindMediaServer(L"", L"ProductMatrixServer"),
                                           QORDatabase::Instance()->ProductMatrix),
                  S_OK);
    }

    // The bytes of a cabinet that holds the given folders of the offered styles
    // ("QORMediaServer\\<sku>"), packed as the style service packs a style.
    std::string OfferedCabinet(const std::string &name, const std::vector<std::wstring> &skus)
    {
        const fs::path offered = ModelSourceDir() / "demo" / "DemoServices" / "OfferedStyles";
        std::vector<std::wstring> patterns;
        for (const std::wstring &sku : skus)
            patterns.push_back(L"QORMediaServer\\" + sku + L"\\*.*");
        const fs::path packed = dir.path() / "packed";
        EXPECT_TRUE(QORMediaServer::CreateCabFile(W(name), SystemPath(packed), SystemPath(offered),
                                                  patterns));
        return Slurp(packed / name);
    }
    // Every file of the installed styles with its contents.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> files;
        for (const auto &entry : fs::recursive_directory_iterator(root))
            files.push_back(entry.path().string() + ":" +
                            (entry.is_regular_file() ? Slurp(entry.path()) : std::string()));
        std::sort(files.begin(), files.end());
        return files;
    }

    fs::path Work() const { return dir.path() / "Client" / "Temp"; }
    fs::path Media() const { return root / "QORMediaServer"; }

    std::unique_ptr<services::DemoServices> demoServices;
    Page page;
    fs::path root;
};

} // namespace

TEST_F(DownloadTest, LayoutBuildsTheControlsOverTheCurrentPage)
{
    auto popup = Popup();
    EXPECT_EQ(popup->GetWindowText(), L"Downloading style");
    EXPECT_EQ(popup->windowToHide(), page.handle());
    EXPECT_FALSE(page.IsWindowVisible());
    EXPECT_TRUE(popup->textLine().isAlive());
    EXPECT_EQ(popup->textLine().GetText(), L"Sunset photo movie");
    EXPECT_TRUE(popup->bar().isAlive());
    EXPECT_TRUE(popup->cancelButton().IsWindowVisible());
    popup->Close(true);
    EXPECT_TRUE(page.IsWindowVisible());

    // Without a text there is no text line.
    auto plain = std::make_unique<DlgDownloading>();
    ASSERT_TRUE(plain->Layout(main.handle(), L"DLG_DOWNLOAD_STYLE", L""));
    EXPECT_FALSE(plain->textLine().isAlive());
}

TEST_F(DownloadTest, ProgressShowsThePercentOnTheBarAndEveryFifthInTheText)
{
    auto popup = Popup();
    struct Case
    {
        WPARAM total;
        LPARAM received;
        int bar;
        const wchar_t *text; // the percent text afterwards
    } cases[] = {
        {100, 10, 10, L"10%"},
        {3, 2, 66, L"10%"},     // 66 is no multiple of 5: the text stays
        {200, 150, 75, L"75%"}, // multiples of 5 are shown
        {10, 11, 75, L"75%"},   // above 100: ignored
        {1000, 1000, 100, L"100%"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SendMessage(popup->handle(), WM_DOWNLOAD_PROGRESS, c.total, c.received), 1);
        EXPECT_EQ(popup->bar().GetPosition(), c.bar) << c.total << "/" << c.received;
        EXPECT_EQ(popup->percentText().GetText(), c.text) << c.total << "/" << c.received;
    }
}

TEST_F(DownloadTest, TheBarWrapsAndTellsUnwrappingThenInstalling)
{
    auto popup = Popup();
    popup->bar().SetPosition(100);
    popup->Step();
    EXPECT_EQ(popup->bar().GetPosition(), 1);
    EXPECT_EQ(popup->stateText().GetText(), L"Unwrapping Style...");
    EXPECT_FALSE(popup->percentText().IsWindowVisible());
    for (int i = 1; i < 100; ++i)
        popup->Step();
    EXPECT_EQ(popup->bar().GetPosition(), 100);
    EXPECT_EQ(popup->stateText().GetText(), L"Unwrapping Style...");
    popup->Step();
    EXPECT_EQ(popup->bar().GetPosition(), 1);
    EXPECT_EQ(popup->stateText().GetText(), L"Installing Style...");
    popup->bar().SetPosition(100);
    popup->Step();
    EXPECT_EQ(popup->stateText().GetText(), L"Installing Style...");
}

TEST_F(DownloadTest, InstallTicksStepAtMostEveryTwentyMilliseconds)
{
    auto popup = Popup();
    const std::uint32_t t = 50'000;
    struct Case
    {
        std::uint32_t at;
        int bar;
    } cases[] = {{t, 1}, {t + 5, 1}, {t + 19, 1}, {t + 20, 2}, {t + 25, 2}, {t + 45, 3}};
    for (const Case &c : cases) {
        EXPECT_EQ(popup->OnInstallTick(c.at), 1);
        EXPECT_EQ(popup->bar().GetPosition(), c.bar) << c.at - t;
    }
    // Timer 5 steps every time.
    SendMessage(popup->handle(), WM_TIMER, kInstallTimerId, 0);
    SendMessage(popup->handle(), WM_TIMER, kInstallTimerId, 0);
    EXPECT_EQ(popup->bar().GetPosition(), 5);
}

TEST_F(DownloadTest, ASongDownloadNeedsSourceDestinationAndKeyAndSendsNothingWithoutThem)
{
    Record(L"AudioDownloadServer", L"url_download_audio", "/songs");
    const std::wstring destination = SystemPath(dir.path() / "song" / "src.mp3");
    struct Case
    {
        const wchar_t *source, *destination, *key;
    } cases[] = {
        {L"url_download_audio\\QOR-20-0001\\src.mp3", destination.c_str(), L""},
        {L"", destination.c_str(), L"url_download_audio"},
        {L"url_download_audio\\QOR-20-0001\\src.mp3", L"", L"url_download_audio"},
    };
    for (const Case &c : cases) {
        auto popup = Popup(L"");
        popup->SetSource(c.source);
        popup->SetDestination(c.destination);
        popup->SetKey(c.key);
        EXPECT_EQ(popup->DownloadFile(), E_FAIL);
        EXPECT_EQ(popup->result(), kDownloadFailed);
    }
    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "song"));
}

TEST_F(DownloadTest, ASongFileArrivesAtItsDestinationWithProgress)
{
    ASSERT_NO_FATAL_FAILURE(MountDemoServices());
    Record(L"AudioDownloadServer", L"url_download_audio", "/songs");
    const fs::path target = dir.path() / "QORAudioServer" / "QOR-20-0002" / "src.mp3";
    auto popup = Popup(L"");
    popup->SetSource(L"url_download_audio\\QOR-20-0002\\src.mp3");
    popup->SetDestination(SystemPath(target));
    popup->SetKey(L"url_download_audio");
    EXPECT_EQ(popup->DownloadFile(), S_OK);
    EXPECT_EQ(popup->result(), 0);
    EXPECT_EQ(Slurp(target), Slurp(ModelSourceDir() / "demo" / "QORAudioServer" / "QOR-20-0002" /
                                   "src.mp3"));
    EXPECT_EQ(popup->bar().GetPosition(), 100);
    EXPECT_EQ(popup->percentText().GetText(), L"100%");
    EXPECT_EQ(standIn.LastRequest().path, "/songs/QOR-20-0002/src.mp3");
}

TEST_F(DownloadTest, AFailedSongDownloadGivesTheErrorOfTheRecordThatServedIt)
{
    // A refused connection: the serving record's internet error comes back as the result.
    XmlElement list(L"ServerResourceList");
    list.AppendChild(Resource(
        L"HttpServerResource",
        {{L"id", L"AudioDownloadServer"},
         {L"xmlToken", L"url_download_audio"},
         {L"envReplacement",
          Wide("http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) + "/songs")}}));
    CreateMediaServers(&list);
    auto popup = Popup(L"");
    popup->SetSource(L"url_download_audio\\QOR-20-0001\\src.mp3");
    popup->SetDestination(SystemPath(dir.path() / "src.mp3"));
    popup->SetKey(L"url_download_audio");
    EXPECT_NE(popup->DownloadFile(), S_OK);
    EXPECT_NE(popup->result(), 0);
    EXPECT_NE(popup->result(), kDownloadFailed);
    EXPECT_EQ(popup->result(), HRESULT(MediaServerList[0]->lastError.load()));

    // An answer that is not a success (404) is no internet error: -1, and no file.
    ShutdownMediaServers();
    Record(L"AudioDownloadServer", L"url_download_audio", "/songs");
    auto second = Popup(L"");
    second->SetSource(L"url_download_audio\\QOR-99-0001\\src.mp3");
    second->SetDestination(SystemPath(dir.path() / "src.mp3"));
    second->SetKey(L"url_download_audio");
    EXPECT_EQ(second->DownloadFile(), kDownloadFailed);
    EXPECT_FALSE(fs::exists(dir.path() / "src.mp3"));
}

// Presses Esc, as the person does, once while the installed style's catalogues are rebuilt
// (the Cancel no longer offered).
class EscWhileCatalogued : public DlgDownloading
{
public:
    int escs = 0;
    // The words the popup showed while no Cancel was offered, each once.
    std::set<std::wstring> saidWithoutCancel;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT result = DlgDownloading::OnMessage(msg, wParam, lParam);
        if (msg == WM_INSTALL_TICK && cancelButton().isAlive() &&
            !cancelButton().IsWindowVisible())
            saidWithoutCancel.insert(stateText().GetText());
        if (msg == WM_INSTALL_TICK && escs == 0 && cancelButton().isAlive() &&
            !cancelButton().IsWindowVisible()) {
            ++escs;
            test::SystemKey(widget(), Qt::Key_Escape);
        }
        return result;
    }
};

TEST_F(DownloadTest, AStyleIsDownloadedUnpackedInstalledAndCatalogued)
{
    ASSERT_NO_FATAL_FAILURE(MountDemoServices());
    Record(L"StyleDownloadServer", L"url_download_storyboard", "/style");
    ASSERT_FALSE(fs::exists(Media() / "QOR-50-0002"));
    auto popup = std::make_unique<EscWhileCatalogued>();
    ASSERT_TRUE(popup->Layout(main.handle(), L"DLG_DOWNLOAD_STYLE", L"Sunset photo movie"));
    popup->ShowOverOwner();
    popup->SetSku(L"QOR-50-0002");
    EXPECT_EQ(popup->DownloadStyle(), S_OK);
    EXPECT_EQ(popup->result(), 0);
    // An Esc once the style was in place cancels nothing: it is installed to its end.
    EXPECT_EQ(popup->escs, 1);
    EXPECT_FALSE(popup->cancelled());
    // Without its Cancel the popup never says the style is being unwrapped (that can still be
    // cancelled): it is being installed.
    EXPECT_EQ(popup->saidWithoutCancel, std::set<std::wstring>{L"Installing Style..."});

    // The request named the style in its query; the cabinet was ours to name and is gone.
    const RecordedRequest request = standIn.LastRequest();
    EXPECT_EQ(request.path, "/style");
    EXPECT_EQ(request.QueryValue("sku"), "QOR-50-0002");
    EXPECT_FALSE(fs::exists(Work() / "QOR-50-0002.cab"));

    // Unpacked into the server folders beside the installed styles.
    for (const char *file :
         {"QOR-50-0002/BuildRequirements.xml", "QOR-50-0002/BuildAssembly.xml",
          "QOR-10-0002/BuildRequirements.xml", "QOR-10-0002/Storyboard.xml",
          "QOR-10-0002/Media/Background.png", "QOR-10-0001/Storyboard.xml"})
        EXPECT_TRUE(fs::exists(Media() / file)) << file;

    // The catalogues were rebuilt with it, and the bar moved on while that ran.
    const std::string requirements = Slurp(Media() / "BLDR-en_US.xml");
    EXPECT_NE(requirements.find("QOR-50-0002"), std::string::npos);
    EXPECT_NE(requirements.find("QOR-10-0002"), std::string::npos);
    EXPECT_NE(requirements.find("QOR-10-0001"), std::string::npos);
    EXPECT_NE(Slurp(Media() / "BLD-en_US.xml").find("QOR-10-0002"), std::string::npos);
    EXPECT_FALSE(popup->cancelButton().IsWindowVisible());
    // The bar wrapped at least once while the cabinet was unpacked and catalogued.
    EXPECT_NE(popup->stateText().GetText(), L"Downloading");
}

TEST_F(DownloadTest, AMissingOrDamagedStyleLeavesTheInstallationAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(MountDemoServices());
    Record(L"StyleDownloadServer", L"url_download_storyboard", "/style");
    auto listing = [this] {
        std::vector<std::string> files;
        for (const auto &entry : fs::recursive_directory_iterator(Media()))
            files.push_back(entry.path().string() + ":" +
                            (entry.is_regular_file() ? Slurp(entry.path()) : std::string()));
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = listing();

    struct Case
    {
        const char *name;
        const wchar_t *sku;
        std::optional<ScriptedReply> reply;
    } cases[] = {
        {"unknown style (404)", L"QOR-50-0099", std::nullopt},
        {"damaged cabinet", L"QOR-50-0098",
         ScriptedReply{200, std::string("MSCF") + std::string(4, '\0') + "no cabinet at all"}},
        {"cut cabinet", L"QOR-50-0097",
         [] {
             ScriptedReply cut{200, std::string(4000, 'x')};
             cut.truncateAfter = 1000;
             return cut;
         }()},
        {"name that is no sku", L"..\\Bin", std::nullopt},
        // A whole cabinet that holds another style (and the products it assembles), or only a
        // product of another style: nothing of it is installed, under the asked name or its own.
        {"cabinet of another style", L"QOR-50-0003",
         ScriptedReply{200, OfferedCabinet("other.cab", {L"QOR-50-0002", L"QOR-10-0002"})}},
        {"cabinet of another style's product", L"QOR-50-0004",
         ScriptedReply{200, OfferedCabinet("product.cab", {L"QOR-10-0002"})}},
        {"cabinet of another style, named as asked", L"QOR-50-0002",
         ScriptedReply{200, OfferedCabinet("QOR-50-0002.cab", {L"QOR-10-0002"})}},
    };
    for (const Case &c : cases) {
        if (c.reply)
            standIn.QueueReply("GET", "/style", *c.reply);
        auto popup = Popup();
        popup->SetSku(c.sku);
        EXPECT_NE(popup->DownloadStyle(), S_OK) << c.name;
        EXPECT_NE(popup->result(), 0) << c.name;
        EXPECT_EQ(listing(), before) << c.name;
        EXPECT_FALSE(fs::exists(Work() / (ToUtf8(c.sku) + ".cab"))) << c.name;
    }
    // The name that is no sku never went out.
    EXPECT_EQ(standIn.RequestCount(), 6u);
}

// A refused package is told by the name the person chose the style by.
TEST_F(DownloadTest, ARefusedStyleIsToldByItsName)
{
    ASSERT_NO_FATAL_FAILURE(OfferTheSecondStyle());
    const auto before = Listing();
    standIn.QueueReply("GET", "/style",
                       ScriptedReply{200, OfferedCabinet("QOR-50-0002.cab", {L"QOR-10-0002"})});
    boxes.clear();
    auto popup = Popup();
    popup->SetSku(L"QOR-50-0002");
    EXPECT_NE(popup->DownloadStyle(), S_OK);
    EXPECT_EQ(Listing(), before);
    EXPECT_TRUE(Reported(L"The style QOR-50-0002 (\"Sunset photo movie\") could not be installed"))
        << (Reports().empty() ? std::string() : ToUtf8(Reports().back()));
}

TEST_F(DownloadTest, CancelDuringTheDownloadHidesThePopupAndInstallsNothing)
{
    ScriptedReply slow;
    slow.generatedSize = 4 * 1024 * 1024;
    slow.chunkSize = 16 * 1024;
    slow.headers = {{"Content-Disposition", "attachment; filename=\"QOR-50-0002.cab\""}};
    standIn.SetReply("GET", "/style", slow);
    Record(L"StyleDownloadServer", L"url_download_storyboard", "/style");
    auto popup = Popup();
    popup->SetSku(L"QOR-50-0002");
    // The click arrives while the download runs: the progress handler dispatches it.
    PostToUiThread([&] {
        QTest::mouseClick(popup->cancelButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    });
    EXPECT_NE(popup->DownloadStyle(), S_OK);
    EXPECT_TRUE(popup->cancelled());
    EXPECT_NE(popup->result(), 0);
    // Only hidden: the popup outlived the download that was using it.
    EXPECT_TRUE(popup->isAlive());
    EXPECT_FALSE(popup->IsWindowVisible());
    EXPECT_TRUE(page.IsWindowVisible());
    EXPECT_FALSE(fs::exists(Media() / "QOR-50-0002"));
    EXPECT_FALSE(fs::exists(Work() / "QOR-50-0002.cab"));
}

// The style download as the session runs it: Cancel clicked while the download runs tells the
// person that the style was not installed and nothing of it was kept, and that is so.
TEST_F(DownloadTest, ACancelledStyleDownloadIsToldAndLeavesNothing)
{
    ScriptedReply slow;
    slow.generatedSize = 64 * 1024 * 1024;
    slow.chunkSize = 16 * 1024;
    slow.headers = {{"Content-Disposition", "attachment; filename=\"QOR-50-0002.cab\""}};
    standIn.SetReply("GET", "/style", slow);
    Record(L"StyleDownloadServer", L"url_download_storyboard", "/style");
    const auto before = Listing();
    bool clicked = false;
    std::vector<std::wstring> said;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (Window *child : main.GetChildren()) {
            auto *popup = dynamic_cast<ShadowPopup *>(child);
            if (!popup || !popup->IsWindowVisible() || popup->IsClosed())
                continue;
            if (auto *download = dynamic_cast<DlgDownloading *>(popup)) {
                // While the download runs, as a person clicks.
                if (!clicked && download->cancelButton().IsWindowVisible()) {
                    clicked = true;
                    SaveShot(*download, "download-style-before-cancel");
                    QTest::mouseClick(download->cancelButton().widget(), Qt::LeftButton, {},
                                      QPoint(5, 5));
                }
            } else if (auto *message = dynamic_cast<DlgMessage *>(popup)) {
                SaveShot(main, "download-style-cancelled");
                said.push_back(message->GetWindowText() + L" | " + message->textLabel().GetText() +
                               L" | " + message->subtextLabel().GetText());
                SendMessage(popup->handle(), WM_KEYUP, VK_ESCAPE, 0);
            }
        }
    });
    timer.start(5);
    const auto result =
        DownloadStyleWithPopup(main.handle(), L"QOR-50-0002", L"Sunset photo movie");
    timer.stop();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(result, CProductionSession::DownloadResult::Cancelled);
    EXPECT_EQ(said, (std::vector<std::wstring>{
                        L"Download cancelled | You cancelled the download, so the style was not "
                        L"installed. | Nothing of it was kept, and your styles stay as they were. "
                        L"Choosing the style again downloads it."}));
    EXPECT_EQ(Listing(), before);
    for (const auto &entry : fs::directory_iterator(Work()))
        ADD_FAILURE() << "left in the work folder: " << entry.path();
}

namespace {

// A download popup whose Cancel is clicked (a real click) when the progress report numbered
// cancelAt arrives; 0: never. Reports where all bytes are in count from 1000 on: 1000 is the
// first of them (the last chunk arrived), 1001 the second (the transfer's end).
class CancellingPopup : public DlgDownloading
{
public:
    int cancelAt = 0;
    int reports = 0, fullReports = 0;
    // Looked at on each step of the unpacking: once it holds, Cancel is clicked (when it is
    // there to be clicked) and then afterwards runs.
    std::function<bool()> cancelWhileUnpacking;
    std::function<void()> afterwards;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        const LRESULT result = DlgDownloading::OnMessage(msg, wParam, lParam);
        if (msg == WM_TIMER && wParam == kInstallTimerId && cancelWhileUnpacking &&
            cancelWhileUnpacking()) {
            cancelWhileUnpacking = nullptr;
            if (cancelButton().IsWindowVisible())
                QTest::mouseClick(cancelButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
            if (afterwards)
                afterwards();
        }
        if (msg == WM_DOWNLOAD_PROGRESS) {
            ++reports;
            const bool whole = wParam > 0 && std::uint64_t(lParam) == std::uint64_t(wParam);
            fullReports += whole ? 1 : 0;
            const int number = whole ? 999 + fullReports : reports;
            if (number == cancelAt && cancelButton().IsWindowVisible())
                QTest::mouseClick(cancelButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
        }
        return result;
    }
};

} // namespace

// A cancel at any moment of a style's download, up to just after its last chunk arrived and
// the transfer ended, and while its cabinet is unpacked: the style is not installed and nothing
// of it is left (no cabinet in the work folder, nothing of the unpacking in the server root, the
// installed styles as they were), even when the whole cabinet was there.
TEST_F(DownloadTest, ACancelAtAnyMomentInstallsNothingAndLeavesNothing)
{
    const std::string cabinet =
        OfferedCabinet("QOR-50-0002.cab", {L"QOR-50-0002", L"QOR-10-0002"});
    ASSERT_GT(cabinet.size(), 4u * 4096);
    Record(L"StyleDownloadServer", L"url_download_storyboard", "/style");
    auto before = Listing();
    // The archiver stands still once it has started, until it is let go: Cancel comes while it
    // runs.
    const std::wstring toolFolder = GetCabinetToolFolder();
    HeldCabinetTool held(dir.path() / "held-tool", ModelBinDir() / "cabarc");
    struct Case
    {
        const char *name;
        int cancelAt; // 0: while the cabinet is unpacked
    } cases[] = {{"as the first chunk arrives", 1},
                 {"as the third chunk arrives", 3},
                 {"as the last chunk arrives", 1000},
                 {"as the transfer's end is told", 1001},
                 {"while the cabinet is unpacked", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetCabinetToolFolder(c.cancelAt ? toolFolder : SystemPath(held.Folder()));
        ScriptedReply reply{200, cabinet};
        reply.chunkSize = 4096;
        reply.headers = {{"Content-Disposition", "attachment; filename=\"QOR-50-0002.cab\""}};
        standIn.QueueReply("GET", "/style", reply);
        auto popup = std::make_unique<CancellingPopup>();
        ASSERT_TRUE(popup->Layout(main.handle(), L"DLG_DOWNLOAD_STYLE", L"Sunset photo movie"));
        popup->ShowOverOwner();
        popup->cancelAt = c.cancelAt;
        if (!c.cancelAt) {
            popup->cancelWhileUnpacking = [&] {
                if (held.Started() == 0)
                    return false;
                // The popup as the person sees it while the style is unpacked: Cancel offered.
                SaveShot(*popup, "download-style-unpacking");
                return true;
            };
            // A popup that offers no Cancel any more leaves the archiver to run to its end.
            popup->afterwards = [&] {
                if (!popup->cancelled())
                    held.Release();
            };
        }
        popup->SetSku(L"QOR-50-0002");
        const HRESULT result = popup->DownloadStyle();
        SetCabinetToolFolder(toolFolder);
        EXPECT_GE(popup->fullReports, c.cancelAt >= 1000 ? c.cancelAt - 999 : 0);
        EXPECT_TRUE(popup->cancelled());
        EXPECT_NE(result, S_OK);
        EXPECT_NE(popup->result(), 0);
        EXPECT_FALSE(fs::exists(Media() / "QOR-50-0002"));
        EXPECT_EQ(Listing(), before);
        if (result == S_OK) {
            fs::remove_all(Media() / "QOR-50-0002");
            fs::remove_all(Media() / "QOR-10-0002");
            before = Listing();
        }
        EXPECT_FALSE(fs::exists(Work() / "QOR-50-0002.cab"));
        for (const auto &entry : fs::directory_iterator(Work()))
            ADD_FAILURE() << "left in the work folder: " << entry.path();
        if (!c.cancelAt) {
            EXPECT_EQ(held.Started(), 1u);
            // The archiver was ended where it stood: it never ran on.
            EXPECT_EQ(held.Count("end"), 0u);
            EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
        }
        popup.reset();
    }
    held.Release();
}

TEST_F(DownloadTest, TheSessionDownloadsAStyleTheMatrixOffersAndMakesItCurrent)
{
    ASSERT_NO_FATAL_FAILURE(OfferTheSecondStyle());
    RegisterStyleDownloader();
    CProductionSession session;
    session.SetOwnerWindow(main.handle());
    session.SetRetryQuestion([](WindowHandle, std::wstring_view) { return false; });
    XmlElement *offered = session.optionList->Find(L"QOR-50-0002", int(tok::refSku));
    ASSERT_NE(offered, nullptr);
    EXPECT_TRUE(offered->GetFlags() & 0x10000000u);

    EXPECT_TRUE(session.SelectProductOption(L"Sunset photo movie"));
    ASSERT_TRUE(session.mainProduct);
    EXPECT_EQ(session.mainProduct->GetAttribute(int(tok::sku))->GetValue(), L"QOR-10-0002");
    EXPECT_TRUE(fs::exists(Media() / "QOR-50-0002" / "BuildRequirements.xml"));
    EXPECT_EQ(session.busy.load(), 0);
}

// A style that an earlier run left half (the program was killed while it unpacked: the style's
// own files are there, its movie's storyboard is cut short and has no requirements) counts as
// not installed: chosen again, it is downloaded and installed whole, and its movie is the
// current product.
TEST_F(DownloadTest, AStyleLeftHalfIsDownloadedAgainAndInstalledWhole)
{
    ASSERT_NO_FATAL_FAILURE(OfferTheSecondStyle());
    const fs::path offered =
        ModelSourceDir() / "demo" / "DemoServices" / "OfferedStyles" / "QORMediaServer";
    fs::create_directories(Media() / "QOR-50-0002");
    for (const char *file : {"BuildRequirements.xml", "BuildAssembly.xml"})
        fs::copy_file(offered / "QOR-50-0002" / file, Media() / "QOR-50-0002" / file);
    const std::string storyboard = Slurp(offered / "QOR-10-0002" / "Storyboard.xml");
    fs::create_directories(Media() / "QOR-10-0002");
    std::ofstream(Media() / "QOR-10-0002" / "Storyboard.xml", std::ios::binary)
        << storyboard.substr(0, storyboard.size() / 2);

    RegisterStyleDownloader();
    CProductionSession session;
    session.SetOwnerWindow(main.handle());
    session.SetRetryQuestion([](WindowHandle, std::wstring_view) { return false; });
    EXPECT_TRUE(session.SelectProductOption(L"Sunset photo movie"));
    size_t styleRequests = 0;
    for (const RecordedRequest &request : standIn.Requests())
        styleRequests += request.path == "/style" ? 1 : 0;
    EXPECT_EQ(styleRequests, 1u);
    ASSERT_TRUE(session.mainProduct);
    EXPECT_EQ(session.mainProduct->GetAttribute(int(tok::sku))->GetValue(), L"QOR-10-0002");
    EXPECT_EQ(Slurp(Media() / "QOR-10-0002" / "Storyboard.xml"), storyboard);
    EXPECT_TRUE(fs::exists(Media() / "QOR-10-0002" / "BuildRequirements.xml"));
    EXPECT_TRUE(QORDatabase::IsStyleWhole(SystemPath(Media() / "QOR-50-0002")));
    for (const auto &entry : fs::directory_iterator(root))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".unpacking-")) << entry.path();
    EXPECT_FALSE(fs::exists(Work() / "QOR-50-0002.cab"));
}

ZENOLO_TOOLKIT_TEST_MAIN()
