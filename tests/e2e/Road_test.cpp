// The road of one order, walked as a person walks it on a fresh copy of the demo installation:
// the demo style, 40 photos from the Pictures folder through the picture-source tree and the
// media list, the preparation, the movie preview, a title and two songs, a verified shipping
// address, an extra copy, a test card, the upload and the confirmation, whose Close button ends
// the program (clicked on the window shown scaled, as on a small screen). Then what the demo
// services received, and what the program left behind.

#include "tests/e2e/RoadSteps.h"

using namespace zenolo;
using namespace zenolo::e2e;

TEST_F(RoadTest, FromTheStyleToTheOrderConfirmation)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    ASSERT_NO_FATAL_FAILURE(PlayTheMoviePreview());
    ASSERT_NO_FATAL_FAILURE(CustomiseTitleAndSongs());
    ASSERT_NO_FATAL_FAILURE(EnterTheShippingAddress());
    ASSERT_NO_FATAL_FAILURE(TakeAnExtraCopy());
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    ASSERT_NO_FATAL_FAILURE(CloseWithTheCloseButton(DlgXSellConfirm::kCloseId));
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));
    ASSERT_NO_FATAL_FAILURE(CheckNothingSecretOrTemporaryIsLeft());
    ReportWaitingSteps();
}

// The window at its design size, as on a 1280 x 1024 screen, until Close shows it scaled.
ROAD_TEST_MAIN_ON_SCREEN(1280, 1024)
