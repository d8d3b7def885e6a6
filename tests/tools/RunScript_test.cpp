// scripts/run starts the demo services and the program on them, and only on them: with the
// services' port held by another program (another copy still running), it says so and starts
// nothing, so that no order goes to the other copy's books. The script itself runs, on a build
// folder laid out as a finished build leaves it, with a build tool that has nothing to do and a
// program that notes how it was started.

#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "tests/support/TestPaths.h"
#include "tests/support/Wait.h"
#include "tools/demo-services/DemoServices.h"
#include "tools/demo-services/ServiceHost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

constexpr int kPort = services::kDemoServicesPort;

// Whether something accepts connections on the services' port.
bool PortAnswers()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(kPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return answers;
}

void WriteProgram(const fs::path &path, const std::string &text)
{
    WriteFile(path, "#!/bin/bash\n" + text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

// A build folder as a finished build of scripts/run leaves it, with the demo installation
// configured; its ZenoloStudio notes its start and whether the services answered then.
class RunScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const fs::path bin = build() / "demo" / "Bin";
        // The packages were installed for this very list.
        const fs::path digest = dir.path() / "digest.txt";
        ProcessOptions sum;
        sum.program = L"sha256sum";
        sum.arguments = {FromUtf8((SourceDir() / "scripts" / "install-deps").string())};
        sum.stdoutFile = FromUtf8(digest.string());
        ASSERT_EQ(RunProcess(sum), 0);
        const std::string line = ReadFile(digest);
        WriteFile(build() / ".packages-installed", line.substr(0, line.find(' ')) + "\n");
        // The build tool finds nothing to do.
        WriteProgram(dir.path() / "tools" / "cmake", "exit 0\n");
        // The services are the built ones, on the demo installation of the sources.
        WriteProgram(bin / "demo-services",
                     "exec '" + (ProgramFolder() / "demo-services").string() + "' --root '" +
                         (SourceDir() / "demo").string() + "' --data '" +
                         (dir.path() / "data").string() + "' \"$@\"\n");
        WriteProgram(bin / "ZenoloStudio",
                     "echo started > '" + started().string() + "'\n"
                     "if (exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(kPort) + ") 2>/dev/null; "
                     "then echo answered >> '" + started().string() + "'; fi\n");
        WriteFile(build() / "demo" / "Configuration.xml", "<Configuration/>\n");
        WriteFile(dir.path() / "home" / "data" / "Zenolo" / "Configuration.xml",
                  "<Configuration/>\n");
        // Configured after the installation was laid out.
        WriteFile(build() / "demo" / ".configured", "");
        fs::last_write_time(build() / "demo" / ".configured",
                            fs::file_time_type::clock::now() + std::chrono::hours(1));
    }

    fs::path build() const { return dir.path() / "build"; }
    fs::path started() const { return dir.path() / "started.txt"; }
    fs::path log() const { return dir.path() / "log.txt"; }

    // scripts/run to its end: its exit code.
    int Run()
    {
        const char *path = std::getenv("PATH");
        ProcessOptions options;
        options.program = L"env";
        options.arguments = {
            FromUtf8("PATH=" + (dir.path() / "tools").string() + ":" + (path ? path : "/usr/bin:/bin")),
            FromUtf8("ZENOLO_RUN_BUILD_DIR=" + build().string()),
            FromUtf8("HOME=" + (dir.path() / "home").string()),
            FromUtf8("XDG_DATA_HOME=" + (dir.path() / "home" / "data").string()),
            FromUtf8("TMPDIR=" + dir.path().string()),
            L"bash",
            FromUtf8((SourceDir() / "scripts" / "run").string())};
        options.stdoutFile = FromUtf8(log().string());
        options.stderrFile = options.stdoutFile;
        return RunProcess(options);
    }

    TempDir dir;
};

} // namespace

// Another copy holds the port: scripts/run says so, starts neither the services nor the program,
// and the other copy gets nothing from it.
TEST_F(RunScriptTest, WithThePortTakenItSaysSoAndStartsNothing)
{
    services::ServiceHost other;
    std::atomic<int> requests{0};
    other.Route("POST", "/order", [&](const services::ServiceRequest &) {
        ++requests;
        return services::TextReply(200, "1");
    });
    // The port is this test's to hold, or already held by someone else: taken either way.
    if (!other.Start(kPort))
        ASSERT_TRUE(PortAnswers()) << "port " << kPort << " can be neither held nor reached";

    EXPECT_EQ(Run(), 1);
    const std::string said = ReadFile(log());
    EXPECT_NE(said.find("127.0.0.1:" + std::to_string(kPort) +
                        ", the port of the demo services, is taken by another program"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("Zenolo Studio was not started"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(started())) << "the program was started: " << said;
    EXPECT_EQ(said.find("demo-services: listening"), std::string::npos) << said;
    EXPECT_EQ(requests.load(), 0);
    // Nothing of the run is left in the temporary folder.
    for (const auto &entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("zenolo-run.", 0), std::string::npos)
            << entry.path();
}

// With the port free, the program starts once its own services listen, and the services end
// with it.
TEST_F(RunScriptTest, WithThePortFreeTheProgramStartsOnItsOwnServices)
{
    if (PortAnswers())
        GTEST_SKIP() << "port " << kPort << " is held by another program on this machine";
    EXPECT_EQ(Run(), 0) << ReadFile(log());
    const std::string said = ReadFile(log());
    EXPECT_EQ(ReadFile(started()), "started\nanswered\n") << said;
    EXPECT_NE(said.find("demo-services: listening on http://127.0.0.1:" + std::to_string(kPort)),
              std::string::npos)
        << said;
    // The services end with the script.
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUp;
    while (PortAnswers() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(PortAnswers()) << "the services outlived the script";
}
