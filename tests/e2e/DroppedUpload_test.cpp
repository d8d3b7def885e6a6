// The road with a fault on it: the order service drops the first upload's connection. Retry
// sends the same cabinet, which is taken, and nothing of the user's is lost.

#include "tests/e2e/RoadSteps.h"

using namespace zenolo;
using namespace zenolo::e2e;

namespace {

class DroppedUploadTest : public RoadTest
{
protected:
    int DropUploads() const override { return 1; }
};

} // namespace

TEST_F(DroppedUploadTest, RetrySendsTheSameCabinetAndTheOrderArrives)
{
    ASSERT_NO_FATAL_FAILURE(WalkUpToThePayment());
    // The first upload's connection breaks: the no-connection popup offers Retry, and it is taken.
    std::string offered;
    hand.Expect({"the no-connection popup of the order upload",
                 [](ShadowPopup &p) { return dynamic_cast<DlgNoInternet *>(&p) != nullptr; },
                 [&](ShadowPopup &p) {
                     auto &popup = dynamic_cast<DlgNoInternet &>(p);
                     offered = ToUtf8(popup.messageLabel().GetText());
                     Shot("upload-retry");
                     hand.Click(popup.retryButton());
                 }});
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    EXPECT_EQ(hand.Pending(), 0u) << "Retry was not offered";
    EXPECT_FALSE(offered.empty());
    EXPECT_EQ(services.services()->DroppedUploads(), 1);
    const std::vector<std::string> bodies = services.UploadDigests();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], bodies[1]) << "Retry sent another cabinet";
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(2));
    ASSERT_NO_FATAL_FAILURE(CheckNothingSecretOrTemporaryIsLeft());
}

ROAD_TEST_MAIN()
