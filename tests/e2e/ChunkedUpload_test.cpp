// The road with the order service answering the upload in chunks: the job number comes, its
// closing chunk does not, and the person clicks Cancel meanwhile. The job number was read, so the
// order was taken: the confirmation shows, and neither the page nor the next start sends it again.

#include "tests/e2e/RoadSteps.h"
#include "tests/support/RawServer.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

class ChunkedUploadTest : public RoadTest
{
protected:
    void TearDown() override
    {
        // A held answer lets go, so the services can stop.
        release->store(true);
        RoadTest::TearDown();
    }
    std::shared_ptr<std::atomic<bool>> read = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
};

} // namespace

TEST_F(ChunkedUploadTest, ACancelAfterTheJobNumberCameLeavesOneUploadAndOneOrder)
{
    // The order service's answer goes in one chunk; the closing chunk waits until the program has
    // read the job number and the test lets it go.
    const unsigned port = unsigned(services.port());
    services.host().SetReplyFilter(
        [read = read, release = release, port](const services::ServiceRequest &request,
                                               services::ServiceReply &reply) {
            if (request.path != services::kOrderPath || reply.status != 200)
                return;
            reply.chunked = true;
            const unsigned client = unsigned(request.remotePort);
            reply.beforeEnd = [read, release, port, client] {
                if (test::RawServer::WaitUntilClientRead(port, client, std::chrono::minutes(2)))
                    read->store(true);
                WakeMessageLoop();
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
                while (!release->load() && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            };
        });
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());

    Step("CancelOnceTheJobNumberCame");
    ASSERT_TRUE(hand.WaitUntil([&] { return read->load(); }))
        << "the program did not read the answer's chunk";
    auto *page = dynamic_cast<DlgTransmitOrder *>(run->page());
    ASSERT_NE(page, nullptr) << "not on the transmission page";
    ASSERT_TRUE(page->IsUploading()) << "the upload ended before its answer did";
    Shot("chunked-answer-held");
    hand.Click(page->cancelButton());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    release->store(true);
    services.host().SetReplyFilter({});
    EXPECT_EQ(services.Count("POST /order"), 1u);
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());

    // The next start has nothing to send and no project to offer (an offer would be a popup
    // nobody expected).
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageSelectStyle; }));
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    EXPECT_TRUE(hand.Unexpected().empty());
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));
    ASSERT_NO_FATAL_FAILURE(CheckNothingSecretOrTemporaryIsLeft());
}

ROAD_TEST_MAIN()
