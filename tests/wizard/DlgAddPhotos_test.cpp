// The add-photos page on the demo installation: its parts, validation, the tree following
// folders and drives, and (with ZENOLO_SCREENSHOT_DIR set) a picture of the page with photos in
// its zones.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/app/Drives.h"
#include "framework/app/FolderWatcher.h"
#include "framework/app/Messages.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "render/CHardwareCap.h"
#include "tests/support/MouseInput.h"
#include "tests/support/Wait.h"
#include "wizard/DlgAddPhotos.h"
#include "wizard/session/CProductionSession.h"

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Read under the requirements' tree lock when e lies in requirements: a running preparation
// writes their values.
std::wstring Attr(const XmlElement *e, int id)
{
    auto *tree = e ? dynamic_cast<const QORBuildRequirements *>(
                         const_cast<XmlElement *>(e)->GetRoot())
                   : nullptr;
    std::unique_lock<std::recursive_mutex> lock;
    if (tree)
        lock = std::unique_lock(tree->TreeMutex());
    const XmlAttribute *a = e ? e->GetAttribute(id) : nullptr;
    return a ? a->GetValue() : std::wstring();
}

struct Host : QORPageHost
{
    WindowHandle window = 0;
    WindowHandle GetHostWindow() const override { return window; }
    unsigned GetModeByte() const override { return 0x1A; }
    bool ShowStep(int, bool) override { return true; }
};

class AddPhotosTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        SetSetting(Setting::InstallFolder, demo + L"\\Bin");
        CRequirementsWnd::ResetResolutionWarning();
        CRequirementsWnd::SetPopupHook([this](CRequirementsWnd::Popup popup) {
            cachePopups += popup == CRequirementsWnd::Popup::CacheError;
        });
        // The user's Pictures folder: generated photos in two folders.
        pictures = dir.systemPath() + L"\\home\\Pictures";
        CreateFolders(pictures + L"\\Holiday");
        const ARGB colours[] = {0xFFC0392B, 0xFF2980B9, 0xFF27AE60, 0xFFF39C12, 0xFF8E44AD,
                                0xFF16A085, 0xFFD35400, 0xFF2C3E50, 0xFFE84393, 0xFF00B894};
        for (int i = 0; i < 10; ++i)
            MakePicture(pictures + Format(L"\\IMG_%04d.jpg", 1001 + i), colours[i], i);
        MakePicture(pictures + L"\\Holiday\\sea.jpg", 0xFF0984E3, 3);
        CreateFolders(dir.systemPath() + L"\\config");
        WriteFile(std::filesystem::path(ToNativePath(dir.systemPath() + L"\\config\\user-dirs.dirs")),
                  "XDG_PICTURES_DIR=\"" + ToNativePath(pictures) + "\"\nXDG_DESKTOP_DIR=\"" +
                      ToNativePath(dir.systemPath() + L"\\home\\Desktop") + "\"\n");
        const char *old = std::getenv("XDG_CONFIG_HOME");
        hadConfig = old != nullptr;
        oldConfig = old ? old : "";
        setenv("XDG_CONFIG_HOME", ToNativePath(dir.systemPath() + L"\\config").c_str(), 1);

        session = std::make_unique<CProductionSession>();
        ASSERT_NE(session->selectedOption, nullptr);
        ASSERT_TRUE(session->SelectProductOption(Attr(session->selectedOption, tok::label)));
        host.window = MainWindow().handle();
    }
    void TearDown() override
    {
        page.reset();
        session.reset();
        CRequirementsWnd::SetPopupHook({});
        if (hadConfig)
            setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        ToolkitFixture::TearDown();
    }
    // A photo-like picture: a colour field with a light band, so thumbnails differ.
    void MakePicture(const std::wstring &path, ARGB colour, int seed)
    {
        auto image = Image::Create(800, 600, PixelFormat::Bgr24);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) {
                const bool band = std::abs((x + seed * 60) % 800 - y) < 60;
                image->setPixel(x, y, band ? 0xFFF5F0E1 : colour);
            }
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
    }
    // A damaged photo: a JPEG cut to a quarter of its bytes.
    void MakeCutPicture(const std::wstring &path)
    {
        MakePicture(path, 0xFF6C5CE7, 4);
        const std::string file = ToNativePath(path);
        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 4);
    }
    DlgAddPhotos &Page()
    {
        page = std::make_unique<DlgAddPhotos>();
        page->SetRequirementsSource([this] { return session->mainProduct.get(); });
        page->SetCapabilityCheckFactory([] {
            CHardwareCap::Probes probes;
            probes.runtime = [](int *major, int *minor, std::wstring *name) {
                *major = 9;
                *minor = 0;
                *name = L"test";
                return true;
            };
            probes.initializeEngine = [](CRenderEngine &, WindowHandle) { return HRESULT(0); };
            probes.shaderModel = [](CRenderEngine &, int *major, int *minor) {
                *major = 2;
                *minor = 0;
            };
            probes.demuxer = [](const char *) { return true; };
            probes.decoder = [](const char *) { return true; };
            return std::make_unique<CHardwareCap>(probes);
        });
        EXPECT_TRUE(page->Create(&host, 0, 0, 1000, 698));
        page->Show(SW_SHOW);
        return *page;
    }
    bool WaitFor(const std::function<bool()> &done)
    {
        return test::PumpUntil(done);
    }
    // Waits until the page's list has loaded and holds that many photos.
    bool WaitForListed(size_t photos)
    {
        return WaitFor([&] {
            return !page->mediaList().IsLoading() && page->mediaList().items().size() == photos;
        });
    }
    // A click in the middle of the page's Add all, the photos it placed prepared.
    void ClickAddAll()
    {
        const Rect button = page->addAllButton().GetClientRect();
        PostClick(page->addAllButton().handle(), {button.Width() / 2, button.Height() / 2});
        PumpPendingMessages();
        page->requirementsWnd().WaitWhilePreparing();
    }

    std::wstring pictures;
    int cachePopups = 0; // the popups that told photos that could not be prepared
    std::string oldConfig;
    bool hadConfig = false;
    Host host;
    std::unique_ptr<CProductionSession> session;
    std::unique_ptr<DlgAddPhotos> page;
};

} // namespace

TEST_F(AddPhotosTest, TheTreeListsThePicturesAndTheListShowsThem)
{
    DlgAddPhotos &p = Page();
    EXPECT_EQ(p.GetId(), 0x2200);
    EXPECT_EQ(p.GetName(), L"DLG_ADD_PHOTOS");
    EXPECT_EQ(p.requirementsWnd().zones().size(), 40u);
    p.OnTreeTimer();
    EXPECT_TRUE(p.tree().IsWindowVisible());
    HTREEITEM selected = p.tree().GetSelectedItem();
    ASSERT_NE(selected, 0u);
    EXPECT_EQ(Attr(p.tree().ElementOf(selected), tok::src), pictures);
    EXPECT_TRUE(WaitForListed(10));
    EXPECT_EQ(p.directoryTitle().GetText().find(L"Pictures") != std::wstring::npos, true);
    EXPECT_FALSE(p.removeAllButton().IsWindowEnabled());
}

TEST_F(AddPhotosTest, ValidateCountsTheAssignedPhotos)
{
    DlgAddPhotos &p = Page();
    boxes.clear();
    EXPECT_EQ(p.Validate(), E_FAIL);
    EXPECT_EQ(p.status(), E_FAIL);
    ASSERT_FALSE(Reports().empty());
    // The photos placed and the number the demo style needs (its 40 zones).
    EXPECT_NE(
        Reports().back().find(
            L"0 of the 40 photos this style needs are in place. Please add the missing ones."),
        std::wstring::npos)
        << ToUtf8(Reports().back());

    p.OnTreeTimer();
    ASSERT_TRUE(WaitFor([&] { return p.mediaList().items().size() == 10; }));
    p.OnAddAll();
    EXPECT_TRUE(p.removeAllButton().IsWindowEnabled());
    int have = 0, need = 0;
    p.requirementsWnd().CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 10);
    EXPECT_EQ(need, 40);
    boxes.clear();
    EXPECT_EQ(p.Validate(), E_FAIL);
    ASSERT_FALSE(Reports().empty());
    EXPECT_NE(Reports().back().find(L"10 of the 40 photos this style needs are in place."),
              std::wstring::npos)
        << ToUtf8(Reports().back());
    p.OnRemoveAll();
    p.requirementsWnd().CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 0);
    EXPECT_FALSE(p.removeAllButton().IsWindowEnabled());
}

// The number of photos that lets a product be ordered, and what passes: a product of 100 photos
// is ordered with 40 or more of them, every other product with all of its zones filled.
TEST(AddPhotosRuleTest, TheRequiredNumberIsWhatPasses)
{
    struct Case
    {
        int need, have;
        bool passes;
    } cases[] = {
        {40, 0, false},   {40, 30, false}, {40, 31, false}, {40, 39, false}, {40, 40, true},
        {100, 39, false}, {100, 40, true}, {100, 41, true}, {100, 99, true}, {100, 100, true},
        {20, 19, false},  {20, 20, true},  {99, 40, false}, {0, 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.have >= DlgAddPhotos::RequiredPhotos(c.need), c.passes)
            << c.have << " of " << c.need;
    EXPECT_EQ(DlgAddPhotos::RequiredPhotos(100), 40);
    EXPECT_EQ(DlgAddPhotos::RequiredPhotos(40), 40);
}

// The drop-zone panel's counter ("10 of 40") stands in its top right corner, dark over the light
// zone picture, and follows the photos placed.
TEST_F(AddPhotosTest, TheCounterShowsHowManyZonesHoldAPhoto)
{
    DlgAddPhotos &p = Page();
    CRequirementsWnd &zones = p.requirementsWnd();
    // The counter's strip above the zones, right-aligned in the panel.
    auto strip = [&zones] {
        const Bitmap shot = zones.Snapshot();
        std::vector<uint32_t> pixels;
        for (int y = 2; y < 20 && y < shot.height(); ++y)
            for (int x = 600; x < 990 && x < shot.width(); ++x)
                pixels.push_back(shot.pixel(x, y));
        return pixels;
    };
    auto dark = [](const std::vector<uint32_t> &pixels) {
        size_t n = 0;
        for (uint32_t c : pixels)
            n += ((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff) < 300 ? 1 : 0;
        return n;
    };
    int have = 0, need = 0;
    zones.CountAssignedPhotos(have, need);
    EXPECT_EQ(zones.CounterText(), L"0 of 40");
    PumpPendingMessages();
    const std::vector<uint32_t> empty = strip();
    EXPECT_GT(dark(empty), 30u) << "no counter text to be seen";

    p.OnTreeTimer();
    ASSERT_TRUE(WaitFor([&] { return p.mediaList().items().size() == 10; }));
    p.OnAddAll();
    PumpPendingMessages();
    EXPECT_EQ(zones.CounterText(), L"10 of 40");
    const std::vector<uint32_t> ten = strip();
    EXPECT_GT(dark(ten), dark(empty)) << "the counter did not change to two digits";
    EXPECT_NE(ten, empty);
}

TEST_F(AddPhotosTest, AFolderMadeInsideAnExpandedFolderShowsUp)
{
    DlgAddPhotos &p = Page();
    p.OnTreeTimer();
    CreateFolder(pictures + L"\\Party");
    EXPECT_TRUE(WaitFor([&] { return p.tree().FindItemByPath(TVI_ROOT, pictures + L"\\Party") != 0; }));
    // A photo written into the listed folder joins the list.
    MakePicture(pictures + L"\\IMG_2000.jpg", 0xFF123456, 1);
    EXPECT_TRUE(WaitFor([&] { return p.mediaList().items().size() == 11; }));
    // A folder removed goes.
    RemoveFolder(pictures + L"\\Party");
    EXPECT_TRUE(WaitFor([&] { return p.tree().FindItemByPath(TVI_ROOT, pictures + L"\\Party") == 0; }));
}

TEST_F(AddPhotosTest, ARemovedDriveTakesItsPhotosOut)
{
    DlgAddPhotos &p = Page();
    p.OnTreeTimer();
    const std::wstring card = dir.systemPath() + L"\\media\\CARD\\";
    CreateFolders(card + L"DCIM");
    MakePicture(card + L"DCIM\\c1.jpg", 0xFF00FF00, 2);
    MakePicture(card + L"DCIM\\c2.jpg", 0xFF0000FF, 4);
    ASSERT_NE(p.tree().AddDriveItem({DRIVE_REMOVABLE, L"CARD", card, L"CARD"}), 0u);
    HTREEITEM dcim = p.tree().FindItemByPath(TVI_ROOT, card + L"DCIM");
    ASSERT_NE(dcim, 0u);
    p.tree().SelectItem(dcim);
    ASSERT_TRUE(WaitFor([&] { return p.mediaList().items().size() == 2; }));
    p.OnAddAll();
    int have = 0, need = 0;
    p.requirementsWnd().CountAssignedPhotos(have, need);
    ASSERT_EQ(have, 2);
    // The selected (first) zone's photo is the preparation's first; the preparation is stopped
    // once it is done. Photos are prepared side by side, so the second may be done as well.
    CRequirementsWnd &zones = p.requirementsWnd();
    ASSERT_TRUE(WaitFor([&] { return zones.IsWorkFile(zones.zones()[0]->Value()); }));
    zones.WaitForPreparation();
    int prepared = 0;
    for (const auto &zone : zones.zones())
        prepared += zone->photo && zones.IsWorkFile(zone->Value()) ? 1 : 0;
    ASSERT_GE(prepared, 1);
    // The card goes: its files are gone, a photo with a prepared copy keeps it, the others
    // leave their zones.
    DeleteFolderTree(dir.systemPath() + L"\\media");
    PostMessage(p.handle(), WM_SHELL_CHANGE_NOTIFY, IssueShellChangeTicket(card), SHCNE_MEDIAREMOVED);
    ASSERT_TRUE(WaitFor([&] { return p.tree().FindItemByPath(TVI_ROOT, card) == 0; }));
    // The list shows nothing of the card any more (the tree's selection moved elsewhere).
    for (const auto &item : p.mediaList().items())
        EXPECT_EQ(Attr(item->element, tok::src).find(card), std::wstring::npos);
    p.requirementsWnd().WaitWhilePreparing();
    p.requirementsWnd().CountAssignedPhotos(have, need);
    EXPECT_EQ(have, prepared);
    EXPECT_TRUE(zones.IsWorkFile(zones.zones()[0]->Value()));
}

TEST_F(AddPhotosTest, ThePreviewRequestKeepsThePhotosInTheirPlaces)
{
    DlgAddPhotos &p = Page();
    p.OnTreeTimer();
    ASSERT_TRUE(WaitFor([&] { return p.mediaList().items().size() == 10; }));
    CRequirementsWnd &zones = p.requirementsWnd();
    XmlElement *first = p.mediaList().items()[0]->element;
    XmlElement *third = p.mediaList().items()[2]->element;
    ASSERT_TRUE(zones.OnMediaDrop(first, {zones.zones()[0]->rect.left + 5, zones.zones()[0]->rect.top + 5}));
    ASSERT_TRUE(zones.OnMediaDrop(third, {zones.zones()[2]->rect.left + 5, zones.zones()[2]->rect.top + 5}));
    zones.WaitWhilePreparing();
    // The production as it comes, then with a cover photo, then with the cover's requirement
    // laid before the photos' (a style may order its requirements so): the cover is a photo of
    // its own, never the one of a zone, and the zones' photos and placeholders keep their order.
    const std::wstring coverPhoto = pictures + L"\\Holiday\\sea.jpg";
    struct Layout
    {
        const char *name;
        bool cover, coverFirst;
    };
    for (const Layout layout : {Layout{"no cover", false, false},
                                Layout{"the cover after the photos", true, false},
                                Layout{"the cover before the photos", true, true}}) {
        SCOPED_TRACE(layout.name);
        {
            std::scoped_lock lock(session->mainProduct->TreeMutex());
            if (layout.cover)
                session->mainProduct->Find(L"DVD_USER_PHOTO1", tok::outputRefId)
                    ->GetAttribute(tok::value, true)
                    ->SetValue(coverPhoto);
            if (layout.coverFirst) {
                XmlElement *collateral =
                    session->mainProduct->FindChild(L"PRODUCTION_COLLATERAL", tok::id);
                ASSERT_NE(collateral, nullptr);
                session->mainProduct->InsertChildAfter(
                    session->mainProduct->DetachChild(collateral), nullptr);
            }
        }
        auto request = p.MakePreviewRequest();
        ASSERT_NE(request, nullptr);
        std::vector<std::wstring> sources, covers;
        for (const auto &child : request->GetChildren())
            if (TypeCodeOf(child.get()) == dcode::ImageData)
                (Attr(child.get(), tok::refId) == L"DVD_USER_PHOTO1" ? covers : sources)
                    .push_back(Attr(child.get(), tok::src));
        EXPECT_EQ(covers, layout.cover ? std::vector<std::wstring>{coverPhoto}
                                       : std::vector<std::wstring>{});
        ASSERT_GE(sources.size(), 3u);
        EXPECT_EQ(GetFileName(sources[0]), L"001.jpg");
        EXPECT_NE(sources[1].find(L"IMG_YOURPHOTO"), std::wstring::npos) << ToUtf8(sources[1]);
        EXPECT_EQ(GetFileName(sources[2]), L"003.jpg");
        for (size_t i = 3; i < sources.size(); ++i)
            EXPECT_NE(sources[i].find(L"IMG_YOURPHOTO"), std::wstring::npos) << i;
    }
}

namespace {

// The photos at indices of a media list chosen with the mouse (the first clicked, the others
// added with Ctrl held) and dragged, with the left button held on the last one, to a point of the
// target window. Posted as the mouse posts them.
void DragFromList(ZNXMediaList &list, const std::vector<size_t> &indices, Window &target, Point at)
{
    auto centre = [&](size_t i) {
        const Rect cell = list.items()[i]->cell;
        return Point{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    };
    for (size_t k = 0; k + 1 < indices.size(); ++k)
        PostClick(list.handle(), centre(indices[k]), k == 0 ? 0 : MK_CONTROL);
    PostDrag(list.handle(), centre(indices.back()), list.ScreenToClient(target.ClientToScreen(at)),
             indices.size() > 1 ? MK_CONTROL : 0);
    PumpPendingMessages();
}

// The turn a zone's requirement records ("" when none).
std::wstring TurnOf(const CDropZoneItem &zone)
{
    const XmlElement *turn = zone.requirement->GetChildByName(L"RotateEffect");
    return turn ? Attr(turn, tok::startX) : std::wstring();
}

} // namespace

// The person's own road: a photo dragged onto the first zone and turned there with the zone's
// button; then two other photos chosen in the list and dragged together onto that zone. The new
// photo takes the zone unturned: in the requirements, in its prepared copy (the order's photo)
// and in the saved project; the turned photo's turn went with it.
TEST_F(AddPhotosTest, PhotosDraggedTogetherOntoATurnedZoneComeUnturned)
{
    DlgAddPhotos &p = Page();
    p.OnTreeTimer();
    ASSERT_TRUE(WaitFor([&] { return p.mediaList().items().size() == 10; }));
    ZNXMediaList &list = p.mediaList();
    CRequirementsWnd &zones = p.requirementsWnd();
    const Rect first = zones.zones()[0]->rect;
    const Point onFirst{(first.left + first.right) / 2, (first.top + first.bottom) / 2};
    XmlElement *turnedPhoto = list.items()[0]->element;
    DragFromList(list, {0}, zones, onFirst);
    ASSERT_EQ(zones.zones()[0]->photo, turnedPhoto);
    zones.WaitWhilePreparing();

    auto click = [](Window &w, Point at) {
        PostClick(w.handle(), at);
        PumpPendingMessages();
    };
    click(zones, onFirst);
    ASSERT_TRUE(zones.rotateButton().IsWindowVisible());
    const Rect button = zones.rotateButton().GetClientRect();
    click(zones.rotateButton(), {button.Width() / 2, button.Height() / 2});
    ASSERT_EQ(TurnOf(*zones.zones()[0]), L"90");
    auto prepared = [&](size_t zone) {
        std::unique_ptr<Image> image;
        {
            const std::wstring value = zones.zones()[zone]->Value();
            EXPECT_TRUE(zones.IsWorkFile(value)) << ToUtf8(value);
            image = QORMediaServer::LoadBitmap(value);
        }
        return image ? std::pair{image->width(), image->height()} : std::pair{0, 0};
    };
    EXPECT_EQ(prepared(0), (std::pair{600, 800}));

    XmlElement *second = list.items()[1]->element, *third = list.items()[2]->element;
    DragFromList(list, {1, 2}, zones, onFirst);
    ASSERT_EQ(zones.zones()[0]->photo, second);
    ASSERT_EQ(zones.zones()[1]->photo, third);
    zones.WaitWhilePreparing();
    EXPECT_EQ(TurnOf(*zones.zones()[0]), L"");
    EXPECT_EQ(prepared(0), (std::pair{800, 600}));
    EXPECT_EQ(prepared(1), (std::pair{800, 600}));

    // The saved project read back: the zone's photo without a turn.
    const std::wstring userFolder = GetClientRoot();
    ASSERT_TRUE(CProject(*session->mainProduct).Save(L"Project.pname", userFolder));
    page.reset();
    std::unique_ptr<QORBuildRequest> saved =
        CProject::Load(CProject::ProjectsFolder(userFolder) + L"Project.pname.cab");
    ASSERT_NE(saved, nullptr);
    int images = 0;
    for (const auto &item : saved->GetChildren()) {
        if (TypeCodeOf(item.get()) != dcode::ImageData)
            continue;
        if (RefIdNumber(GetFileName(Attr(item.get(), tok::src))) == 1) {
            ++images;
            EXPECT_EQ(item->GetChildByName(L"RotateEffect"), nullptr);
        }
    }
    EXPECT_EQ(images, 1);
}

// Two photos whose names differ only by case (other pictures) are two photos: the list shows
// both, each dragged by the mouse into a zone stays that zone's photo when the folder is looked
// at again (the page finds each zone's photo in the tree), and each zone's prepared copy is its
// own picture.
TEST_F(AddPhotosTest, CaseTwinsAreTwoPhotosInTheListAndInTheZones)
{
    // Written under other names and renamed, as the person's camera or copy makes them.
    for (const auto &[name, colour] : {std::pair<const wchar_t *, ARGB>{L"Beach.jpg", 0xFFC0392B},
                                       std::pair<const wchar_t *, ARGB>{L"beach.jpg", 0xFF2980B9}}) {
        MakePicture(pictures + L"\\new.jpg", colour, colour == 0xFFC0392B ? 1 : 2);
        std::filesystem::rename(ToNativePath(pictures + L"\\new.jpg"),
                                ToNativePath(pictures + L"\\" + name));
    }
    DlgAddPhotos &p = Page();
    p.OnTreeTimer();
    ZNXMediaList &list = p.mediaList();
    ASSERT_TRUE(WaitForListed(12)) << list.items().size() << " photos in the list";
    auto indexOf = [&](const wchar_t *name) {
        for (size_t i = 0; i < list.items().size(); ++i)
            if (Attr(list.items()[i]->element, tok::src) == pictures + L"\\" + name)
                return i;
        return list.items().size();
    };
    const size_t upper = indexOf(L"Beach.jpg"), lower = indexOf(L"beach.jpg");
    ASSERT_LT(upper, list.items().size());
    ASSERT_LT(lower, list.items().size());
    XmlElement *upperPhoto = list.items()[upper]->element;
    XmlElement *lowerPhoto = list.items()[lower]->element;
    EXPECT_NE(upperPhoto, lowerPhoto);
    CRequirementsWnd &zones = p.requirementsWnd();
    auto centre = [&](size_t zone) {
        const Rect r = zones.zones()[zone]->rect;
        return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    DragFromList(list, {lower}, zones, centre(0));
    DragFromList(list, {upper}, zones, centre(1));
    ASSERT_EQ(zones.zones()[0]->photo, lowerPhoto);
    ASSERT_EQ(zones.zones()[1]->photo, upperPhoto);
    zones.WaitWhilePreparing();
    // The folder looked at again, as when the person selects it in the tree.
    p.OnTreeSelChanged(p.tree().GetSelectedItem());
    ASSERT_TRUE(WaitForListed(12));
    EXPECT_EQ(zones.zones()[0]->PhotoPath(), pictures + L"\\beach.jpg");
    EXPECT_EQ(zones.zones()[1]->PhotoPath(), pictures + L"\\Beach.jpg");
    zones.WaitWhilePreparing();
    auto middle = [&](size_t zone) {
        auto image = QORMediaServer::LoadBitmap(zones.zones()[zone]->Value());
        return image ? image->pixel(image->width() / 2, 5) : ARGB(0);
    };
    auto near = [](ARGB a, ARGB b) {
        for (int s : {0, 8, 16})
            if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 24)
                return false;
        return true;
    };
    EXPECT_TRUE(near(middle(0), 0xFF2980B9)) << std::hex << middle(0);
    EXPECT_TRUE(near(middle(1), 0xFFC0392B)) << std::hex << middle(1);
}

// A folder with a damaged photo (a JPEG cut to a quarter of its bytes), a photo with a clear half
// and two video clips, its photos added with a click on "Add all": the clips are not listed and
// the folder's title says so; the damaged photo is named with why, leaves no empty place and is
// in no zone; the clear half shows white in the list, in its zone and in its prepared copy (the
// file the previews and the order take).
TEST_F(AddPhotosTest, ADamagedPhotoIsToldAndAClearPartShowsWhiteEverywhere)
{
    // Two video clips beside the photos: not listed, and the folder's title says why.
    WriteFile(std::filesystem::path(ToNativePath(pictures + L"\\party.mp4")), "a clip");
    WriteFile(std::filesystem::path(ToNativePath(pictures + L"\\old.MPG")), "a clip");
    MakeCutPicture(pictures + L"\\cut.jpg");
    auto clear = Image::Create(800, 600, PixelFormat::Bgra32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            clear->setPixel(x, y, x < 400 ? 0x00000000u : 0xFF27AE60u);
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(clear.get(), pictures + L"\\clear.png"), 0);
    DlgAddPhotos &p = Page();
    p.OnTreeTimer();
    ZNXMediaList &list = p.mediaList();
    CRequirementsWnd &zones = p.requirementsWnd();
    ASSERT_TRUE(WaitForListed(12)) << list.items().size() << " photos in the list";
    EXPECT_EQ(p.directoryTitle().GetText(),
              L"Pictures   (2 video clips not listed: the zones take photos)");
    ClickAddAll();
    ASSERT_TRUE(WaitFor([&] { return cachePopups > 0; }));
    EXPECT_EQ(zones.failedPhotoNames(),
              L"cut.jpg: the file ends early: part of the picture is missing");
    int have = 0, need = 0;
    zones.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 11);
    const CDropZoneItem *clearZone = nullptr;
    for (size_t i = 0; i < zones.zones().size(); ++i) {
        const CDropZoneItem &zone = *zones.zones()[i];
        EXPECT_EQ(zone.HasPhoto(), i < 11) << "zone " << i + 1;
        EXPECT_NE(GetFileName(zone.PhotoPath()), L"cut.jpg");
        if (GetFileName(zone.PhotoPath()) == L"clear.png")
            clearZone = &zone;
    }
    ASSERT_NE(clearZone, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        return !clearZone->thumbnail.IsNull() && zones.IsWorkFile(clearZone->Value());
    }));
    for (int i = 0; i < 10; ++i) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto white = [](ARGB c) {
        for (int s : {0, 8, 16})
            if (((c >> s) & 0xFF) < 235)
                return false;
        return true;
    };
    // The prepared copy: white where the photo is clear, opaque.
    auto prepared = QORMediaServer::LoadBitmap(clearZone->Value());
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(prepared->pixel(100, 300) >> 24, 0xFFu);
    EXPECT_TRUE(white(prepared->pixel(100, 300))) << std::hex << prepared->pixel(100, 300);
    // The zone as the person sees it: its clear side white.
    const Bitmap panel = zones.Snapshot();
    // The picture is drawn fitted and centred in the zone: its left quarter is clear, its right
    // quarter green.
    const Rect r = clearZone->rect;
    const int tw = clearZone->thumbnail.width(), th = clearZone->thumbnail.height();
    ASSERT_GT(tw, 0);
    const double scale = std::min(double(r.Width()) / tw, double(r.Height()) / th);
    const int drawn = int(tw * scale), left = r.left + (r.Width() - drawn) / 2;
    const int middle = (r.top + r.bottom) / 2;
    // Its thumbnail itself is white there, not clear over whatever lies behind the zone.
    EXPECT_EQ(clearZone->thumbnail.pixel(tw / 8, th / 2), 0xFFFFFFFFu)
        << std::hex << clearZone->thumbnail.pixel(tw / 8, th / 2);
    const ARGB inZone = panel.pixel(left + drawn / 4, middle);
    EXPECT_TRUE(white(inZone)) << std::hex << inZone;
    EXPECT_FALSE(white(panel.pixel(left + drawn * 3 / 4, middle)));
    // The list as the person sees it.
    const ZNXMediaItem *item = nullptr;
    for (const auto &candidate : list.items())
        if (GetFileName(Attr(candidate->element, tok::src)) == L"clear.png")
            item = candidate.get();
    ASSERT_NE(item, nullptr);
    const Bitmap shown = list.Snapshot();
    const Rect fitted = item->FittedRect();
    const ARGB inList = shown.pixel(fitted.left + fitted.Width() / 4, (fitted.top + fitted.bottom) / 2);
    EXPECT_TRUE(white(inList)) << std::hex << inList;
    EXPECT_FALSE(white(shown.pixel(fitted.left + fitted.Width() * 3 / 4,
                                   (fitted.top + fitted.bottom) / 2)));
}

// A folder with as many usable photos as the style has zones and a damaged one among them: Add
// all fills every zone with the usable ones, the damaged one named and in none.
TEST_F(AddPhotosTest, AddAllFillsEveryZoneWhenADamagedPhotoIsAmongTheFolders)
{
    // The fixture's ten photos, a damaged one sorted before most of them, and thirty more.
    MakeCutPicture(pictures + L"\\Beach-cut.jpg");
    for (int i = 0; i < 30; ++i)
        MakePicture(pictures + Format(L"\\more%02d.jpg", i), 0xFF2980B9 + ARGB(i * 0x030507), i);
    DlgAddPhotos &p = Page();
    p.OnTreeTimer();
    ZNXMediaList &list = p.mediaList();
    CRequirementsWnd &zones = p.requirementsWnd();
    ASSERT_TRUE(WaitForListed(41)) << list.items().size() << " photos in the list";
    ClickAddAll();
    ASSERT_TRUE(WaitFor([&] { return cachePopups > 0; }));
    ASSERT_TRUE(WaitFor([&] {
        return !zones.IsPreparing() && zones.zones().back()->HasPhoto() &&
               zones.IsWorkFile(zones.zones().back()->Value());
    }));
    EXPECT_EQ(zones.failedPhotoNames(),
              L"Beach-cut.jpg: the file ends early: part of the picture is missing");
    std::set<std::wstring> placed;
    for (const auto &zone : zones.zones()) {
        EXPECT_TRUE(zone->HasPhoto()) << "zone " << zone->Number();
        placed.insert(GetFileName(zone->PhotoPath()));
    }
    EXPECT_EQ(placed.size(), 40u);
    EXPECT_EQ(placed.count(L"Beach-cut.jpg"), 0u);
    int have = 0, need = 0;
    zones.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 40);
    EXPECT_EQ(zones.CounterText(), L"40 of 40");
    if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR")) {
        for (int i = 0; i < 10; ++i)
            PumpPendingMessages();
        EXPECT_TRUE(MainWindow().Snapshot().image().save(
            QString::fromStdString(std::string(folder) + "/add-all-damaged.png")));
    }
}

// After "Add all" the zones hold the photos in the person's sight: each zone that took a photo
// shows that photo's colour over much of its area, and the zones without one do not. With
// ZENOLO_SCREENSHOT_DIR set the page is also saved there as a picture to look at.
// Every change of the zones is saved soon after it, the first and each later one, before the
// photos are prepared.
TEST_F(AddPhotosTest, EachChangeOfThePlacementsIsSaved)
{
    DlgAddPhotos &p = Page();
    std::vector<int> placedAtSave;
    p.SetPlacementsSaver([&] {
        int placed = 0;
        for (const auto &zone : p.requirementsWnd().zones())
            placed += zone->HasPhoto() ? 1 : 0;
        placedAtSave.push_back(placed);
    });
    p.OnTreeTimer();
    ASSERT_TRUE(WaitFor([&] { return p.mediaList().items().size() == 10; }));
    p.OnAddAll();
    ASSERT_TRUE(WaitFor([&] { return !placedAtSave.empty(); }));
    EXPECT_GT(placedAtSave.back(), 0);
    p.OnRemoveAll();
    ASSERT_TRUE(WaitFor([&] { return !placedAtSave.empty() && placedAtSave.back() == 0; }))
        << "the second change was not saved";
    p.OnAddAll();
    EXPECT_TRUE(WaitFor([&] { return placedAtSave.back() > 0; })) << "the third change was not saved";
    p.requirementsWnd().WaitWhilePreparing();
}

TEST_F(AddPhotosTest, EachZoneShowsThePhotoItTook)
{
    const ARGB colours[] = {0xFFC0392B, 0xFF2980B9, 0xFF27AE60, 0xFFF39C12, 0xFF8E44AD,
                            0xFF16A085, 0xFFD35400, 0xFF2C3E50, 0xFFE84393, 0xFF00B894};
    DlgAddPhotos &p = Page();
    CRequirementsWnd &zones = p.requirementsWnd();
    p.OnTreeTimer();
    ASSERT_TRUE(WaitFor([&] { return p.mediaList().items().size() == 10; }));
    p.OnAddAll();
    zones.WaitWhilePreparing();
    ASSERT_TRUE(WaitFor([&] {
        for (const auto &zone : zones.zones())
            if (zone->HasPhoto() && zone->thumbnail.IsNull())
                return false;
        return true;
    }));
    for (int i = 0; i < 10; ++i) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Bitmap shot = zones.Snapshot();
    ASSERT_FALSE(shot.IsNull());
    auto share = [&](const Rect &r, ARGB colour) {
        int near = 0, all = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x, ++all) {
                const ARGB c = shot.pixel(x, y);
                bool close = true;
                for (int s : {0, 8, 16})
                    close = close && std::abs(int((c >> s) & 0xFF) - int((colour >> s) & 0xFF)) < 30;
                near += close;
            }
        return all ? double(near) / all : 0.0;
    };
    int withPhoto = 0;
    for (const auto &zone : zones.zones()) {
        if (!zone->HasPhoto())
            continue;
        ++withPhoto;
        const std::wstring name = GetFileName(zone->PhotoPath());
        ASSERT_TRUE(name.starts_with(L"IMG_")) << ToUtf8(name);
        const int index = std::stoi(name.substr(4, 4)) - 1001;
        ASSERT_TRUE(index >= 0 && index < 10) << ToUtf8(name);
        EXPECT_GT(share(zone->rect, colours[index]), 0.3)
            << "zone " << zone->Number() << " with " << ToUtf8(name);
        // Not the colour of the photo after it: each zone shows its own.
        EXPECT_LT(share(zone->rect, colours[(index + 1) % 10]), 0.1) << "zone " << zone->Number();
    }
    EXPECT_EQ(withPhoto, 10);

    if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR")) {
        zones.SelectZone(zones.zones()[2].get());
        PumpPendingMessages();
        EXPECT_TRUE(MainWindow().Snapshot().image().save(
            QString::fromStdString(std::string(folder) + "/add-photos.png")));
    }
}

ZENOLO_TOOLKIT_TEST_MAIN()
