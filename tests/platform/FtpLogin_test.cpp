// Where an FTP login may go, against FTP servers in a network namespace this test makes for
// itself, so no packet can leave the machine whatever the code under test does. "Another
// machine" is 10.231.0.1, an address of that namespace (no loopback address), whose servers
// cannot do TLS. Without the right to make a namespace the test is skipped.

#include "platform/base/Text.h"
#include "platform/inet/Internet.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/FtpStandIn.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/StringSource.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr char kOtherHost[] = "10.231.0.1";
constexpr char kUser[] = "demo";
constexpr char kPassword[] = "Ftp s3cret";

bool Heard(const std::vector<std::string> &commands, const std::string &prefix)
{
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
}

} // namespace

// A login goes straight to a server on this machine; to another machine it goes only inside
// TLS, so a server there that cannot do TLS never hears the user or the password, nothing is
// stored and the put fails as a secure channel that could not be made. Without a login (an
// anonymous put) any route serves.
TEST(FtpLogin, GoesInClearOnlyOnThisMachine)
{
    if (!EnterPrivateNetwork(kOtherHost))
        GTEST_SKIP() << "no network namespace of our own can be made here";
    EnvironmentScope environment;
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "all_proxy", "ALL_PROXY"})
        environment.Unset(name);

    struct Case
    {
        const char *listen;  // where the server listens
        const wchar_t *host; // the host the connection names
        bool login;
        std::uint32_t error; // 0: the file lands
    } cases[] = {
        {"127.0.0.1", L"127.0.0.1", true, 0},
        {"127.0.0.1", L"localhost", true, 0},
        {kOtherHost, L"10.231.0.1", false, 0},
        {kOtherHost, L"10.231.0.1", true, inet::ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
        {kOtherHost, L"::ffff:10.231.0.1", true, inet::ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    };
    InternetSession session(L"Agent");
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.host) + (c.login ? " with a login" : " anonymous"));
        TempDir dir;
        FtpStandIn server(dir.path(), c.login ? kUser : "", c.login ? kPassword : "", c.listen);
        ASSERT_TRUE(server.WaitReady());
        auto connection =
            session.GetFtpConnection(c.host, server.Port(), c.login ? FromUtf8(kUser) : L"",
                                     c.login ? FromUtf8(kPassword) : L"", true);
        ASSERT_TRUE(connection);
        StringSource source("the order's cabinet");
        const InternetResult result = connection->PutFile(L"", L"QOR-1.cab", source);
        EXPECT_EQ(result.error, c.error) << result.errorText;
        const std::vector<std::string> commands = server.Commands();
        if (c.error == 0) {
            EXPECT_EQ(ReadFile(dir.path() / "QOR-1.cab"), "the order's cabinet");
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "QOR-1.cab"));
            EXPECT_TRUE(Heard(commands, "AUTH ")) << "TLS was never asked for";
            EXPECT_FALSE(Heard(commands, "USER")) << "the user was sent in clear";
            EXPECT_FALSE(Heard(commands, "PASS")) << "the password was sent in clear";
        }
    }
}
