// The program closed while its photos are being prepared, then started again: the saved project
// is offered, reloaded, and brings the photos back.

#include "tests/e2e/RoadSteps.h"

#include "model/popup/DlgOpenProject.h"

using namespace zenolo;
using namespace zenolo::e2e;

TEST_F(RoadTest, ClosedWhilePreparingThenStartedAgainTheProjectComesBack)
{
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    // Closed at once, while the photos are still being prepared.
    const int preparedBefore = PreparedPhotos();
    EXPECT_LT(preparedBefore, kPhotoCount) << "the preparation ended before the close";
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    EXPECT_FALSE(fs::exists(workFolder));

    // Started again: the saved project is offered and reloaded.
    hand.Expect({"the saved project's offer",
                 [](ShadowPopup &p) { return dynamic_cast<DlgOpenProject *>(&p) != nullptr; },
                 [this](ShadowPopup &p) {
                     hand.Click(dynamic_cast<DlgOpenProject &>(p).reloadButton());
                 }});
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    EXPECT_EQ(hand.Pending(), 0u) << "the saved project was not offered";
    DlgAddPhotos &page = PhotosPage();
    int have = 0, need = 0;
    ASSERT_TRUE(hand.WaitUntil(
        [&] {
            page.requirementsWnd().CountAssignedPhotos(have, need);
            return have == kPhotoCount;
        },
        60))
        << have << " of " << need << " photos came back";
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    // Every zone's photo is the prepared copy in the work folder.
    XmlElement *photos = run->main()->session()->mainProduct->Find(L"PRODUCTION_PHOTOS", int(tok::id));
    ASSERT_NE(photos, nullptr);
    int zones = 0;
    for (const auto &zone : photos->GetChildren()) {
        const XmlAttribute *value = zone->GetAttribute(int(tok::value));
        if (!value || value->GetValue().empty())
            continue;
        ++zones;
        EXPECT_TRUE(fs::exists(fs::path(ToNativePath(ExpandPath(value->GetValue())))))
            << ToUtf8(value->GetValue());
    }
    EXPECT_EQ(zones, kPhotoCount);
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
}

ROAD_TEST_MAIN()
