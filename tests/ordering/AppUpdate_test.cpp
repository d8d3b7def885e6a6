// The application update: the date rules, the request and its answer, the offer popup, and the
// whole road (offer, download with progress and cancel, checks, start) against the loopback
// stand-in of the update service.

#include "tests/ordering/OrderingSupport.h"
#include "tests/ordering/SilentService.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/install/KeptClientSettings.h"
#include "framework/net/CCallbackInternetSession.h"
#include "framework/xml/XmlToken.h"
#include "ordering/downloads/AppUpdate.h"
#include "ordering/downloads/DlgDownloading.h"
#include "platform/base/DiskRoom.h"
#include "platform/base/Process.h"
#include "platform/crypto/FileSignature.h"
#include "platform/base/Text.h"
#include "platform/ui/Timer.h"
#include "tests/support/ExpandingXml.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/NetFixture.h"
#include "tests/support/RawServer.h"
#include "tests/support/SecretForms.h"
#include "tests/support/SystemInput.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TestPaths.h"
#include "tests/support/Wait.h"
#include "toolkit/MessagePopups.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <sstream>
#include <sys/stat.h>

using namespace zenolo;
using namespace zenolo::test;

namespace fs = std::filesystem;

namespace {

// A page that notes the commands it receives.
struct Page : Window
{
    std::vector<int> commands;
    std::function<void()> onTimer;
    ~Page() override { DestroyWindow(); }
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_COMMAND)
            commands.push_back(int(LOWORD(wParam)));
        if (msg == WM_TIMER && onTimer)
            onTimer();
        return Window::OnMessage(msg, wParam, lParam);
    }
};

std::string Slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::time_t Midnight(int year, int month, int day)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// An answer of the update service.
std::string Answer(const std::string &url, const std::string &version = "V3.0",
                   const std::string &code = "", const std::string &size = "1000",
                   const std::string &features = "Faster#Prettier#Kinder")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AppUpdateResponse>\n\t<url>" + url +
           "</url>\n\t<size>" + size + "</size>\n\t<appFeatures>" + features +
           "</appFeatures>\n\t<appVersion>" + version + "</appVersion>\n\t<code>" + code +
           "</code>\n</AppUpdateResponse>\n";
}

// The answer with a "signature" element holding text.
std::string WithSignature(std::string answer, const std::string &text)
{
    const std::string end = "</AppUpdateResponse>";
    answer.insert(answer.rfind(end), "\t<signature>" + text + "</signature>\n");
    return answer;
}

// The demo installation's folder of programs: it holds the maker's public key.
fs::path DemoBin()
{
    return SourceDir() / "demo" / "Bin";
}

// The demo maker's private key, a setting of the demo services.
std::string DemoSigningKey()
{
    return Slurp(SourceDir() / "demo" / "DemoServices" / "UpdateSigningKey.pem");
}

// The signature of bytes with a private key, as the maker makes it.
std::string SignatureOf(const fs::path &folder, const std::string &bytes,
                        const std::string &key = DemoSigningKey())
{
    const fs::path file = folder / "to-sign.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    std::string error;
    const std::string signature = SignFile(key, file, &error);
    EXPECT_FALSE(signature.empty()) << error;
    fs::remove(file);
    return signature;
}

// A setup program that comes in small pieces, slowly, and never ends on its own: only the program
// ends the download (the connection is then closed from its side), or the test when it gives up.
class EndlessSetup
{
public:
    static constexpr std::uint64_t kAnnounced = std::uint64_t(1) << 30;

    bool Start() { return m_server.Start(); }
    std::string Url() const { return m_server.Url("/setup.bin"); }
    // The program closed the connection while the pieces still came.
    bool ProgramLeft() const { return m_programLeft.load(); }
    // The requests for the program that reached the service.
    int Requests() const { return m_requests.load(); }
    // The test gives up: the answer is cut off, so the download ends whatever the program does.
    void CutOff() { m_cut = true; }

private:
    void Serve(int socket)
    {
        ++m_requests;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Length: " +
                                 std::to_string(kAnnounced) + "\r\nConnection: close\r\n\r\n";
        if (!RawServer::SendAll(socket, head))
            return;
        std::string piece(1024, '\0');
        for (std::uint64_t sent = 0; !m_cut && !m_server.Stopping(); sent += piece.size()) {
            for (size_t i = 0; i < piece.size(); ++i)
                piece[i] = GeneratedByte(sent + i);
            if (!RawServer::SendAll(socket, piece)) {
                m_programLeft = true;
                return;
            }
            // The pace of a slow link, well above the transfers' no-progress limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_programLeft{false};
    std::atomic<int> m_requests{0};
    RawServer m_server{[this](int socket, const std::string &) { Serve(socket); }};
};

class UpdateTest : public StandInFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StandInFixture::SetUp());
        SetSetting(Setting::AppName, L"ZenoloStudio");
        SetSetting(Setting::VersionText, L"V2.18");
        SetSetting(Setting::LastUpdateCheck, L"");
        fs::create_directories(Work());
        page.CreateEx(0, L"page", WS_CHILD | WS_VISIBLE, Rect{0, 0, 1000, 698},
                      MainWindow().handle(), 0);
        SetMessageOwnerLookup([this] { return MessageOwners{main.handle(), page.handle()}; });
        now = Midnight(2026, 12, 14) + 15 * 3600;
        AppUpdateHooks hooks;
        hooks.now = [this] { return now; };
        hooks.startSetup = [this](const std::wstring &program,
                                  const std::vector<std::wstring> &arguments) {
            started.push_back(program);
            startedArguments = arguments;
            return true;
        };
        hooks.endProgram = [this] { ++ended; };
        hooks.closeApplication = [this](WindowHandle) { ++closed; };
        SetAppUpdateHooks(hooks);
        CurrentAppUpdate() = {};
        // The installation holds the demo maker's public key.
        previousInstallFolder = GetInstallFolder();
        SetSetting(Setting::InstallFolder, SystemPath(DemoBin()));

        Record(L"AppUpdateServer", L"url_app_update", "/update", L"p&ss=word");
    }
    void TearDown() override
    {
        watching = false;
        KillTimer(page.handle(), 7);
        PumpPendingMessages();
        SetAppUpdateHooks({});
        CurrentAppUpdate() = {};
        SetSetting(Setting::InstallFolder, previousInstallFolder);
        SetMessageOwnerLookup(nullptr);
        page.DestroyWindow();
        StandInFixture::TearDown();
    }

    fs::path Work() const { return dir.path() / "Client" / "Temp"; }
    std::string Url(const std::string &path) const { return standIn.BaseUrl() + path; }
    void Offer(const std::string &answer)
    {
        standIn.SetReply("POST", "/update", ScriptedReply{200, answer, "application/xml"});
    }
    // The client configuration of a person: this program's element and the default one.
    fs::path WriteClientConfiguration(const std::string &notification = "")
    {
        const fs::path path = dir.path() / "Client" / "Configuration.xml";
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<ClientResourceList>\n"
                               "\t<AppResource appName=\"ZenoloStudio\" appBranding=\"QOR\""
                            << (notification.empty() ? ""
                                                     : " appNotification=\"" + notification + "\"")
                            << "/>\n\t<AppResource appName=\"default\" appDomain=\"Zenolo\"/>\n"
                               "</ClientResourceList>\n";
        return path;
    }
    ShadowPopup *FindPopup()
    {
        for (Window *child : main.GetChildren())
            if (auto *popup = dynamic_cast<ShadowPopup *>(child); popup && popup->IsWindowVisible())
                return popup;
        return nullptr;
    }

    // Acts on the offer once it is shown, then watches the download view (and cancels it when
    // asked), until the test ends.
    void WhenOffered(std::function<void(DlgAppUpdateAvailable &)> act)
    {
        onOffer = std::move(act);
        watching = true;
        page.onTimer = [this] { Watch(); };
        SetTimer(page.handle(), 7, 10);
    }
    void Watch()
    {
        {
            if (!watching)
                return;
            if (auto *popup = dynamic_cast<DlgAppUpdateAvailable *>(FindPopup())) {
                if (popup->view() == 0 && onOffer) {
                    auto act = std::move(onOffer);
                    onOffer = nullptr;
                    act(*popup);
                } else if (popup->view() == 1) {
                    sawDownloadView = true;
                    if (inDownload)
                        inDownload(*popup);
                    if (cancelInDownload && popup->cancelButton().IsWindowEnabled()) {
                        cancelInDownload = false;
                        QTest::mouseClick(popup->cancelButton().widget(), Qt::LeftButton, {},
                                          QPoint(5, 5));
                    }
                }
            }
        }
    }

    Page page;
    std::function<void(DlgAppUpdateAvailable &)> onOffer;
    bool watching = false;
    std::atomic<bool> sawDownloadView = false;
    bool cancelInDownload = false;
    // Runs at each look at the download view.
    std::function<void(DlgAppUpdateAvailable &)> inDownload;
    std::wstring previousInstallFolder;
    std::time_t now = 0;
    std::vector<std::wstring> started;
    std::vector<std::wstring> startedArguments;
    int ended = 0;
    int closed = 0;
};

} // namespace

TEST(UpdateDates, ADateThatIsNoDateCountsAsNone)
{
    std::time_t midnight = 0;
    ASSERT_TRUE(ParseUpdateCheckDate(L"20261204", midnight));
    EXPECT_EQ(midnight, Midnight(2026, 12, 4));
    for (const wchar_t *text : {L"", L"2026120", L"202612041", L"18991231", L"20261301",
                                L"20260001", L"20261200", L"20261232", L"2026-2-1", L"abcdefgh"})
        EXPECT_FALSE(ParseUpdateCheckDate(text, midnight)) << ToUtf8(text);
}

TEST(UpdateDates, DaysAreCountedFromLocalMidnightAndCutTowardZero)
{
    const std::time_t day = Midnight(2026, 12, 4);
    EXPECT_EQ(DaysSinceUpdateCheck(day, day + 10 * 86400 - 1), 9);
    EXPECT_EQ(DaysSinceUpdateCheck(day, day + 10 * 86400), 10);
    EXPECT_EQ(DaysSinceUpdateCheck(day, day - 86400 / 2), 0);
    EXPECT_EQ(DaysSinceUpdateCheck(day, day - 3 * 86400), -3);
}

TEST(UpdateAddresses, OnlySecureAddressesOrTheLoopback)
{
    struct Case
    {
        const wchar_t *url;
        bool allowed;
    } cases[] = {
        {L"https://updates.example.com/setup", true},
        {L"HTTPS://updates.example.com/setup", true},
        {L"http://127.0.0.1:8080/setup", true},
        {L"http://localhost/setup", true},
        {L"http://updates.example.com/setup", false},
        {L"http://127.0.0.1.example.com/setup", false},
        {L"ftp://updates.example.com/setup", false},
        {L"file:///tmp/setup", false},
        {L"//qor_localhost/setup", false},
        {L"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsAllowedUpdateAddress(c.url), c.allowed) << ToUtf8(c.url);
}

TEST(UpdateFeatures, ThreeBulletLinesAndTheStyleSentence)
{
    EXPECT_EQ(UpdateFeatureText(L"One#Two#Three#Four", false),
              L"\u2022 One\n\u2022 Two\n\u2022 Three");
    EXPECT_EQ(UpdateFeatureText(L"Only one", false), L"\u2022 Only one\n\u2022 \n\u2022 ");
    EXPECT_EQ(UpdateFeatureText(L"", false), L"\u2022 \n\u2022 \n\u2022 ");
    EXPECT_EQ(UpdateFeatureText(L"A#B", true),
              L"\u2022 A\n\u2022 B\n\u2022 \n\nThe style you've selected can hold up to 100 "
              L"photos.\nTo include more than 40 photos click \"update now\".");
}

TEST_F(UpdateTest, TheRequestCarriesEveryFieldEncoded)
{
    Offer(Answer(""));
    EXPECT_EQ(RequestAppUpdate(false, L"QOR-50-0001&x=1"), S_OK);
    const RecordedRequest request = standIn.LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "appName=ZenoloStudio&appVersion=V2.18&username=demo&password=p%26ss%3D"
                            "word&locale=en_US&sku=QOR-50-0001%26x%3D1");
    // The answer was kept in the work folder as it came.
    EXPECT_EQ(Slurp(Work() / "temp.xml"), Answer(""));
    // No update: no offer, and the date is not touched.
    EXPECT_TRUE(CurrentAppUpdate().url.empty());
    EXPECT_EQ(GetLastUpdateCheck(), L"");
}

TEST_F(UpdateTest, TheDateRulesDecideWhetherAnOfferIsMade)
{
    const std::string url = Url("/setup.bin");
    struct Case
    {
        const char *name;
        const wchar_t *lastCheck;
        bool fromStyle;
        std::string answer;
        HRESULT result;
    } cases[] = {
        {"9 days, at start", L"20261205", false, Answer(url), E_FAIL},
        {"9 days, from the style choice", L"20261205", true, Answer(url), S_OK},
        {"9 days, mandatory", L"20261205", false, Answer(url, "V3.0", "200"), S_OK},
        {"10 days", L"20261204", false, Answer(url), S_OK},
        {"in the future", L"20261220", false, Answer(url), E_FAIL},
        {"no valid date", L"20261340", false, Answer(url), S_OK},
        {"never checked", L"", false, Answer(url), S_OK},
        {"the same version", L"", false, Answer(url, "V2.18"), E_FAIL},
        {"the same version, mandatory", L"", true, Answer(url, "V2.18", "200"), E_FAIL},
        {"no url element", L"", false, "<AppUpdateResponse><size>3</size></AppUpdateResponse>",
         E_FAIL},
        {"an answer that is no XML", L"", false, "<AppUpdateResponse><url>", E_FAIL},
        {"an answer with a DTD of its own", L"", false, WithDtdOfItsOwn(Answer(url)), E_FAIL},
        {"a program from an insecure address", L"", false,
         Answer("http://updates.example.com/setup.exe"), E_FAIL},
    };
    for (const Case &c : cases) {
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, c.lastCheck);
        Offer(c.answer);
        EXPECT_EQ(RequestAppUpdate(c.fromStyle), c.result) << c.name;
        if (c.result == S_OK)
            EXPECT_EQ(CurrentAppUpdate().url, FromUtf8(url)) << c.name;
        EXPECT_EQ(CurrentAppUpdate().status, 0) << c.name;
    }
    EXPECT_EQ(CurrentAppUpdate().url, L""); // the insecure address is not kept

    // A service that fails: the status says so.
    standIn.SetReply("POST", "/update", services::TextReply(500, "down"));
    EXPECT_EQ(RequestAppUpdate(true), E_FAIL);
    EXPECT_EQ(CurrentAppUpdate().status, E_FAIL);
}

TEST_F(UpdateTest, TheAnswerFillsTheStateAndMandatoryStaysForTheRun)
{
    Offer(Answer(Url("/setup.bin"), "V3.1", "200", "123456", "A#B"));
    ASSERT_EQ(RequestAppUpdate(true), S_OK);
    AppUpdateState &state = CurrentAppUpdate();
    EXPECT_EQ(state.size, 123456u);
    EXPECT_EQ(state.features, L"A#B");
    EXPECT_EQ(state.newVersion, L"V3.1");
    EXPECT_TRUE(state.mandatory);
    // A size that is no number is none, and an offer without a size is not made.
    Offer(Answer(Url("/setup.bin"), "V3.2", "", "x12"));
    ASSERT_EQ(RequestAppUpdate(true), E_FAIL);
    EXPECT_TRUE(state.mandatory);
    EXPECT_EQ(state.size, 0u);
    EXPECT_TRUE(state.url.empty());
    // Nineteen digits are a size (one larger than any program, so no offer); a number past 64
    // bits is none, never one wrapped into a small size a short download would match.
    const struct
    {
        const char *text;
        std::uint64_t size;
        HRESULT result;
    } sizes[] = {
        {"9999999999999999999", 9999999999999999999ull, E_FAIL},
        {"18446744073709551716", 0, E_FAIL},
        {"00000000000000000100", 0, E_FAIL},
        {"100", 100, S_OK},
    };
    for (const auto &[text, size, result] : sizes) {
        Offer(Answer(Url("/setup.bin"), "V3.2", "", text));
        ASSERT_EQ(RequestAppUpdate(true), result) << text;
        EXPECT_EQ(state.size, size) << text;
        EXPECT_EQ(state.url.empty(), result != S_OK) << text;
    }
}

// An update service that echoes the account's password in what it would have the popup show
// (its features, its version) offers nothing: the answer is neither written nor shown.
TEST_F(UpdateTest, AnAnswerEchoingThePasswordIsNeitherKeptNorShown)
{
    const std::string password = "p&amp;ss=word"; // as it stands in XML text
    const std::pair<std::string, std::string> echoes[] = {
        {"features", "Faster#Account " + password + "#Kinder"},
        {"features in base64", "Faster#" + test::forms::Base64("p&ss=word") + "#Kinder"},
        {"features in upper case", "P&amp;SS=WORD#Faster#Kinder"},
        {"features in percent escapes", test::forms::Percent("p&ss=word") + "#Faster"},
    };
    for (const auto &[name, features] : echoes) {
        SCOPED_TRACE(name);
        std::filesystem::remove(Work() / "temp.xml");
        Offer(Answer(Url("/setup.bin"), "V3.1", "200", "123456", features));
        EXPECT_EQ(RequestAppUpdate(true), E_FAIL);
        EXPECT_TRUE(CurrentAppUpdate().url.empty());
        EXPECT_TRUE(CurrentAppUpdate().features.empty());
        EXPECT_FALSE(std::filesystem::exists(Work() / "temp.xml"));
    }
}

TEST_F(UpdateTest, AVoluntaryOfferKeepsTodayInTheClientConfiguration)
{
    const fs::path config = WriteClientConfiguration("20200101");
    Offer(Answer(Url("/setup.bin")));
    ASSERT_EQ(RequestAppUpdate(false), S_OK);
    EXPECT_EQ(GetLastUpdateCheck(), L"20261214");
    XmlDocument document;
    ASSERT_TRUE(document.Open(SystemPath(config), XmlReadOptions::Outside()));
    ASSERT_TRUE(document.Read());
    XmlElement *root = document.GetRoot();
    ASSERT_EQ(root->GetChildren().size(), 2u);
    EXPECT_EQ(root->GetChildren()[0]->GetAttribute(int(tok::appNotification))->GetValue(),
              L"20261214");
    EXPECT_EQ(root->GetChildren()[0]->GetAttribute(int(tok::appBranding))->GetValue(), L"QOR");
    EXPECT_EQ(root->GetChildren()[1]->GetAttribute(int(tok::appNotification)), nullptr);

    // The next start within 10 days makes no offer.
    EXPECT_EQ(RequestAppUpdate(false), E_FAIL);

    // A mandatory offer keeps no date; neither does an element without one get one then.
    WriteClientConfiguration();
    SetSetting(Setting::LastUpdateCheck, L"");
    Offer(Answer(Url("/setup.bin"), "V3.0", "200"));
    ASSERT_EQ(RequestAppUpdate(false), S_OK);
    EXPECT_EQ(Slurp(config).find("appNotification"), std::string::npos);
}

// The person's configuration as the installer leaves it (its schema attributes refer to the
// entities of its DTD, its folders are in their root form) stays readable after an offer: only
// the date changes, everything else is written as it was.
TEST_F(UpdateTest, AnOfferChangesOnlyTheDateOfTheInstalledConfiguration)
{
    const fs::path config = dir.path() / "Client" / "Configuration.xml";
    const std::string installed =
        Slurp(SourceDir() / "demo" / "Bin" / "Install.ZNX_en_US" / "Client.xml");
    ASSERT_NE(installed.find("&zelm_namespace;"), std::string::npos);
    std::ofstream(config, std::ios::binary) << installed;
    Offer(Answer(Url("/setup.bin")));
    ASSERT_EQ(RequestAppUpdate(false), S_OK);

    const std::string written = Slurp(config);
    for (const char *kept : {"xmlns = \"&zelm_namespace;\"", "xmlns:xsi = \"&xsi_namespace;\"",
                             "xsi:schemaLocation = \"&zelm_namespace; &zelm_schema;\"",
                             "cacheOut = \"//qor_localclient/Jobs\"",
                             "<!DOCTYPE ClientResourceList SYSTEM \"configuration.dtd\">"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
    EXPECT_EQ(written.find("= \"\""), std::string::npos) << written;

    // Element by element, attribute by attribute, the same as installed but for the date.
    std::wstring why;
    const ParsedDocument before = ParseQuietly(installed, installed.size(), why);
    const ParsedDocument after = ParseQuietly(written, written.size(), why);
    ASSERT_TRUE(before && after) << ToUtf8(why);
    std::unique_ptr<XmlElement> expected = ElementFromNode(*before);
    expected->FindChild(L"ZenoloStudio", int(tok::appName))
        ->AddAttribute(int(tok::appNotification), L"20261214");
    std::wstring expectedText, writtenText;
    expected->WriteToString(expectedText, 0);
    // The writer puts attributes in its own order: the expected tree goes through it once too.
    const ParsedDocument expectedWritten =
        ParseQuietly(ToUtf8(expectedText), 2 * expectedText.size() + 16, why);
    ASSERT_TRUE(expectedWritten) << ToUtf8(why);
    expectedText.clear();
    ElementFromNode(*expectedWritten)->WriteToString(expectedText, 0);
    ElementFromNode(*after)->WriteToString(writtenText, 0);
    EXPECT_EQ(writtenText, expectedText);
}

TEST_F(UpdateTest, TheOfferShowsVersionAndFeaturesAndTheKeysChoose)
{
    struct Case
    {
        const char *name;
        std::string code;
        WPARAM key;
        HRESULT result;
        int closed;
    } cases[] = {
        {"Enter", "", VK_RETURN, S_OK, 0},
        {"Esc", "", VK_ESCAPE, E_FAIL, 0},
        {"Esc on a mandatory update", "200", VK_ESCAPE, E_FAIL, 1},
    };
    for (const Case &c : cases) {
        CurrentAppUpdate() = {};
        closed = 0;
        Offer(Answer(Url("/setup.bin"), "V3.0", c.code, "1000", "Faster"));
        ASSERT_EQ(RequestAppUpdate(true), S_OK);
        DlgAppUpdateAvailable popup;
        ASSERT_TRUE(popup.Layout(main.handle(), page.handle(), false)) << c.name;
        popup.ShowOverOwner();
        EXPECT_EQ(popup.GetWindowText(), L"Updates available");
        EXPECT_EQ(popup.titleLabel().GetText(), L"New version V3.0");
        EXPECT_EQ(popup.textLabel().GetText(), L"\u2022 Faster\n\u2022 \n\u2022 ");
        EXPECT_EQ(popup.remindLaterButton().IsWindowVisible(), c.code.empty()) << c.name;
        PostToUiThread([&] { SendMessage(popup.handle(), WM_KEYUP, c.key, 0); });
        EXPECT_TRUE(popup.RunModal(false));
        EXPECT_EQ(popup.result(), c.result) << c.name;
        EXPECT_EQ(closed, c.closed) << c.name;
        EXPECT_EQ(SendMessage(popup.handle(), WM_MEDIA_GATHERED, 0, 0), 1);
    }
}

TEST_F(UpdateTest, UpdateNowDownloadsTheAnnouncedProgramAndStartsIt)
{
    const size_t size = 300 * 1024;
    // The program is sent once the popup showed its download view: a fast loopback download
    // would otherwise end between two looks at the popup.
    standIn.Host().Route("GET", "/setup.bin", [this, size](const services::ServiceRequest &) {
        const auto giveUp = std::chrono::steady_clock::now() + test::kGiveUp;
        while (!sawDownloadView && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ScriptedReply setup;
        setup.generatedSize = size;
        setup.chunkSize = 16 * 1024;
        return setup;
    });
    std::string generated(size, '\0');
    for (size_t i = 0; i < size; ++i)
        generated[i] = GeneratedByte(i);
    Offer(WithSignature(Answer(Url("/setup.bin"), "V3.0", "", std::to_string(size)),
                        SignatureOf(dir.path(), generated)));
    WhenOffered([](DlgAppUpdateAvailable &popup) {
        QTest::mouseClick(popup.updateNowButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    });

    EXPECT_EQ(CheckForAppUpdate(main.handle(), true), S_OK);
    // The covered page was told to pause its sample.
    EXPECT_EQ(page.commands, std::vector<int>{kPauseSampleCommand});
    const fs::path program = Work() / "ZenoloStudio_setup";
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], SystemPath(program));
    EXPECT_EQ(startedArguments, (std::vector<std::wstring>{L"/S", L"/progress=1", L"/run=1"}));
    EXPECT_EQ(ended, 1);
    const std::string bytes = Slurp(program);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes[size - 1], GeneratedByte(size - 1));
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(sawDownloadView);
    // The download's record never joined the record list.
    EXPECT_EQ(MediaServerList.size(), 1u);
    EXPECT_EQ(FindPopup(), nullptr);
    EXPECT_TRUE(page.IsWindowVisible());
}

TEST_F(UpdateTest, AProgramOfAnotherSizeIsRefusedAndNotStarted)
{
    // Signed by the maker: only its size refuses it.
    const std::string bytes(999, 'x');
    ScriptedReply setup{200, bytes};
    standIn.SetReply("GET", "/setup.bin", setup);
    struct Case
    {
        const char *name;
        std::string size;
        const wchar_t *told;
    } cases[] = {
        {"announced 1000", "1000",
         L"The downloaded update has 999 bytes where 1000 were announced; it is not installed."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, L"");
        Offer(WithSignature(Answer(Url("/setup.bin"), "V3.0", "", c.size),
                            SignatureOf(dir.path(), bytes)));
        WhenOffered([](DlgAppUpdateAvailable &popup) {
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
        EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(ended, 0);
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
        EXPECT_TRUE(page.IsWindowVisible());
        ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes().empty(); }));
        EXPECT_NE(boxes.boxes()[0].text.find(c.told), std::wstring::npos)
            << ToUtf8(boxes.boxes()[0].text);
    }
    // The program was fetched before it was refused.
    EXPECT_EQ(standIn.RequestCount(), 2u);
}

// An offer whose program has no size it can be held to would be fetched without a bound (an
// endless answer fills the disk): it is not made, nothing is fetched, and the person is told why.
TEST_F(UpdateTest, AnOfferWithoutAUsableSizeFetchesNothing)
{
    ScriptedReply setup{200, std::string(999, 'x')};
    standIn.SetReply("GET", "/setup.bin", setup);
    const std::string pastLargest = std::to_string(kLargestUpdate + 1);
    struct Case
    {
        const char *name;
        std::string size;
        std::string code;
    } cases[] = {
        {"no size", "", ""},
        {"a size of 0", "0", ""},
        {"a size past 64 bits", "18446744073709551616", ""},
        {"a size of 25 digits", "1000000000000000000000000", ""},
        {"a size larger than any setup program", pastLargest, ""},
        {"no size, mandatory", "", "200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        standIn.ClearRequests();
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, L"");
        Offer(Answer(Url("/setup.bin"), "V3.0", c.code, c.size));
        bool offered = false;
        WhenOffered([&](DlgAppUpdateAvailable &popup) {
            offered = true;
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
        EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
        watching = false;
        EXPECT_FALSE(offered);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(closed, 0);
        // The question was asked; the program was never asked for.
        EXPECT_EQ(standIn.RequestCount(), 1u);
        EXPECT_EQ(standIn.LastRequest().method, "POST");
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup.part"));
        ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes().empty(); }));
        EXPECT_EQ(boxes.boxes()[0].text.find(L"The update service offered a new version"), 0u)
            << ToUtf8(boxes.boxes()[0].text);
        EXPECT_NE(boxes.boxes()[0].text.find(L"it is not downloaded"), std::wstring::npos);
        if (!c.size.empty())
            EXPECT_NE(boxes.boxes()[0].text.find(FromUtf8(c.size.substr(0, 20))),
                      std::wstring::npos)
                << ToUtf8(boxes.boxes()[0].text);
    }
}

// The announced size is the download's bound: a program sent without end, one that announces
// more than was offered, or a disk that fills while it comes leave no file behind, start nothing,
// and the person is told why in the words of that failure.
TEST_F(UpdateTest, TheDownloadIsHeldToTheAnnouncedSize)
{
    constexpr std::uint64_t kSize = 300 * 1024;
    RawServer endless([](int socket, const std::string &) {
        if (!RawServer::SendAll(socket, "HTTP/1.1 200 OK\r\nContent-Type: "
                                        "application/octet-stream\r\nConnection: close\r\n\r\n"))
            return;
        const std::string piece(64 * 1024, '\x5a');
        for (int i = 0; i < 64 * 1024 && RawServer::SendAll(socket, piece); ++i) {
        }
    });
    ASSERT_TRUE(endless.Start());
    ScriptedReply larger;
    larger.generatedSize = kSize + 1;
    standIn.SetReply("GET", "/larger.bin", larger);
    ScriptedReply whole;
    whole.generatedSize = kSize;
    standIn.SetReply("GET", "/whole.bin", whole);
    const std::wstring boundText = DownloadTooLargeText(kSize);
    struct Case
    {
        const char *name;
        std::string url;
        std::wstring told;
        rlim_t diskRoom; // > 0: the disk takes no file larger than this
    } cases[] = {
        {"an endless body", endless.Url("/setup.bin"), boundText, 0},
        {"a body announced larger than offered", Url("/larger.bin"), boundText, 0},
        {"a disk that fills", Url("/whole.bin"), L"There is no room left on the disk", 16 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, L"");
        Offer(Answer(c.url, "V3.0", "", std::to_string(kSize)));
        WhenOffered([](DlgAppUpdateAvailable &popup) {
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
        {
            std::optional<FileSizeLimit> full;
            if (c.diskRoom)
                full.emplace(c.diskRoom);
            EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
        }
        watching = false;
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(ended, 0);
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup.part"));
        ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes().empty(); }));
        EXPECT_EQ(boxes.boxes()[0].text.find(L"The update could not be downloaded."), 0u)
            << ToUtf8(boxes.boxes()[0].text);
        EXPECT_NE(boxes.boxes()[0].text.find(c.told), std::wstring::npos)
            << ToUtf8(boxes.boxes()[0].text);
        EXPECT_NE(boxes.boxes()[0].text.find(L"Nothing was installed."), std::wstring::npos);
    }
}

// The person's choice is read at the last moment: Cancel pressed at any step of the update
// (before its download, while it comes, while the finished program's signature is checked, as
// the download thread ends just before the program would start) starts nothing, keeps no file
// of the program and shows no message. The program offered is the maker's, signed: only the
// Cancel keeps it from starting.
TEST_F(UpdateTest, CancelAtEachStepStartsNothing)
{
    const size_t size = 300 * 1024;
    std::string generated(size, '\0');
    for (size_t i = 0; i < size; ++i)
        generated[i] = GeneratedByte(i);
    const std::string signature = SignatureOf(dir.path(), generated);
    // Set when the step is reached (on the download thread or the service's), until the UI has
    // clicked Cancel.
    std::atomic<bool> reached{false}, clicked{false};
    auto holdUntilClicked = [&] {
        reached = true;
        EXPECT_TRUE(WaitUntil([&] { return clicked.load(); }));
    };
    struct Case
    {
        const char *name;
        std::optional<UpdateStep> step; // none: while the program downloads
    } cases[] = {
        {"before the download", UpdateStep::Download},
        {"while the program downloads", std::nullopt},
        {"during the signature check", UpdateStep::SignatureCheck},
        {"just after the signature check", UpdateStep::Verified},
        {"just before the start", UpdateStep::Start},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reached = false;
        clicked = false;
        boxes.clear();
        standIn.ClearRequests();
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, L"");
        // The program is sent once the step is passed: while the service holds it, the download
        // is under way.
        standIn.Host().Route("GET", "/setup.bin", [&](const services::ServiceRequest &) {
            if (!c.step)
                holdUntilClicked();
            ScriptedReply setup;
            setup.generatedSize = size;
            return setup;
        });
        AppUpdateHooks hooks = GetAppUpdateHooks();
        hooks.onStep = [&](UpdateStep step) {
            if (c.step && step == *c.step)
                holdUntilClicked();
        };
        SetAppUpdateHooks(hooks);
        Offer(WithSignature(Answer(Url("/setup.bin"), "V3.0", "", std::to_string(size)),
                            signature));
        WhenOffered([](DlgAppUpdateAvailable &popup) {
            QTest::mouseClick(popup.updateNowButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
        });
        inDownload = [&](DlgAppUpdateAvailable &popup) {
            if (reached && !clicked && popup.cancelButton().IsWindowEnabled()) {
                QTest::mouseClick(popup.cancelButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
                clicked = true;
            }
        };
        EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
        watching = false;
        inDownload = nullptr;
        hooks.onStep = nullptr;
        SetAppUpdateHooks(hooks);
        EXPECT_TRUE(clicked);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(ended, 0);
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup.part"));
        EXPECT_EQ(FindPopup(), nullptr);
        EXPECT_TRUE(page.IsWindowVisible());
        PumpPendingMessages();
        EXPECT_TRUE(boxes.boxes().empty());
        if (c.step == UpdateStep::Download) {
            // Only the question went out.
            EXPECT_EQ(standIn.RequestCount(), 1u);
        }
    }
}

TEST_F(UpdateTest, CancelDuringTheDownloadStartsNothing)
{
    ScriptedReply setup;
    setup.generatedSize = 32u * 1024 * 1024;
    setup.chunkSize = 64 * 1024;
    standIn.SetReply("GET", "/setup.bin", setup);
    Offer(Answer(Url("/setup.bin"), "V3.0", "", std::to_string(setup.generatedSize)));
    WhenOffered([](DlgAppUpdateAvailable &popup) {
        SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    });
    cancelInDownload = true;
    EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
    EXPECT_TRUE(sawDownloadView);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
    EXPECT_EQ(FindPopup(), nullptr);
}

// The program is quit while the setup program downloads: the download ends (the service still
// holds its answer: nothing but the quit ended it), nothing is started, the popup goes, and the
// quit stays for the main loop; the program does not crash.
TEST_F(UpdateTest, AQuitDuringTheDownloadEndsItAndStartsNothing)
{
    SilentService silent;
    silent.Install(standIn.Host(), "/setup.bin", "GET");
    Offer(Answer(Url("/setup.bin"), "V3.0", "", "300000"));
    WhenOffered([](DlgAppUpdateAvailable &popup) {
        QTest::mouseClick(popup.updateNowButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    });
    bool quit = false;
    inDownload = [&](DlgAppUpdateAvailable &) {
        if (!quit && silent.Arrived() == 1) {
            quit = true;
            PostQuitMessage(0);
        }
    };
    EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(IsQuitPending());
    ClearQuit();
    EXPECT_TRUE(silent.Holding());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
    EXPECT_EQ(FindPopup(), nullptr);
}

// The quit comes as the download thread ends, its notice to the popup not yet served: waiting
// for the thread serves the notice (which ends the thread) and must not end it a second time.
TEST_F(UpdateTest, AQuitAsTheDownloadEndsWaitsForTheThreadOnce)
{
    // A refused connection: the thread ends at once and sends no progress.
    Offer(Answer("http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) +
                 "/setup.bin"));
    ASSERT_EQ(RequestAppUpdate(true), S_OK);
    DlgAppUpdateAvailable popup;
    ASSERT_TRUE(popup.Layout(main.handle(), page.handle(), false));
    popup.ShowDownloadView();
    popup.StartDownload();
    ASSERT_TRUE(WaitUntil([&] { return popup.downloadEnded(); }));
    PostQuitMessage(0);
    popup.WaitForDownload();
    EXPECT_FALSE(popup.downloading());
    EXPECT_NE(popup.result(), 0);
    EXPECT_TRUE(IsQuitPending());
    ClearQuit();
    EXPECT_TRUE(started.empty());
}

TEST_F(UpdateTest, TheDownloadShowsThePercentOfTheAnnouncedSize)
{
    struct Case
    {
        const char *size;
        LPARAM received;
        int bar;
        const wchar_t *text;
    } cases[] = {
        {"1000", 500, 50, L"50%"},
        {"1000", 667, 66, L"66%"},
        {"1000", 1011, 66, L"66%"}, // above 100: ignored
        {"", 500, 0, L""},          // no size announced: no percentage
    };
    std::unique_ptr<DlgAppUpdateAvailable> popup;
    std::string size = "-";
    for (const Case &c : cases) {
        if (c.size != size) {
            size = c.size;
            CurrentAppUpdate() = {};
            Offer(Answer(Url("/setup.bin"), "V3.0", "", c.size));
            // An offer without a size is never made; the popup still shows no percentage
            // without one.
            ASSERT_EQ(RequestAppUpdate(true), std::string(c.size).empty() ? E_FAIL : S_OK);
            popup = std::make_unique<DlgAppUpdateAvailable>();
            ASSERT_TRUE(popup->Layout(main.handle(), page.handle(), false));
            popup->ShowDownloadView();
        }
        // The message's total is not what counts: the announced size is.
        EXPECT_EQ(SendMessage(popup->handle(), WM_DOWNLOAD_PROGRESS, 99, c.received), 1);
        EXPECT_EQ(popup->bar().GetPosition(), c.bar) << c.size << " " << c.received;
        EXPECT_EQ(popup->percentText().GetText(), c.text) << c.size << " " << c.received;
    }
}

TEST_F(UpdateTest, TheDownloadViewHidesTheOfferAndShowsTheCancelWithTheFocus)
{
    Offer(Answer(Url("/setup.bin")));
    ASSERT_EQ(RequestAppUpdate(true), S_OK);
    DlgAppUpdateAvailable popup;
    ASSERT_TRUE(popup.Layout(main.handle(), page.handle(), false));
    popup.ShowOverOwner();
    popup.ShowDownloadView();
    EXPECT_EQ(popup.GetWindowText(), L"Downloading update");
    EXPECT_FALSE(popup.titleLabel().IsWindowVisible());
    EXPECT_FALSE(popup.updateNowButton().IsWindowVisible());
    EXPECT_FALSE(popup.remindLaterButton().IsWindowVisible());
    EXPECT_TRUE(popup.bar().IsWindowVisible());
    EXPECT_TRUE(popup.cancelButton().IsWindowVisible());
    PumpPendingMessages();
    EXPECT_EQ(Window::GetFocus(), popup.cancelButton().handle());
    // The offer's keys are gone with it: Enter is no update now, Esc no remind later.
    SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0);
    SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
    EXPECT_FALSE(popup.IsClosed());
    EXPECT_EQ(closed, 0);
}

// The update's download fails for its service: the person is told so, in the words of what
// happened, once the popup has gone, and nothing is started or kept.
TEST_F(UpdateTest, ADownloadTheServiceFailedIsTold)
{
    SilentService silent;
    silent.Install(standIn.Host(), "/setup.bin", "GET");
    SetTransferTimeouts(0, 1000);
    struct Case
    {
        const char *name;
        std::string url;
        const wchar_t *told;
    } cases[] = {
        {"reached, then silent", Url("/setup.bin"),
         L"The update could not be downloaded: the update service did not answer in time. "
         L"Nothing was installed; the program goes on as it is."},
        {"out of reach",
         "http://127.0.0.1:" + std::to_string(ServiceStandIn::ClosedPort()) + "/setup.bin",
         L"The update could not be downloaded: the update service could not be reached. "
         L"Nothing was installed; the program goes on as it is."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, L"");
        Offer(Answer(c.url, "V3.0", "", "300000"));
        WhenOffered([](DlgAppUpdateAvailable &popup) {
            QTest::mouseClick(popup.updateNowButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
        });
        EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
        EXPECT_EQ(FindPopup(), nullptr);
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(ended, 0);
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
        ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes().empty(); }));
        EXPECT_EQ(boxes.boxes().size(), 1u);
        EXPECT_NE(boxes.boxes()[0].text.find(c.told), std::wstring::npos)
            << ToUtf8(boxes.boxes()[0].text);
    }
    SetTransferTimeouts(0, 0);
    silent.LetGo();
}

TEST_F(UpdateTest, RemindLaterGoesOnWithoutDownloading)
{
    Offer(Answer(Url("/setup.bin")));
    WhenOffered([](DlgAppUpdateAvailable &popup) {
        QTest::mouseClick(popup.remindLaterButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    });
    EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(standIn.RequestCount(), 1u); // the request, no download
    EXPECT_EQ(GetLastUpdateCheck(), L"20261214");
}

// The person stops the update while its program downloads: with Cancel, or by quitting the
// program. The download is under way (pieces of it have come and are shown): it ends, the
// program closes the connection (the server would go on for ever). Or it still waits for another
// transfer to end: it is never sent, whenever that transfer ends, and the service receives
// nothing. Either way the popup goes without a message, as after any failed download, nothing
// is started and no file of the program is left where the finished download would be.
TEST_F(UpdateTest, AStopDuringTheDownloadEndsItAndKeepsNothing)
{
    struct Case
    {
        const char *name;
        bool quit;
        bool behindAnotherTransfer;
        // Pressed as the person does instead of a click on Cancel (0: the click).
        Qt::Key key = Qt::Key(0);
    } cases[] = {
        {"Cancel while the pieces come", false, false},
        {"a quit while the pieces come", true, false},
        {"Cancel while another transfer runs", false, true},
        {"a quit while another transfer runs", true, true},
        {"Esc while the pieces come", false, false, Qt::Key_Escape},
        {"Space on the Cancel while the pieces come", false, false, Qt::Key_Space},
        {"Enter on the Cancel while the pieces come", false, false, Qt::Key_Return},
        {"Esc while another transfer runs", false, true, Qt::Key_Escape},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EndlessSetup setup;
        ASSERT_TRUE(setup.Start());
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, L"");
        Offer(Answer(setup.Url(), "V3.0", "", std::to_string(EndlessSetup::kAnnounced)));
        sawDownloadView = false;

        // The other transfer: it holds the one transfer lock of the process from the moment
        // the offer is taken until the stop has reached the download. (It looks at the flag
        // the stop sets, never at the popup, which may be gone by then.)
        std::atomic<bool> held{false}, stopAsked{false}, over{false};
        std::atomic<DlgAppUpdateAvailable *> shown{nullptr};
        std::thread other;
        WhenOffered([&](DlgAppUpdateAvailable &popup) {
            shown = &popup;
            if (c.behindAnotherTransfer) {
                other = std::thread([&] {
                    TransferLock lock;
                    held = true;
                    WaitUntil([&] { return over || (stopAsked && DownloadCancelEvent.load()); });
                });
                ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
            }
            QTest::mouseClick(popup.updateNowButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
        });
        bool messageShown = false;
        inDownload = [&](DlgAppUpdateAvailable &popup) {
            if (stopAsked)
                return;
            const bool ready = c.behindAnotherTransfer ? popup.downloadBegun()
                                                       : !popup.percentText().GetText().empty();
            if (!ready)
                return;
            stopAsked = true;
            // The Cancel has the focus (and shows it), so the keys reach it.
            EXPECT_EQ(Window::GetFocus(), popup.cancelButton().handle());
            if (c.quit)
                PostQuitMessage(0);
            else if (c.key)
                test::SystemKey(popup.widget(), c.key);
            else
                QTest::mouseClick(popup.cancelButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
        };
        page.onTimer = [&] {
            if (ShadowPopup *popup = FindPopup(); popup && popup != shown.load() && shown.load())
                messageShown = true;
            Watch();
        };
        // Should the stop not end the download, the test ends it after its bound.
        std::atomic<bool> gaveUp{false};
        std::thread watchdog([&] {
            if (!WaitUntil([&] { return over.load(); })) {
                gaveUp = true;
                setup.CutOff();
            }
        });

        EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
        over = true;
        watchdog.join();
        if (other.joinable())
            other.join();
        if (c.quit) {
            EXPECT_TRUE(IsQuitPending());
            ClearQuit();
        }
        EXPECT_TRUE(stopAsked);
        EXPECT_FALSE(gaveUp) << "the stop did not end the download";
        if (c.behindAnotherTransfer)
            EXPECT_EQ(setup.Requests(), 0);
        else if (!gaveUp)
            EXPECT_TRUE(WaitUntil([&] { return setup.ProgramLeft(); }));
        EXPECT_FALSE(messageShown);
        EXPECT_EQ(FindPopup(), nullptr);
        EXPECT_TRUE(page.IsWindowVisible());
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(ended, 0);
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup.part"));
        watching = false;
        inDownload = nullptr;
        page.onTimer = [this] { Watch(); };
    }
}

// The update is started only when it is the maker's: signed with the maker's key, whose public half
// the installation keeps. The program offered is a real one of the test's, which leaves a marker
// when it runs; the road is taken from the offer through the download to the start. Every other
// program is deleted before anything could start it, the person is told in plain words, and the
// program goes on (nothing ends it).
TEST_F(UpdateTest, OnlyAnUpdateSignedByTheMakerIsStarted)
{
    const fs::path marker = dir.path() / "setup-ran.txt";
    // Leaves its arguments in the marker file (written whole, then renamed into place).
    const std::string script = "#!/bin/sh\nprintf '%s ' \"$@\" > '" + marker.string() +
                               ".part' && mv '" + marker.string() + ".part' '" +
                               marker.string() + "'\n";
    const fs::path offered = dir.path() / "offered-setup.sh";
    std::ofstream(offered, std::ios::binary) << script;

    // A key pair the installation does not have.
    const fs::path strangerKey = dir.path() / "stranger.pem";
    ProcessOptions makeKey;
    makeKey.program = L"openssl";
    makeKey.arguments = {L"genpkey", L"-algorithm", L"EC", L"-pkeyopt",
                         L"ec_paramgen_curve:P-256", L"-out", FromUtf8(strangerKey.string())};
    ASSERT_EQ(RunProcess(makeKey), 0);
    // An installation without the key, and one whose key file is no key.
    const fs::path keyless = dir.path() / "keyless";
    fs::create_directories(keyless);
    const fs::path brokenKey = dir.path() / "broken-key";
    fs::create_directories(brokenKey);
    std::ofstream(brokenKey / "UpdateKey.pem") << "-----BEGIN PUBLIC KEY-----\nAAAA\n";

    // The demo services, offering the program signed with the demo maker's key of their settings.
    services::DemoServicesSettings settings;
    settings.serverRoot = SourceDir() / "demo";
    settings.dataFolder = dir.path() / "services";
    settings.cabinetTool = ProgramFolder() / "cabarc";
    settings.offeredUpdate = offered;
    settings.offeredUpdateVersion = "V3.0";
    services::DemoServices demoServices(settings);
    std::string error;
    ASSERT_TRUE(demoServices.Load(error)) << error;
    demoServices.Mount(standIn.Host());

    const std::string size = std::to_string(script.size());
    const std::string url = Url("/setup.bin");
    ScriptedReply program;
    program.body = script;
    program.contentType = "application/octet-stream";
    standIn.SetReply("GET", "/setup.bin", program);
    std::vector<unsigned char> noise(72);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<unsigned char>(i * 37 + 11);
    const std::string noiseBase64 = test::forms::Base64(std::string(noise.begin(), noise.end()));
    const std::string unsigned_ = Answer(url, "V3.0", "", size);

    struct Case
    {
        const char *name;
        std::string answer; // empty: the demo services answer
        fs::path installation;
        bool starts;
    };
    const Case cases[] = {
        {"signed by the maker, from the demo services", "", DemoBin(), true},
        {"signed by the maker", WithSignature(unsigned_, SignatureOf(dir.path(), script)),
         DemoBin(), true},
        {"no signature", unsigned_, DemoBin(), false},
        {"an empty signature", WithSignature(unsigned_, ""), DemoBin(), false},
        {"a signature that is no base64", WithSignature(unsigned_, "not*base64!"), DemoBin(),
         false},
        {"a signature of noise", WithSignature(unsigned_, noiseBase64), DemoBin(), false},
        {"the maker's signature of another file",
         WithSignature(unsigned_, SignatureOf(dir.path(), script + "\n# another program\n")),
         DemoBin(), false},
        {"signed by a key the installation does not have",
         WithSignature(unsigned_, SignatureOf(dir.path(), script, Slurp(strangerKey))),
         DemoBin(), false},
        {"signed by the maker, the installation without its key",
         WithSignature(unsigned_, SignatureOf(dir.path(), script)), keyless, false},
        {"signed by the maker, the installation's key no key",
         WithSignature(unsigned_, SignatureOf(dir.path(), script)), brokenKey, false},
    };
    // The real start, watched.
    SetAppUpdateHooks({});
    const auto start = GetAppUpdateHooks().startSetup;
    AppUpdateHooks hooks;
    hooks.now = [this] { return now; };
    hooks.startSetup = [&](const std::wstring &program, const std::vector<std::wstring> &args) {
        started.push_back(program);
        return start(program, args);
    };
    hooks.endProgram = [this] { ++ended; };
    SetAppUpdateHooks(hooks);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker);
        started.clear();
        ended = 0;
        boxes.clear();
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, L"");
        SetSetting(Setting::InstallFolder, SystemPath(c.installation));
        // The demo services answer first; once an answer is scripted it wins over them.
        if (c.answer.empty()) {
            MediaServerList.clear();
            Record(L"AppUpdateServer", L"url_app_update", services::kUpdatePath);
        } else {
            MediaServerList.clear();
            Record(L"AppUpdateServer", L"url_app_update", "/update", L"p&ss=word");
            Offer(c.answer);
        }
        WhenOffered([](DlgAppUpdateAvailable &popup) {
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
        EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
        watching = false;
        const fs::path program = Work() / "ZenoloStudio_setup";
        if (c.starts) {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0], SystemPath(program));
            EXPECT_EQ(ended, 1);
            ASSERT_TRUE(WaitUntil([&] { return fs::exists(marker); }));
            EXPECT_EQ(Slurp(marker), "/S /progress=1 /run=1 ");
            EXPECT_TRUE(boxes.boxes().empty());
        } else {
            EXPECT_TRUE(started.empty());
            EXPECT_EQ(ended, 0);
            // Deleted before the road ended: nothing can start it later either.
            EXPECT_FALSE(fs::exists(program));
            EXPECT_FALSE(fs::exists(marker));
            ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes().empty(); }));
            EXPECT_NE(boxes.boxes()[0].text.find(
                          L"The downloaded update could not be confirmed as coming from the "
                          L"maker of Zenolo Studio ("),
                      std::wstring::npos)
                << ToUtf8(boxes.boxes()[0].text);
            EXPECT_NE(boxes.boxes()[0].text.find(L"nothing was installed"), std::wstring::npos);
            EXPECT_EQ(FindPopup(), nullptr);
            EXPECT_TRUE(page.IsWindowVisible());
        }
        // The program was fetched in each case.
        EXPECT_EQ(standIn.LastRequest().method, "GET");
    }
}

// A Cancel clicked once the download thread has ended, before the window has heard of its end,
// is the person's last word: the program the thread left is not started, nor kept.
TEST_F(UpdateTest, CancelAfterTheDownloadThreadEndedStartsNothing)
{
    const size_t size = 300 * 1024;
    std::string generated(size, '\0');
    for (size_t i = 0; i < size; ++i)
        generated[i] = GeneratedByte(i);
    ScriptedReply setup;
    setup.generatedSize = size;
    standIn.SetReply("GET", "/setup.bin", setup);
    // The thread waits at its end until the UI waits for it to have ended; the UI clicks Cancel
    // as soon as it has, before the message of its end is handled.
    std::atomic<bool> reached{false}, uiWaiting{false};
    bool clicked = false, endedBeforeClick = false;
    AppUpdateHooks hooks = GetAppUpdateHooks();
    hooks.onStep = [&](UpdateStep step) {
        if (step != UpdateStep::Start)
            return;
        reached = true;
        EXPECT_TRUE(WaitUntil([&] { return uiWaiting.load(); }));
    };
    SetAppUpdateHooks(hooks);
    Offer(WithSignature(Answer(Url("/setup.bin"), "V3.0", "", std::to_string(size)),
                        SignatureOf(dir.path(), generated)));
    WhenOffered([](DlgAppUpdateAvailable &popup) {
        QTest::mouseClick(popup.updateNowButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
    });
    inDownload = [&](DlgAppUpdateAvailable &popup) {
        if (!reached || clicked)
            return;
        uiWaiting = true;
        EXPECT_TRUE(WaitUntil([&] { return popup.downloadEnded(); }));
        endedBeforeClick = popup.downloadEnded();
        QTest::mouseClick(popup.cancelButton().widget(), Qt::LeftButton, {}, QPoint(5, 5));
        clicked = true;
    };
    EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
    watching = false;
    inDownload = nullptr;
    hooks.onStep = nullptr;
    SetAppUpdateHooks(hooks);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(endedBeforeClick);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
    EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup.part"));
    EXPECT_EQ(FindPopup(), nullptr);
    EXPECT_TRUE(page.IsWindowVisible());
    PumpPendingMessages();
    EXPECT_TRUE(boxes.boxes().empty());
}

// A disk without room for the whole program fetches none of it, however much room it has: the
// person is told the size and the room, and nothing is started.
TEST_F(UpdateTest, ADiskWithoutRoomForTheProgramFetchesNothing)
{
    constexpr std::uint64_t kSize = 300 * 1024;
    ScriptedReply setup;
    setup.generatedSize = kSize;
    standIn.SetReply("GET", "/setup.bin", setup);
    const struct
    {
        const char *name;
        std::uint64_t room;
    } cases[] = {
        {"room for a third of it", kSize / 3},
        {"room for three quarters of it", kSize * 3 / 4},
        {"a byte short", kSize - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        standIn.ClearRequests();
        CurrentAppUpdate() = {};
        SetSetting(Setting::LastUpdateCheck, L"");
        Offer(Answer(Url("/setup.bin"), "V3.0", "", std::to_string(kSize)));
        WhenOffered([](DlgAppUpdateAvailable &popup) {
            SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0);
        });
        SetDiskFreeSpaceCap(c.room);
        EXPECT_EQ(CheckForAppUpdate(main.handle(), false), S_OK);
        SetDiskFreeSpaceCap(UINT64_MAX);
        watching = false;
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(ended, 0);
        // Only the question went out.
        EXPECT_EQ(standIn.RequestCount(), 1u);
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup"));
        EXPECT_FALSE(fs::exists(Work() / "ZenoloStudio_setup.part"));
        ASSERT_TRUE(PumpUntil([&] { return !boxes.boxes().empty(); }));
        EXPECT_EQ(boxes.boxes()[0].text,
                  L"The update (" + std::to_wstring(kSize) +
                      L" bytes) could not be downloaded: there is no room for it on the disk (" +
                      std::to_wstring(c.room) + L" bytes free). Nothing was installed.")
            << ToUtf8(boxes.boxes()[0].text);
    }
}

ZENOLO_TOOLKIT_TEST_MAIN()
