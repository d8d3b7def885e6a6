// The demo installation's server records name the demo services: every service the program
// calls has its record, on loopback and the services' port, with the services' account, and
// every record's address is a route the services answer. The program itself serves on its port,
// ends with the process it watches, and refuses a port another copy holds.

#include "tests/tools/DemoServicesFixture.h"

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "platform/base/Process.h"
#include "tests/support/Wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

struct Service
{
    const wchar_t *id;
    const wchar_t *token;
    const char *method;     // how the program calls it
    const wchar_t *request; // what follows the address
};

// The records the program finds by id and the keys it resolves.
const Service kServices[] = {
    {L"ProductMatrixServer", L"src_product_matrix", "POST", L""},
    {L"ShippingMatrixServer", L"src_shipping_matrix", "POST", L""},
    {L"MusicMatrixServer", L"src_music_matrix", "POST", L""},
    {L"SalesServer", L"url_sales_server", "POST", L""},
    {L"ShippingAddressServer", L"url_ship_to_address", "POST", L""},
    {L"PaymentServer", L"url_payment", "POST", L""},
    {L"OrderUploadServer", L"url_order_upload", "POST", L""},
    {L"AudioResourceServer", L"url_audio_resources", "POST", L""},
    {L"AudioDownloadServer", L"url_download_audio", "GET", L"\\QOR-20-0001\\xlink.xml"},
    {L"StyleDownloadServer", L"url_download_storyboard", "GET", L"?sku=QOR-50-0001"},
    {L"AppUpdateServer", L"url_app_update", "POST", L""},
};

class DemoRecordsTest : public DemoServicesTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DemoServicesTest::SetUp());
        ASSERT_TRUE(server.Open(
            SystemPath(SourceDir() / "demo" / "Bin" / "Install.ZNX_en_US" / "Server.xml"),
            XmlReadOptions::Outside()));
        ASSERT_TRUE(server.Read());
        server.ReleaseParser();
    }

    XmlDocument server;
};

} // namespace

TEST_F(DemoRecordsTest, EveryServiceHasARecordOnTheServicesPort)
{
    CreateMediaServers(server.GetRoot());
    const std::wstring base =
        L"http://127.0.0.1:" + std::to_wstring(services::kDemoServicesPort) + L"/";
    for (const Service &service : kServices) {
        SCOPED_TRACE(ToUtf8(service.id));
        QORMediaServer *record = FindMediaServer(L"HttpServerResource", service.id);
        ASSERT_TRUE(record);
        // (The location is path-expanded, which writes its slashes as backslashes.)
        std::wstring location = record->envReplacement;
        std::replace(location.begin(), location.end(), L'\\', L'/');
        EXPECT_EQ(location.rfind(base, 0), 0u) << ToUtf8(location);
        EXPECT_EQ(record->xmlToken, service.token);
        EXPECT_TRUE(record->httpConnection);
        // The key resolves to this record's address.
        std::wstring address;
        EXPECT_EQ(ResolveServerPath(std::wstring(service.token) + service.request, address),
                  record);
        EXPECT_EQ(address, record->envReplacement + service.request);
        // The records carry the services' account.
        EXPECT_TRUE(
            demo->Catalogue().CheckAccount(ToUtf8(record->userName), ToUtf8(record->userPassword)));
    }
}

TEST_F(DemoRecordsTest, EveryRecordsAddressIsARouteOfTheServices)
{
    // The records as they stand, moved to the stand-in's port.
    XmlElement list(L"ServerResourceList");
    const std::wstring demoBase =
        L"http://127.0.0.1:" + std::to_wstring(services::kDemoServicesPort);
    for (const auto &child : server.GetRoot()->GetChildren()) {
        if (child->GetName() != L"HttpServerResource")
            continue;
        auto copy = child->Clone(true);
        XmlAttribute *location = copy->GetAttributeByName(L"envReplacement");
        ASSERT_TRUE(location);
        std::wstring value = location->GetValue();
        ASSERT_EQ(value.rfind(demoBase, 0), 0u);
        location->SetValue(Wide(standIn.BaseUrl()) + value.substr(demoBase.size()));
        list.AppendChild(std::move(copy));
    }
    CreateMediaServers(&list);
    for (const Service &service : kServices) {
        SCOPED_TRACE(ToUtf8(service.id));
        QORMediaServer *record = FindMediaServer(L"HttpServerResource", service.id);
        ASSERT_TRUE(record);
        std::wstring address;
        ResolveServerPath(std::wstring(service.token) + service.request, address);
        InternetUrl url;
        ASSERT_TRUE(ParseInternetUrl(address, url));
        const std::string body = "username=" + ToUtf8(UrlEncodeFormValue(record->userName)) +
                                 "&password=" + ToUtf8(UrlEncodeFormValue(record->userPassword)) +
                                 "&locale=en_US&appName=ZenoloStudio";
        std::string answer;
        const long status = Send(record, service.method, url.object,
                                 {"Content-Type: application/x-www-form-urlencoded"}, body, answer);
        EXPECT_NE(answer, "no such route");
        EXPECT_NE(status, 401) << answer;
        EXPECT_NE(status, 404) << answer;
    }
}

// The program itself: it serves on the port it is given and ends with the process it watches.
TEST(DemoServicesProgram, ServesAndEndsWithTheWatchedProcess)
{
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    TempDir dir;
    Process watched;
    ProcessOptions sleeper;
    sleeper.program = L"sleep";
    sleeper.arguments = {L"60"};
    ASSERT_TRUE(watched.Start(sleeper));

    const int port = ServiceStandIn::ClosedPort();
    Process program;
    ProcessOptions options;
    options.program = FromUtf8((ProgramFolder() / "demo-services").string());
    options.arguments = {L"--root",      FromUtf8((SourceDir() / "demo").string()),
                         L"--data",      FromUtf8((dir.path() / "data").string()),
                         L"--port",      std::to_wstring(port),
                         L"--watch-pid", std::to_wstring(watched.pid())};
    options.stderrFile = FromUtf8((dir.path() / "log.txt").string());
    ASSERT_TRUE(program.Start(options));

    XmlElement list(L"ServerResourceList");
    list.AppendChild(
        Resource(L"HttpServerResource",
                 {{L"id", L"AppUpdateServer"},
                  {L"xmlToken", L"url_app_update"},
                  {L"envReplacement", L"http://127.0.0.1:" + std::to_wstring(port) + L"/update"},
                  {L"userName", kDemoUser},
                  {L"userPassword", kDemoPassword}}));
    SetSetting(Setting::AppName, L"ZenoloStudio");
    CreateMediaServers(&list);
    QORMediaServer *record = FindMediaServer(L"HttpServerResource", L"AppUpdateServer");
    ASSERT_TRUE(record);
    const std::wstring body = L"appName=ZenoloStudio&username=demo&password=zenolo-demo";
    std::wstring answer;
    HRESULT result = E_FAIL;
    // It starts listening a moment after it starts.
    const auto giveUp = std::chrono::steady_clock::now() + test::kGiveUp;
    while (result != S_OK && program.isRunning() && std::chrono::steady_clock::now() < giveUp) {
        result = record->PostRequest(record->envReplacement, body, &answer);
        if (result != S_OK)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result, S_OK) << ReadFile(dir.path() / "log.txt");
    EXPECT_NE(answer.find(L"<url></url>"), std::wstring::npos);

    // The log names requests, never their content.
    ::kill(watched.pid(), SIGTERM);
    EXPECT_TRUE(watched.Wait(10'000));
    EXPECT_TRUE(program.Wait(30'000));
    EXPECT_EQ(program.exitCode(), 0);
    const std::string log = ReadFile(dir.path() / "log.txt");
    EXPECT_NE(log.find("POST /update"), std::string::npos) << log;
    EXPECT_EQ(log.find("zenolo-demo"), std::string::npos) << log;
    ShutdownMediaServers();
}

// Without --root the program takes the folder above its own as the server root, as the demo
// installation lays it out (Bin inside the root).
TEST(DemoServicesProgram, TheServerRootIsTheFolderAboveTheProgram)
{
    TempDir dir;
    ProcessOptions options;
    options.program = FromUtf8((ProgramFolder() / "demo-services").string());
    options.arguments = {L"--data", FromUtf8((dir.path() / "data").string()), L"--port",
                         std::to_wstring(ServiceStandIn::ClosedPort())};
    options.stderrFile = FromUtf8((dir.path() / "log.txt").string());
    const fs::path root = fs::canonical(ProgramFolder()).parent_path();
    if (fs::exists(root / "DemoServices" / "Services.xml"))
        GTEST_SKIP() << "the build folder holds a data file of its own";
    EXPECT_EQ(RunProcess(options), 1);
    const std::string log = ReadFile(dir.path() / "log.txt");
    EXPECT_NE(log.find((root / "DemoServices" / "Services.xml").string()), std::string::npos)
        << log;
}

// A port another server listens on is refused: a second host does not start on it (so payments
// and uploads never reach different copies), and the program says why and ends; a host ended a
// moment ago leaves its port free for the next at once.
TEST(DemoServicesProgram, ASecondCopyOnATakenPortRefusesToStartAndSaysSo)
{
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    services::ServiceHost first;
    first.Route("GET", "/hello",
                [](const services::ServiceRequest &) { return services::TextReply(200, "first"); });
    ASSERT_TRUE(first.Start());
    const int port = first.Port();

    services::ServiceHost second;
    EXPECT_FALSE(second.Start(port));
    EXPECT_FALSE(second.IsRunning());

    // The program watches a process that has ended already: a copy that did start anyway ends
    // on its own a moment later, and the test goes on to say so.
    Process ended;
    ProcessOptions quick;
    quick.program = L"true";
    ASSERT_TRUE(ended.Start(quick));
    ASSERT_TRUE(ended.Wait(60'000));
    TempDir dir;
    ProcessOptions options;
    options.program = FromUtf8((ProgramFolder() / "demo-services").string());
    options.arguments = {L"--root",      FromUtf8((SourceDir() / "demo").string()),
                         L"--data",      FromUtf8((dir.path() / "data").string()),
                         L"--port",      std::to_wstring(port),
                         L"--watch-pid", std::to_wstring(ended.pid())};
    options.stderrFile = FromUtf8((dir.path() / "log.txt").string());
    EXPECT_EQ(RunProcess(options), 1);
    const std::string log = ReadFile(dir.path() / "log.txt");
    EXPECT_NE(log.find("demo-services: cannot listen on 127.0.0.1:" + std::to_string(port) +
                       " (is another copy running?)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("listening on"), std::string::npos) << log;

    // The first copy alone answers; ended (after a connection, whose end the kernel keeps a
    // while), its port takes the next server at once.
    // The whole answer of a plain GET on a connection of its own.
    const auto get = [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
            const std::string request = "GET /hello HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                ssize_t(request.size())) {
                char buffer[4096];
                ssize_t n = 0;
                while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
                    answer.append(buffer, size_t(n));
            }
        }
        ::close(fd);
        return answer;
    };
    std::string answer = get();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nfirst")) << answer;
    first.Stop();
    services::ServiceHost next;
    next.Route("GET", "/hello",
               [](const services::ServiceRequest &) { return services::TextReply(200, "next"); });
    ASSERT_TRUE(next.Start(port));
    answer = get();
    EXPECT_TRUE(answer.ends_with("\r\n\r\nnext")) << answer;
    next.Stop();
}
