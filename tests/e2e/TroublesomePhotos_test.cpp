// A Pictures folder as people have them: besides the road's photos, one cut short by a copy that
// failed, one with a clear background, two whose names differ only by case, and two video clips.
// The hand clicks "Add all" on the add-photos page of the whole program and reads what it says,
// what the zones hold and what their prepared photos (the order's files) show.

#include "tests/e2e/RoadSteps.h"

#include "framework/net/QORMediaServer.h"
#include "platform/imaging/ImageCodec.h"

using namespace zenolo;
using namespace zenolo::e2e;

TEST_F(RoadTest, ADamagedAClearAndTwinPhotosOnTheAddPhotosPage)
{
    const fs::path pictures = PicturesFolder();
    // Made from the road's own photos: a photo cut to a quarter of its bytes, and two other
    // photos under names that differ only by case.
    const std::string photo = Slurp(pictures / "IMG_0001.jpg");
    ASSERT_GT(photo.size(), 1000u);
    {
        std::ofstream(pictures / "cut.jpg", std::ios::binary)
            .write(photo.data(), std::streamsize(photo.size() / 4));
    }
    fs::copy_file(pictures / "IMG_0002.jpg", pictures / "Beach.jpg");
    fs::copy_file(pictures / "IMG_0003.jpg", pictures / "beach.jpg");
    auto clear = Image::Create(640, 480, PixelFormat::Bgra32);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            clear->setPixel(x, y, x < 320 ? 0x00000000u : 0xFF27AE60u);
    ASSERT_EQ(EncodeImageFile(*clear, pictures / "clear.png", kMimePng, -1), ImageStatus::Ok);
    for (const char *clip : {"party.mp4", "old.MPG"})
        std::ofstream(pictures / clip) << "a clip";

    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    Step("AddTheTroublesomePhotos");
    DlgAddPhotos &page = PhotosPage();
    // 40 photos and the four above; the clips are not listed, and the title says so.
    ASSERT_TRUE(hand.WaitUntil([&] {
        return page.tree().GetSelectedItem() != 0 && !page.mediaList().IsLoading() &&
               page.mediaList().items().size() == size_t(kPhotoCount + 4);
    })) << "the media list shows " << page.mediaList().items().size() << " photos";
    EXPECT_NE(page.directoryTitle().GetText().find(
                  L"(2 video clips not listed: the zones take photos)"),
              std::wstring::npos)
        << ToUtf8(page.directoryTitle().GetText());
    Shot("troublesome-1-folder");

    // "Add all" fills the 40 zones; the cut photo is refused and said so, with why.
    std::string told;
    hand.Expect({"the photo that could not be prepared",
                 [](ShadowPopup &p) { return dynamic_cast<DlgMessage *>(&p) != nullptr; },
                 [&](ShadowPopup &p) {
                     auto &message = dynamic_cast<DlgMessage &>(p);
                     told = PopupText(p);
                     Shot("troublesome-2-told");
                     hand.Click(message.okButton());
                 }});
    hand.Click(page.addAllButton());
    ASSERT_TRUE(hand.WaitUntil([&] { return hand.Pending() == 0; })) << "nothing was told";
    EXPECT_NE(told.find("This photo could not be prepared."), std::string::npos) << told;
    EXPECT_NE(told.find("cut.jpg: the file ends early: part of the picture is missing"),
              std::string::npos)
        << told;
    // No place is left empty: the photos after it moved up, and the first photo that had no
    // zone took the place it left.
    CRequirementsWnd &zones = page.requirementsWnd();
    // It is told as soon as it is found; the photos after it move up once the others are
    // prepared.
    int have = 0, need = 0;
    ASSERT_TRUE(hand.WaitUntil([&] {
        zones.CountAssignedPhotos(have, need);
        return have == kPhotoCount && !zones.IsPreparing();
    })) << have << " photos placed";
    for (size_t i = 0; i < zones.zones().size(); ++i)
        EXPECT_TRUE(zones.zones()[i]->HasPhoto()) << "zone " << i + 1 << " is empty";
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    Shot("troublesome-3-placed");

    // Each twin is its own photo in its own zone; the clear half is white in the prepared copy.
    std::map<std::string, std::wstring> prepared;
    for (const auto &zone : zones.zones()) {
        const std::string name = ToUtf8(GetFileName(zone->PhotoPath()));
        EXPECT_NE(name, "cut.jpg");
        prepared[name] = zone->Value();
    }
    ASSERT_TRUE(prepared.count("Beach.jpg") && prepared.count("beach.jpg"));
    EXPECT_NE(prepared["Beach.jpg"], prepared["beach.jpg"]);
    EXPECT_NE(Slurp(ToNativePath(prepared["Beach.jpg"])), Slurp(ToNativePath(prepared["beach.jpg"])));
    ASSERT_TRUE(prepared.count("clear.png"));
    auto picture = QORMediaServer::LoadBitmap(prepared["clear.png"]);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixel(80, 240), 0xFFFFFFFFu) << std::hex << picture->pixel(80, 240);
    EXPECT_NE(picture->pixel(560, 240), 0xFFFFFFFFu);
    CloseTheProgram();
}

ROAD_TEST_MAIN()
