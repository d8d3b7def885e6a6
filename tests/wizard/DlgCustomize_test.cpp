// The customise page on the demo style: its text fields laid out from the collateral's text
// requirements with the first length limit, the cover drop (marks in the strip, the photo gathered
// again from the user's own file and turned by its rotation), "inside the work folder" as a path
// test, the checks of Validate, what reaches the production when the page is left, and the songs
// of the production. With ZENOLO_SHOT_DIR set it saves a picture of the page.

#include "tests/wizard/WizardFixture.h"

#include "framework/app/Messages.h"
#include "framework/imaging/Imaging.h"
#include "model/CProject.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "platform/ui/MessagePump.h"
#include "tests/support/MouseInput.h"
#include "toolkit/CWMPlayer.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/ShadowPopup.h"
#include "wizard/CRequirementsWnd.h"
#include "wizard/DlgCustomize.h"

#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QTest>

#include "tests/support/SystemInput.h"

#include <QScrollBar>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;
namespace fs = std::filesystem;

namespace {

std::wstring Attr(const XmlElement *e, unsigned id)
{
    const XmlAttribute *a = e ? e->GetAttribute(int(id)) : nullptr;
    return a ? a->GetValue() : L"<none>";
}

class CustomizeTest : public WizardFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WizardFixture::SetUp());
        SetSetting(Setting::InstallFolder, demo + L"\\Bin");
        MakeMainWindow();
        CProductionSession *session = app->session();
        ASSERT_NE(session, nullptr);
        ASSERT_NE(session->selectedOption, nullptr);
        ASSERT_TRUE(session->SelectProductOption(Attr(session->selectedOption, tok::label)));
        production = session->mainProduct.get();
        ASSERT_NE(production, nullptr);
        CurrentProductFolder = L"QOR-10-0001";
        work = dir.systemPath() + L"\\Client\\Temp\\QOR-10-0001";
        fs::create_directories(dir.path() / "Client" / "Temp" / "QOR-10-0001");
    }
    void TearDown() override
    {
        page.reset();
        CSelectedMusic::ShutdownSongPlayer();
        WizardFixture::TearDown();
    }

    DlgCustomize &MakePage()
    {
        page = std::make_unique<DlgCustomize>();
        EXPECT_TRUE(page->Create(app.get(), 0, 0, 1000, 698));
        return *page;
    }
    XmlElement *Collateral() { return production->FindChild(L"PRODUCTION_COLLATERAL", int(tok::id)); }
    XmlElement *Photo(int n)
    {
        XmlElement *photos = production->FindChild(L"PRODUCTION_PHOTOS", int(tok::id));
        return photos->GetChildren().at(size_t(n)).get();
    }
    // A photo of w x h whose top-left pixel is red and the rest blue, as a PNG in the test folder.
    std::wstring MakeMarkedPhoto(const std::string &name, int w, int h)
    {
        auto image = Image::Create(w, h, PixelFormat::Bgr24);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image->setPixel(x, y, (x < w / 4 && y < h / 4) ? 0xFFFF0000u : 0xFF0000FFu);
        std::wstring path = dir.systemPath() + L"\\" + W(name);
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
        return path;
    }
    LRESULT Drop(XmlElement *photo, Point at)
    {
        return SendMessage(page->handle(), WM_MEDIA_DROP, reinterpret_cast<WPARAM>(photo),
                           reinterpret_cast<LPARAM>(&at));
    }
    QORBuildRequirements *production = nullptr;
    std::unique_ptr<DlgCustomize> page;
    std::wstring work;
};

} // namespace

TEST_F(CustomizeTest, FieldsFollowTheTextRequirementsWithTheFirstLimit)
{
    XmlElement *collateral = Collateral();
    ASSERT_NE(collateral, nullptr);
    // Three texts: the first without a limit, then 30 and 50.
    XmlElement *title = collateral->Find(L"DVD_TITLE", int(tok::outputRefId));
    ASSERT_NE(title, nullptr);
    title->DeleteAttribute(title->GetAttribute(int(tok::maxLength), false));
    title->AddAttribute(int(tok::value), L"Summer");
    for (const wchar_t *limit : {L"30", L"50"}) {
        XmlElement *text = collateral->AddChild(L"TextRequirements");
        text->AddAttribute(int(tok::label), std::wstring(L"Line ") + limit);
        text->AddAttribute(int(tok::maxLength), limit);
    }
    DlgCustomize &p = MakePage();
    const auto &fields = p.inputFields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0]->rect, (Rect{44, 413, 344, 443}));
    EXPECT_EQ(fields[1]->rect, (Rect{44, 471, 344, 501}));
    EXPECT_EQ(fields[0]->edit.bounds(), (Rect{49, 419, 340, 438}));
    EXPECT_EQ(fields[0]->label.bounds(), (Rect{44, 390, 344, 412}));
    EXPECT_EQ(fields[2]->label.bounds(), (Rect{44, 506, 344, 528}));
    EXPECT_EQ(fields[0]->label.alignment(), unsigned(LabelBottom | LabelLeft));
    EXPECT_EQ(fields[0]->edit.GetText(), L"Summer");
    // A field made before any limit was met has none; later ones take the first limit.
    EXPECT_EQ(fields[0]->edit.GetLimitText(), 32767);
    EXPECT_EQ(fields[1]->edit.GetLimitText(), 30);
    EXPECT_EQ(fields[2]->edit.GetLimitText(), 30);
    ASSERT_TRUE(p.subInfo().isAlive());
    EXPECT_EQ(p.subInfo().bounds(), (Rect{44, 561, 344, 581}));
    EXPECT_NE(p.subInfo().GetText().find(L"30"), std::wstring::npos);
}

TEST_F(CustomizeTest, WithoutTextRequirementsThereIsNoField)
{
    XmlElement *collateral = Collateral();
    collateral->RemoveChild(collateral->Find(L"DVD_TITLE", int(tok::outputRefId)));
    DlgCustomize &p = MakePage();
    EXPECT_TRUE(p.inputFields().empty());
    EXPECT_FALSE(p.subInfo().isAlive());
}

TEST_F(CustomizeTest, InsideTheWorkFolderIsAPathPrefix)
{
    const struct
    {
        std::wstring path;
        bool inside;
    } cases[] = {
        {work + L"\\001.jpg", true},
        {work + L"\\sub\\001.jpg", true},
        {work + L"/001.jpg", true},
        {work + L"x\\001.jpg", false},           // a sibling folder that begins the same
        {work + L"\\..\\other\\001.jpg", false}, // climbs out
        {L"\\photos" + work + L"\\001.jpg", false},
        {work, false},
        {L"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DlgCustomize::IsInsideFolder(c.path, work + L"\\"), c.inside) << ToUtf8(c.path);
    MakePage();
    EXPECT_TRUE(DlgCustomize::IsInsideFolder(work + L"\\a.jpg", page->WorkFolder()));
}

TEST_F(CustomizeTest, ADroppedPhotoBecomesTheCoverOnlyOnTheCoverArea)
{
    DlgCustomize &p = MakePage();
    XmlElement *first = Photo(0);
    XmlElement *second = Photo(1);
    first->AddAttribute(int(tok::value), MakeMarkedPhoto("one.png", 80, 60));
    second->AddAttribute(int(tok::value), MakeMarkedPhoto("two.png", 80, 60));
    p.photoStrip().LoadItems(production);

    EXPECT_EQ(Drop(first, Point{10, 10}), 0);
    EXPECT_EQ(p.coverElement(), nullptr);

    EXPECT_EQ(Drop(first, Point{100, 300}), 1);
    EXPECT_EQ(p.coverElement(), first);
    EXPECT_FALSE(p.coverPicture().IsNull());
    EXPECT_TRUE(first->GetFlags() & 8);
    // Gathered into the work folder.
    EXPECT_TRUE(DlgCustomize::IsInsideFolder(Attr(first, tok::value), work + L"\\"));

    EXPECT_EQ(Drop(second, Point{200, 380}), 1);
    EXPECT_EQ(p.coverElement(), second);
    EXPECT_FALSE(first->GetFlags() & 8);
    EXPECT_TRUE(second->GetFlags() & 8);
}

// More photos than the strip shows: the person turns the wheel over it, or clicks its bar, and
// the strip moves on to the later photos.
TEST_F(CustomizeTest, ThePhotoStripScrollsByTheWheelAndByItsBar)
{
    DlgCustomize &p = MakePage();
    app->ShowWindow(SW_SHOW);
    p.ShowWindow(SW_SHOW);
    XmlElement *photos = production->FindChild(L"PRODUCTION_PHOTOS", int(tok::id));
    const size_t count = std::min<size_t>(photos->GetChildren().size(), 20);
    for (size_t n = 0; n < count; ++n)
        Photo(int(n))->AddAttribute(int(tok::value),
                                    MakeMarkedPhoto("strip" + std::to_string(n) + ".png", 80, 60));
    ZNXMediaList &strip = p.photoStrip();
    ASSERT_TRUE(strip.LoadItems(production));
    ASSERT_EQ(strip.items().size(), count);
    // The strip shows fewer than all of them.
    const Rect client = strip.GetClientRect();
    ASSERT_GT(strip.items().back()->cell.right, client.right);
    const int firstLeft = strip.items().front()->cell.left;
    const int step = strip.items()[1]->cell.left - firstLeft;
    ASSERT_GT(step, 0);

    // The wheel turned towards the person: a photo further on.
    SystemWheel(strip.widget(), QPoint(client.Width() / 2, client.Height() / 2), -1);
    PumpPendingMessages();
    EXPECT_EQ(strip.items().front()->cell.left, firstLeft - step) << "the wheel did not scroll";

    // The bar: further on again.
    QScrollBar *bar = strip.frameWidget()->findChild<QScrollBar *>();
    ASSERT_NE(bar, nullptr) << "the strip has no scroll bar";
    ASSERT_TRUE(bar->isVisible());
    // A click on the bar's track to the right of its thumb, inside the window (the window may be
    // smaller than the page on a small screen).
    const int seen = std::min(bar->width(),
                              bar->window()->width() - bar->mapTo(bar->window(), QPoint(0, 0)).x());
    SystemClick(bar, QPoint(seen - 20, bar->height() / 2));
    PumpPendingMessages();
    EXPECT_LT(strip.items().front()->cell.left, firstLeft - step) << "the bar did not scroll";
    // Every photo can be brought into sight: the last one at the strip's end.
    for (size_t n = 0; n < count; ++n)
        SystemWheel(strip.widget(), QPoint(client.Width() / 2, client.Height() / 2), -1);
    PumpPendingMessages();
    EXPECT_LE(strip.items().back()->cell.right, client.right);
    EXPECT_GE(strip.items().back()->cell.left, client.left);
}

TEST_F(CustomizeTest, ARotatedPhotoIsGatheredAgainFromTheUsersFileAndTurned)
{
    DlgCustomize &p = MakePage();
    const struct
    {
        const wchar_t *startX;
        bool turned;
    } cases[] = {{L"270", true}, {L"90", true}, {L"0", false}, {L"45", false}};
    int n = 0;
    for (const auto &c : cases) {
        XmlElement *photo = Photo(n++);
        const std::wstring original = MakeMarkedPhoto("own" + std::to_string(n) + ".png", 80, 40);
        // The photo was prepared before: its value lies in the work folder.
        const std::wstring prepared = work + L"\\old" + std::to_wstring(n) + L".jpg";
        QORMediaServer::CopyFile(original, prepared);
        photo->AddAttribute(int(tok::value), prepared);
        photo->AddAttribute(int(tok::defaultValue), original);
        photo->AddChild(L"RotateEffect")->AddAttribute(int(tok::startX), c.startX);
        ASSERT_EQ(Drop(photo, Point{100, 300}), 1);
        const std::wstring gathered = Attr(photo, tok::value);
        EXPECT_NE(gathered, prepared) << ToUtf8(c.startX);
        EXPECT_TRUE(DlgCustomize::IsInsideFolder(gathered, work + L"\\"));
        std::unique_ptr<Image> image = QORMediaServer::LoadBitmap(gathered);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), c.turned ? 40 : 80) << ToUtf8(c.startX);
        EXPECT_EQ(image->height(), c.turned ? 80 : 40) << ToUtf8(c.startX);
        if (std::wstring(c.startX) == L"270") {
            // A quarter turn anticlockwise: the red corner goes from top-left to bottom-left.
            EXPECT_GT((image->pixel(2, image->height() - 3) >> 16) & 0xFF, 150u);
            EXPECT_LT((image->pixel(2, 2) >> 16) & 0xFF, 100u);
        }
    }
    (void)p;
}

// The cover is the photo of a zone, turned as that photo was turned: a photo turned in its zone
// gives a turned cover; a zone that took a new photo after its photo was turned (a group of
// photos dropped on it) gives that photo's cover unturned, and its prepared copy, which the order
// sends, stays unturned after the cover drop too.
TEST_F(CustomizeTest, TheCoverTakesTheTurnOfTheZonesOwnPhoto)
{
    const struct
    {
        const char *name;
        bool groupDroppedAfterTheTurn;
        bool coverTurned;
    } cases[] = {{"the zone's photo turned", false, true},
                 {"a group dropped on the zone after its turn", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The add-photos page's zones over the production, used with the mouse.
        CRequirementsWnd zones;
        ASSERT_TRUE(zones.Create(L"REQUIREMENTS", Rect{0, 254, 1000, 660}, app->handle(),
                                 WS_CHILD | WS_VISIBLE | 0x16, 0));
        zones.Load(production);
        ASSERT_GE(zones.zones().size(), 3u);
        std::vector<std::unique_ptr<XmlElement>> own;
        auto photo = [&](const std::string &name) {
            auto e = std::make_unique<QORImageData>();
            e->AddAttribute(int(tok::src), MakeMarkedPhoto(name, 80, 40));
            own.push_back(std::move(e));
            return own.back().get();
        };
        const Rect r = zones.zones()[0]->rect;
        Point first{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ASSERT_EQ(SendMessage(zones.handle(), WM_MEDIA_DROP,
                              reinterpret_cast<WPARAM>(photo("a.png")),
                              reinterpret_cast<LPARAM>(&first)),
                  1);
        auto click = [](Window &w, Point at) {
            PostClick(w.handle(), at);
            PumpPendingMessages();
        };
        click(zones, first);
        ASSERT_TRUE(zones.rotateButton().IsWindowVisible());
        click(zones.rotateButton(), {9, 9});
        ASSERT_NE(Photo(0)->GetChildByName(L"RotateEffect"), nullptr);
        if (c.groupDroppedAfterTheTurn) {
            std::vector<XmlElement *> group{photo("b.png"), photo("c.png")};
            ASSERT_EQ(SendMessage(zones.handle(), WM_MEDIA_DROP_LIST,
                                  reinterpret_cast<WPARAM>(&group),
                                  reinterpret_cast<LPARAM>(&first)),
                      1);
        }
        zones.WaitWhilePreparing();

        DlgCustomize &p = MakePage();
        p.photoStrip().LoadItems(production);
        ASSERT_EQ(Drop(Photo(0), Point{100, 300}), 1);
        const Bitmap &cover = p.coverPicture();
        ASSERT_FALSE(cover.IsNull());
        EXPECT_EQ(cover.width() < cover.height(), c.coverTurned)
            << cover.width() << " x " << cover.height();
        // The red corner: top-left unturned, top-right turned a quarter clockwise.
        const ARGB corner = c.coverTurned ? cover.pixel(cover.width() - 3, 2) : cover.pixel(2, 2);
        EXPECT_GT((corner >> 16) & 0xFF, 150u);
        std::unique_ptr<Image> prepared = QORMediaServer::LoadBitmap(Attr(Photo(0), tok::value));
        ASSERT_NE(prepared, nullptr);
        EXPECT_EQ(prepared->width() < prepared->height(), c.coverTurned);
        page.reset();
    }
}

TEST_F(CustomizeTest, APreparedPhotoWithoutItsOwnFileIsKept)
{
    DlgCustomize &p = MakePage();
    XmlElement *photo = Photo(0);
    const std::wstring prepared = work + L"\\kept.jpg";
    QORMediaServer::CopyFile(MakeMarkedPhoto("k.png", 64, 48), prepared);
    photo->AddAttribute(int(tok::value), prepared);
    photo->AddAttribute(int(tok::defaultValue), dir.systemPath() + L"\\gone.png");
    ASSERT_EQ(Drop(photo, Point{100, 300}), 1);
    EXPECT_EQ(Attr(photo, tok::value), prepared);
    EXPECT_FALSE(p.coverPicture().IsNull());
}

TEST_F(CustomizeTest, ValidateChecksTheCoverAndTheRequiredTexts)
{
    DlgCustomize &p = MakePage();
    // No cover yet.
    EXPECT_EQ(p.Validate(), E_FAIL);

    XmlElement *photo = Photo(0);
    photo->AddAttribute(int(tok::value), MakeMarkedPhoto("c.png", 80, 60));
    ASSERT_EQ(Drop(photo, Point{100, 300}), 1);
    // Photos changed on the add-photos page: the cover must be looked at again.
    production->AddAttribute(int(tok::modifyDate), L"20261214");
    EXPECT_EQ(p.Validate(), E_FAIL);
    production->DeleteAttribute(production->GetAttribute(int(tok::modifyDate), false));

    // The required title holds only blanks.
    ASSERT_FALSE(p.inputFields().empty());
    p.inputFields()[0]->edit.SetText(L"   ");
    EXPECT_EQ(p.Validate(), kFieldInvalid);
    EXPECT_EQ(p.inputFields()[0]->edit.GetErrorState(), kFieldInvalid);
}

TEST_F(CustomizeTest, WithoutACoverRequirementTheCoverIsNotChecked)
{
    XmlElement *cover = production->Find(L"DVD_USER_PHOTO1", int(tok::outputRefId));
    ASSERT_NE(cover, nullptr);
    cover->GetParent()->RemoveChild(cover);
    DlgCustomize &p = MakePage();
    p.inputFields()[0]->edit.SetText(L"   ");
    // No cover message first: the text check is what fails.
    EXPECT_EQ(p.Validate(), kFieldInvalid);
}

TEST_F(CustomizeTest, TextsAndTheCoverReachTheProductionWhenThePageIsLeft)
{
    DlgCustomize &p = MakePage();
    p.Show(SW_SHOW);
    XmlElement *photo = Photo(2);
    photo->AddAttribute(int(tok::value), MakeMarkedPhoto("c.png", 80, 60));
    photo->AddAttribute(int(tok::refId), L"003");
    ASSERT_EQ(Drop(photo, Point{100, 300}), 1);
    p.inputFields()[0]->edit.SetText(L"Our Summer");
    XmlElement *title = production->Find(L"DVD_TITLE", int(tok::outputRefId));
    XmlElement *cover = production->Find(L"DVD_USER_PHOTO1", int(tok::outputRefId));
    EXPECT_EQ(Attr(title, tok::value), L"<none>");
    p.Show(SW_HIDE);
    EXPECT_EQ(Attr(title, tok::value), L"Our Summer");
    EXPECT_EQ(Attr(cover, tok::value), Attr(photo, tok::value));
    EXPECT_EQ(Attr(cover, tok::refId), L"003");
    EXPECT_EQ(p.coverElement(), nullptr);
    // Shown again, the cover is found from the requirement.
    p.Show(SW_SHOW);
    EXPECT_EQ(p.coverElement(), photo);
}

// A saved project reloaded: the page was made before the project came back. The cover names its
// zone ("3") and its own file; the zone's photo came back from the same file, from another file
// (its own, or a copy prepared anew), or no photo is left for it. Shown, the cover box shows the
// chosen cover (red at its top left), never the style's sample.
TEST_F(CustomizeTest, AReloadedProjectsCoverIsShownOnTheCoverBox)
{
    enum class Zone { SameFile, OtherFile, None };
    for (const Zone zone : {Zone::SameFile, Zone::OtherFile, Zone::None}) {
        SCOPED_TRACE(int(zone));
        DlgCustomize &p = MakePage();
        XmlElement *photo = Photo(2);
        const std::wstring file = MakeMarkedPhoto("c.png", 80, 60);
        const std::wstring own = MakeMarkedPhoto("own.png", 80, 60);
        photo->GetAttribute(int(tok::value), true)
            ->SetValue(zone == Zone::SameFile ? file : zone == Zone::OtherFile ? own : L"");
        photo->GetAttribute(int(tok::refId), true)->SetValue(L"003");
        XmlElement *cover = production->Find(L"DVD_USER_PHOTO1", int(tok::outputRefId));
        ASSERT_NE(cover, nullptr);
        cover->GetAttribute(int(tok::value), true)->SetValue(file);
        cover->GetAttribute(int(tok::refId), true)->SetValue(L"3");
        p.Show(SW_SHOW);
        for (int i = 0; i < 20; ++i) {
            PumpPendingMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(p.coverElement(), zone == Zone::None ? nullptr : photo);
        const Bitmap &shown = p.coverPicture();
        ASSERT_FALSE(shown.IsNull()) << "the style's sample shown in the cover box";
        EXPECT_EQ(shown.pixel(2, 2) & 0xFFFFFF, 0xFF0000u) << std::hex << shown.pixel(2, 2);
        EXPECT_EQ(shown.pixel(60, 40) & 0xFFFFFF, 0x0000FFu) << std::hex << shown.pixel(60, 40);
        // Left again: the cover stays the one chosen.
        p.Show(SW_HIDE);
        EXPECT_EQ(Attr(cover, tok::value), zone == Zone::OtherFile ? own : file);
        page.reset();
    }
}

TEST_F(CustomizeTest, TheSongsOfTheProductionAreListed)
{
    {
        std::scoped_lock lock(QORDatabase::Mutex());
        auto list = std::make_unique<XmlElement>(L"AudioResourceList");
        for (const wchar_t *sku : {L"QOR-20-0001", L"QOR-20-0002"}) {
            XmlElement *entry = list->AddChild(L"AudioResource");
            entry->AddAttribute(int(tok::sku), sku);
            entry->AddAttribute(int(tok::label),
                                std::wstring(sku) == L"QOR-20-0002" ? L"Evening Tide" : L"One");
        }
        db().AudioResourceList = std::move(list);
    }
    DlgCustomize &p = MakePage();
    p.Show(SW_SHOW);
    CGridCtrl &grid = p.selectedMusic().grid();
    ASSERT_EQ(grid.GetRowCount(), 3);
    EXPECT_EQ(grid.GetItemText(1, CSelectedMusic::SkuColumn), L"QOR-20-0001");
    EXPECT_EQ(grid.GetItemText(2, CSelectedMusic::SkuColumn), L"QOR-20-0002");
    EXPECT_EQ(grid.GetItemText(2, CSelectedMusic::NameColumn), L"Evening Tide");
}

// What the person sees once the page is filled in: the cover box shows the dropped photo (its red
// corner where the photo's corner is drawn, blue elsewhere), the title and both songs. With
// ZENOLO_SHOT_DIR set the page is also saved as a picture to look at.
TEST_F(CustomizeTest, TheCoverBoxShowsTheDroppedPhoto)
{
    DlgCustomize &p = MakePage();
    XmlElement *photo = Photo(0);
    photo->AddAttribute(int(tok::value), MakeMarkedPhoto("cover.png", 800, 600));
    XmlElement *music = production->FindChild(L"PRODUCTION_MUSIC", int(tok::id));
    CSelectedMusic::FindSlot(music, 1)->AddAttribute(int(tok::value), L"QOR-20-0003");
    CSelectedMusic::FindSlot(music, 2)->AddAttribute(int(tok::value), L"QOR-20-0002");
    p.photoStrip().LoadItems(production);
    p.Show(SW_SHOW);
    p.Activate();
    auto settle = [] {
        for (int i = 0; i < 10; ++i) {
            PumpPendingMessages();
            QTest::qWait(10);
        }
    };
    // Pixels of the cover area that are the photo's blue, and the bounds of its red corner.
    struct CoverLook
    {
        int blue = 0, red = 0;
        Rect redBounds{10000, 10000, -1, -1};
    };
    auto look = [&] {
        const Bitmap shot = p.Snapshot();
        EXPECT_FALSE(shot.IsNull());
        CoverLook l;
        const Rect a = DlgCustomize::kCoverArea;
        for (int y = a.top; y < a.bottom; ++y)
            for (int x = a.left; x < a.right; ++x) {
                const ARGB c = shot.pixel(x, y);
                const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
                if (b > 200 && r < 50 && g < 50)
                    ++l.blue;
                if (r > 200 && b < 50 && g < 50) {
                    ++l.red;
                    l.redBounds = Rect{std::min(l.redBounds.left, x), std::min(l.redBounds.top, y),
                                       std::max(l.redBounds.right, x), std::max(l.redBounds.bottom, y)};
                }
            }
        return l;
    };
    settle();
    const CoverLook before = look();
    EXPECT_LT(before.blue, 50) << "the empty cover box shows no photo";

    ASSERT_EQ(Drop(photo, Point{100, 300}), 1);
    p.inputFields()[0]->edit.SetText(L"Our Summer by the Sea");
    settle();
    const CoverLook after = look();
    const Rect a = DlgCustomize::kCoverArea;
    const int area = (a.right - a.left) * (a.bottom - a.top);
    // The photo fills a good part of the box, and its marked corner lies at the top left of it.
    EXPECT_GT(after.blue, area / 4) << after.blue << " of " << area;
    EXPECT_GT(after.red, after.blue / 30);
    EXPECT_LT(after.redBounds.left, a.left + (a.right - a.left) / 2);
    EXPECT_LT(after.redBounds.top, a.top + (a.bottom - a.top) / 2);
    EXPECT_EQ(p.inputFields()[0]->edit.GetText(), L"Our Summer by the Sea");

    if (const char *folder = std::getenv("ZENOLO_SHOT_DIR"))
        EXPECT_TRUE(app->Snapshot().image().save(QString::fromStdString(std::string(folder) + "/customize.png")));
}

ZENOLO_TOOLKIT_TEST_MAIN()

namespace {

// How a text reaches a field: one key event carrying it, or an input method's commit.
enum class Entry { Key, InputMethod };

void Enter(QWidget *widget, const QString &text, Entry entry)
{
    if (entry == Entry::Key) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, text, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, text, Qt::NoModifier);
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(widget, &commit);
    }
}

} // namespace

// The title limit counts whole characters: an emoji, a character beyond the BMP and a letter
// with its combining mark are taken whole at the limit and refused whole beyond it, typed or
// committed by an input method; what the field holds reaches DVD_TITLE's value when the page is
// left and comes back the same from a saved project.
TEST_F(CustomizeTest, TheTitleLimitCountsWholeCharacters)
{
    XmlElement *title = Collateral()->Find(L"DVD_TITLE", int(tok::outputRefId));
    ASSERT_NE(title, nullptr);
    if (XmlAttribute *limit = title->GetAttribute(int(tok::maxLength), false))
        title->DeleteAttribute(limit);
    title->AddAttribute(int(tok::maxLength), L"6");
    DlgCustomize &p = MakePage();
    p.Show(SW_SHOW);
    ASSERT_FALSE(p.inputFields().empty());
    CDataField &field = p.inputFields()[0]->edit;
    EXPECT_EQ(field.GetLimitText(), 6);

    const wchar_t emoji[] = {wchar_t(0x1F600), 0};     // beyond the BMP
    const wchar_t cjk[] = {wchar_t(0x20000), 0};       // CJK extension B
    const wchar_t combined[] = {L'e', wchar_t(0x301), 0}; // e and a combining acute: two
    struct Case
    {
        const char *typed; // typed first, key by key
        const wchar_t *entered;
        const wchar_t *held;
    } cases[] = {
        {"Trip ", emoji, L"Trip \U0001F600"},
        {"Trips ", emoji, L"Trips "},
        {"Trip ", cjk, L"Trip \U00020000"},
        {"Trips!", cjk, L"Trips!"},
        {"Trip", combined, L"Tripe\u0301"},
        {"Trip ", combined, L"Trip "},
        {"Tripe", L"\u0301", L"Tripe\u0301"},
        {"", L"\U0001F600\U0001F600\U0001F600\U00020000\U00020000\U00020000",
         L"\U0001F600\U0001F600\U0001F600\U00020000\U00020000\U00020000"},
        {"a", L"\U0001F600\U0001F600\U0001F600\U00020000\U00020000\U00020000", L"a"},
    };
    for (Entry entry : {Entry::Key, Entry::InputMethod}) {
        for (const Case &c : cases) {
            const std::string what = std::string(c.typed) + " + " + ToUtf8(c.entered) +
                                     (entry == Entry::Key ? " (key)" : " (input method)");
            field.SetText(L"");
            field.SetFocus();
            QTest::keyClicks(field.widget(), c.typed);
            Enter(field.widget(), QString::fromWCharArray(c.entered), entry);
            EXPECT_EQ(field.GetText(), c.held) << what;
            // The caret stands after the last whole character.
            int start = -1, end = -1;
            field.GetSel(start, end);
            EXPECT_EQ(end, int(std::wstring(c.held).size())) << what;
            p.Show(SW_HIDE);
            EXPECT_EQ(Attr(title, tok::value), c.held) << what;
            p.Show(SW_SHOW);
        }
    }

    // Saved and read back, the title is the same characters.
    field.SetText(L"");
    field.SetFocus();
    QTest::keyClicks(field.widget(), "Trip ");
    Enter(field.widget(), QString::fromWCharArray(emoji), Entry::InputMethod);
    p.Show(SW_HIDE);
    const std::wstring user = dir.systemPath() + L"\\Client";
    CProject project(*production);
    ASSERT_TRUE(project.Save(L"Titles.pname", user, CProject::Content::Placements));
    std::unique_ptr<QORBuildRequest> back =
        CProject::Load(CProject::ProjectsFolder(user) + L"\\Titles.pname.cab");
    ASSERT_NE(back, nullptr);
    // The request carries the title as the presentation's title text.
    const XmlElement *saved = back->Find(L"PRESENTATION_TITLE", int(tok::refId));
    EXPECT_EQ(Attr(saved, tok::caption), L"Trip \U0001F600");
}
