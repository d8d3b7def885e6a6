// The road of one order with every proxy variable of the environment pointing at a listener on
// this machine: the program talks to its services on the loopback directly, so the listener sees
// no connection at all, and the card, the code and the services' password cross no proxy.

#include "tests/e2e/RoadSteps.h"
#include "tests/support/RawServer.h"

#include <cstdlib>

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

class ProxiedRoadTest : public RoadTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proxy.Start());
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "ftp_proxy"})
            setenv(name, proxy.Url("").c_str(), 1);
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        ASSERT_NO_FATAL_FAILURE(RoadTest::SetUp());
    }
    void TearDown() override
    {
        RoadTest::TearDown();
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "ftp_proxy"})
            unsetenv(name);
        proxy.Stop();
    }

    // A proxy that lets nothing through: whatever reaches it is counted and answered 502.
    test::RawServer proxy{[](int socket, const std::string &) {
        test::RawServer::SendAll(socket, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    }};
};

} // namespace

TEST_F(ProxiedRoadTest, NothingOfTheRoadGoesThroughTheProxy)
{
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));
    EXPECT_EQ(proxy.Connections(), 0) << "a request of the road went through the proxy";
}

ROAD_TEST_MAIN()
