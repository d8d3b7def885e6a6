// The program closed, then started again: the saved project is offered, reloaded, and brings back
// everything it held (photos in their zones with their rotation, the title, the cover, both songs
// in their own slots, the copies, the address), on the pages and in the order placed after it.

#include "tests/e2e/RoadSteps.h"

#include "framework/cab/CabinetTool.h"
#include "model/CProject.h"
#include "model/popup/DlgOpenProject.h"
#include "tests/support/HeldCabinetTool.h"

#include <map>
#include <regex>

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
    ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
    ASSERT_NO_FATAL_FAILURE(WaitForTheReloadedPhotos());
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

// The page left gets a background save: the next page shows while that save still stands
// inside its cabinet, and the save is written once it goes on.
TEST_F(RoadTest, TheNextPageShowsWhileThePageLeftIsSaved)
{
    fs::remove_all(HomeFolder() / "data" / "Zenolo" / "Projects"); // an earlier test's project
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    ASSERT_TRUE(hand.WaitUntil([] { return !CProject::IsSaving(); }));
    const std::wstring toolFolder = GetCabinetToolFolder();
    test::HeldCabinetTool tool(dir.path() / "held", ToNativePath(ExpandPath(GetCabinetToolPath())));
    SetCabinetToolFolder(FromNativePath(tool.Folder().string()));

    Step("OnToTheCustomisePage");
    hand.Click(*Hand::Child(PhotosPage(), DlgAddPhotos::kNextId));
    ASSERT_TRUE(hand.WaitUntil([&] {
        return tool.Started() == 1 && run->pageId() == kPageCustomize &&
               run->page()->IsWindowVisible();
    })) << "the customise page did not show";
    EXPECT_TRUE(tool.Standing()) << "the page showed only once its save was written";

    const fs::path saved = clientRoot / "Projects" / "Project.pname.cab";
    const auto before = fs::exists(saved) ? fs::last_write_time(saved) : fs::file_time_type();
    tool.Release();
    ASSERT_TRUE(hand.WaitUntil([] { return !CProject::IsSaving(); }));
    EXPECT_EQ(tool.Events().find("start start"), std::string::npos)
        << "two saves overlapped: " << tool.Events();
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_NE(fs::last_write_time(saved), before);
    SetCabinetToolFolder(toolFolder);
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
}

namespace {

// The attribute texts of every element named name in an XML text (attribute name -> value).
std::vector<std::map<std::string, std::string>> ElementsNamed(const std::string &text,
                                                              const std::string &name)
{
    std::vector<std::map<std::string, std::string>> found;
    const std::regex element("<" + name + "\\b([^>]*)>");
    const std::regex attribute("([A-Za-z_]+)\\s*=\\s*\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), element);
         it != std::sregex_iterator(); ++it) {
        std::map<std::string, std::string> attributes;
        const std::string inner = (*it)[1];
        for (auto a = std::sregex_iterator(inner.begin(), inner.end(), attribute);
             a != std::sregex_iterator(); ++a)
            attributes[(*a)[1]] = (*a)[2];
        found.push_back(std::move(attributes));
    }
    return found;
}

std::wstring SongOfSlot(XmlElement *production, int slot)
{
    XmlElement *music = production ? production->FindChild(L"PRODUCTION_MUSIC", int(tok::id)) : nullptr;
    XmlElement *e = music ? CSelectedMusic::FindSlot(music, slot) : nullptr;
    const XmlAttribute *value = e ? e->GetAttribute(int(tok::value)) : nullptr;
    return value ? value->GetValue() : L"";
}

std::wstring RotationOf(const XmlElement *requirement)
{
    for (const auto &child : requirement->GetChildren())
        if (child->GetName() == L"RotateEffect")
            if (const XmlAttribute *angle = child->GetAttribute(int(tok::startX)))
                return angle->GetValue();
    return L"";
}

} // namespace

TEST_F(RoadTest, ReloadedProjectIsTheProjectThatWasSaved)
{
    // A project an earlier road of this program left is no part of this one.
    fs::remove_all(HomeFolder() / "data" / "Zenolo" / "Projects");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ChooseTheDemoStyle());
    ASSERT_NO_FATAL_FAILURE(AddThePhotos());
    ASSERT_NO_FATAL_FAILURE(WaitForThePreparation());
    // The third zone's photo turned a quarter, with the zone's own button.
    constexpr size_t kTurned = 2;
    {
        CRequirementsWnd &zones = PhotosPage().requirementsWnd();
        ASSERT_GT(zones.zones().size(), kTurned);
        const Rect r = zones.zones()[kTurned]->rect;
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        PostMessage(zones.handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessage(zones.handle(), WM_LBUTTONUP, 0, at);
        ASSERT_TRUE(hand.WaitUntil([&] { return zones.selectedZone() == zones.zones()[kTurned].get() &&
                                                zones.rotateButton().IsWindowVisible(); }))
            << "the zone's rotate button did not show";
        hand.Click(zones.rotateButton());
        ASSERT_TRUE(hand.WaitUntil([&] { return RotationOf(zones.zones()[kTurned]->requirement) == L"90"; }))
            << "the photo did not turn";
    }
    ASSERT_NO_FATAL_FAILURE(CustomiseTitleAndSongs());
    ASSERT_NO_FATAL_FAILURE(EnterTheShippingAddress());
    ASSERT_NO_FATAL_FAILURE(TakeAnExtraCopy());
    const std::vector<std::wstring> savedSongs = songs;
    ASSERT_EQ(savedSongs.size(), 2u);
    // Closed on the payment page, before paying.
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());

    ASSERT_NO_FATAL_FAILURE(ReloadTheSavedProject());
    {
        ASSERT_NO_FATAL_FAILURE(WaitForTheReloadedPhotos());
        DlgAddPhotos &page = PhotosPage();
        const auto &zones = page.requirementsWnd().zones();
        ASSERT_GT(zones.size(), kTurned);
        for (size_t i = 0; i < zones.size(); ++i)
            EXPECT_EQ(RotationOf(zones[i]->requirement), i == kTurned ? L"90" : L"") << "zone " << i + 1;
    }

    // The customise page: the title, the cover and both songs in their own slots.
    hand.Click(*Hand::Child(PhotosPage(), DlgAddPhotos::kNextId));
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCustomize; }));
    auto *customise = dynamic_cast<DlgCustomize *>(run->page());
    ASSERT_NE(customise, nullptr);
    ASSERT_FALSE(customise->inputFields().empty());
    EXPECT_EQ(customise->inputFields().front()->edit.GetText(), kTitle);
    EXPECT_TRUE(hand.WaitUntil([&] { return customise->coverElement() && !customise->coverPicture().IsNull(); }))
        << "the cover box shows the default picture";
    for (int slot = 1; slot <= 2; ++slot)
        EXPECT_EQ(SongOfSlot(customise->Production(), slot), savedSongs[size_t(slot - 1)]) << "slot " << slot;
    CGridCtrl &grid = customise->selectedMusic().grid();
    ASSERT_GE(grid.GetRowCount(), 3);
    EXPECT_EQ(grid.GetItemText(1, 0), savedSongs[0]);
    EXPECT_EQ(grid.GetItemText(2, 0), savedSongs[1]);
    hand.Click(customise->nextButton());

    // The shipping page: the address as it was entered and checked.
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageShipping; }));
    auto *shipping = dynamic_cast<DlgEnterShippingPC *>(run->page());
    ASSERT_NE(shipping, nullptr);
    EXPECT_EQ(shipping->FieldById(kShippingFirstName)->GetText(), L"Ann");
    EXPECT_EQ(shipping->FieldById(kShippingLastName)->GetText(), L"Lindqvist");
    EXPECT_EQ(shipping->FieldById(kShippingAddress1)->GetText(), L"12 N TEMPLE ST");
    EXPECT_EQ(shipping->FieldById(kShippingZip)->GetText(), L"84101");
    EXPECT_EQ(shipping->FieldById(kShippingEmail)->GetText(), L"ann@example.com");
    hand.Expect({"the address choice",
                 [](ShadowPopup &p) { return dynamic_cast<DlgAddressVerify *>(&p) != nullptr; },
                 [this](ShadowPopup &p) {
                     auto &choice = dynamic_cast<DlgAddressVerify &>(p);
                     hand.Click(choice.matchRadio(0));
                     hand.Click(choice.okButton());
                 }});
    hand.Click(shipping->nextButton());
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPageCrossSell; }))
        << "the shipping page did not lead on";

    // The cross-sell page: the two copies of the movie.
    auto *crossSell = dynamic_cast<DlgXSell *>(run->page());
    ASSERT_NE(crossSell, nullptr);
    EXPECT_EQ(crossSell->dvdCopies().GetLBText(crossSell->dvdCopies().GetCurSel()), L"2");
    hand.Click(*Hand::Child(*crossSell, DlgXSell::kOrderId));
    ASSERT_TRUE(hand.WaitUntil([&] { return run->pageId() == kPagePayment; }));
    ASSERT_NO_FATAL_FAILURE(PayWithATestCard());
    ASSERT_NO_FATAL_FAILURE(WaitForTheConfirmation());
    ASSERT_NO_FATAL_FAILURE(CloseTheProgram());
    songs = savedSongs;
    ASSERT_NO_FATAL_FAILURE(CheckTheOrderTheServicesReceived(1));

    // The order's manifest: each song in its own slot, the cover, and the turned photo.
    fs::path manifest, turned;
    for (const auto &e : fs::recursive_directory_iterator(dir.path() / "unpacked")) {
        if (e.path().filename() == "BuildManifest.xml")
            manifest = e.path();
        if (e.path().filename() == FormatNarrow("%03d.jpg", int(kTurned) + 1))
            turned = e.path();
    }
    ASSERT_FALSE(manifest.empty());
    const std::string text = Slurp(manifest);
    std::map<std::string, std::string> songBySlot;
    for (auto &audio : ElementsNamed(text, "AudioData"))
        if (songBySlot.count(audio["refId"]) == 0)
            songBySlot[audio["refId"]] = audio["refSku"];
    EXPECT_EQ(songBySlot["DVD_USER_AUDIO1"], ToUtf8(savedSongs[0]));
    EXPECT_EQ(songBySlot["DVD_USER_AUDIO2"], ToUtf8(savedSongs[1]));
    bool cover = false;
    for (auto &image : ElementsNamed(text, "ImageData"))
        cover = cover || (image["refId"] == "DVD_USER_PHOTO1" && !image["src"].empty());
    EXPECT_TRUE(cover) << "no cover photo in the order";
    ASSERT_FALSE(turned.empty());
    const QImage picture(QString::fromStdString(turned.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_GT(picture.height(), picture.width()) << "the turned photo is not turned in the order";
}

ROAD_TEST_MAIN()
