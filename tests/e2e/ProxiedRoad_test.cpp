// The road of one order with every proxy variable of the environment pointing at a logging proxy
// on this machine, one that asks every plain request for the account: the program talks to its
// services on the loopback directly, whichever way the server records spell this machine, so
// the proxy sees no connection at all, and the card, the code and the services' account cross no
// proxy. (Each kind of service request sent to another machine, in clear and under TLS, is
// tried against the same proxy in tests/framework/net/ProxiedAccount_test.cpp.)

#include "tests/e2e/RoadSteps.h"
#include "tests/support/LoggingProxy.h"

#include <cstdlib>

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

constexpr const char *kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "ftp_proxy",   "FTP_PROXY"};

// The services' host as the server records spell it: the plain address, and a spelling of the
// same address that once went through the proxy.
class ProxiedRoadTest : public RoadTest, public testing::WithParamInterface<const char *>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proxy.Start());
        for (const char *name : kProxyVariables)
            setenv(name, proxy.Url().c_str(), 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        ASSERT_NO_FATAL_FAILURE(RoadTest::SetUp());
    }
    void TearDown() override
    {
        RoadTest::TearDown();
        for (const char *name : kProxyVariables)
            unsetenv(name);
        proxy.Stop();
    }
    std::string ServicesHost() const override { return GetParam(); }

    // The services' password as the copy's server records hold it.
    std::string ServicesPassword() const
    {
        const std::string text = Slurp(copy.root() / "Bin" / "Install.ZNX_en_US" / "Server.xml");
        std::smatch match;
        if (!std::regex_search(text, match, std::regex("userPassword\\s*=\\s*\"([^\"]+)\"")))
            return {};
        return match[1];
    }

    test::LoggingProxy proxy;
};

} // namespace

TEST_P(ProxiedRoadTest, NothingOfTheRoadGoesThroughTheProxy)
{
    const std::string password = ServicesPassword();
    ASSERT_FALSE(password.empty());
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));
    EXPECT_EQ(proxy.Connections(), 0) << "a request of the road went through the proxy";
    const std::string log = proxy.Log();
    EXPECT_EQ(test::FirstHeld(log, test::ReadableForms("demo", password)), "");
    EXPECT_EQ(test::FirstHeld(log, {kCardNumber, kCardCode}), "");
}

INSTANTIATE_TEST_SUITE_P(Spellings, ProxiedRoadTest,
                         testing::Values("127.0.0.1", "[::ffff:127.0.0.1]"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return info.index == 0 ? std::string("Address")
                                                    : std::string("MappedAddress");
                         });

ROAD_TEST_MAIN()
