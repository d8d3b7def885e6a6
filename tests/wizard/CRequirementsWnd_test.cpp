// The drop-zone panel on fixtures of three and ten zones: drops, moves, removal, rotation, the
// cover photo following its file, and the photo preparation thread.

#include "tests/toolkit/ToolkitFixture.h"

#include "framework/app/Messages.h"
#include "framework/app/PathRoots.h"
#include "framework/xml/XmlToken.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "platform/imaging/ImageCodec.h"
#include "tests/support/MouseInput.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "wizard/CRequirementsWnd.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr const wchar_t *kSku = L"QOR-10-0001";

// The disk the work folder lies on is full while this is set: every write of the image layer
// there fails as the file system would fail it.
std::atomic<bool> g_diskFull{false};
int FullDisk(const std::filesystem::path &file)
{
    return g_diskFull && file.string().find("QOR-10-0001") != std::string::npos ? ENOSPC : 0;
}

// Read as the panel reads it: under the requirements' tree lock, which a running preparation
// takes to write values and flags.
std::unique_lock<std::recursive_mutex> TreeLockOf(const XmlElement *e)
{
    auto *tree = e ? dynamic_cast<const QORBuildRequirements *>(
                         const_cast<XmlElement *>(e)->GetRoot())
                   : nullptr;
    return tree ? std::unique_lock(tree->TreeMutex()) : std::unique_lock<std::recursive_mutex>();
}

std::wstring Attr(const XmlElement *e, int id)
{
    auto lock = TreeLockOf(e);
    const XmlAttribute *a = e ? e->GetAttribute(id) : nullptr;
    return a ? a->GetValue() : std::wstring();
}

std::uint32_t FlagsOf(const XmlElement *e)
{
    auto lock = TreeLockOf(e);
    return e ? e->GetFlags() : 0;
}

// Records the panel's notices to its listeners.
class Listener : public Window
{
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_PHOTO_COUNT_CHANGED)
            ++countChanged;
        if (msg == WM_MEDIA_ELEMENT_CHANGED)
            changed.push_back(reinterpret_cast<XmlElement *>(wParam));
        if (msg == WM_MEDIA_DRAG_END)
            ++dragEnds;
        return Window::OnMessage(msg, wParam, lParam);
    }
    int countChanged = 0;
    int dragEnds = 0;
    std::vector<XmlElement *> changed;
};

class RequirementsWndTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        CRequirementsWnd::ResetResolutionWarning();
        CRequirementsWnd::SetPopupHook([this](CRequirementsWnd::Popup p) {
            (p == CRequirementsWnd::Popup::Resolution ? resolutionPopups
             : p == CRequirementsWnd::Popup::DiskFull ? diskFullPopups
                                                      : cachePopups)++;
            if (p == CRequirementsWnd::Popup::CacheError && panel)
                cacheTold += panel->failedPhotoNames() + L"\n";
        });
    }
    void TearDown() override
    {
        panel.reset();
        listener.DestroyWindow();
        photos.clear();
        requirements.reset();
        CRequirementsWnd::SetPopupHook({});
        SetWriteFailureHook(nullptr);
        ToolkitFixture::TearDown();
    }

    // Zones in one row, 100 by 75, 20 apart, starting at x 10, y 10; plus the cover requirement.
    void MakeRequirements(int zones)
    {
        std::string body = "<BuildRequirements sku=\"QOR-10-0001\">"
                           "<SceneRequirements id=\"PRODUCTION_PHOTOS\">";
        for (int i = 0; i < zones; ++i) {
            const int x = 10 + (i % 8) * 120;
            const int y = 10 + (i / 8) * 100;
            body += "<ImageRequirements id=\"" + std::to_string(100 + i) + "\"><DropZone x1=\"" +
                    std::to_string(x) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
                    std::to_string(x + 100) + "\" y2=\"" + std::to_string(y + 75) +
                    "\"/></ImageRequirements>";
        }
        body += "</SceneRequirements><ImageRequirements id=\"900\" outputRefId=\"DVD_USER_PHOTO1\"/>"
                "</BuildRequirements>";
        auto xml = ParseXml(dir, "req.xml", body);
        ASSERT_NE(xml, nullptr);
        requirements = std::make_unique<QORBuildRequirements>(*xml);
    }

    CRequirementsWnd &Panel(std::uint32_t extraStyle = 0)
    {
        listener.CreateEx(0, L"page", WS_CHILD, Rect{0, 0, 10, 10}, MainWindow().handle(), 0);
        panel = std::make_unique<CRequirementsWnd>();
        EXPECT_TRUE(panel->Create(L"REQUIREMENTS", Rect{0, 254, 1000, 660}, MainWindow().handle(),
                                  WS_CHILD | WS_VISIBLE | 0x6 | extraStyle, 0));
        panel->AddListener(listener.handle());
        panel->Load(requirements.get());
        return *panel;
    }

    // A solid picture of one colour; its media-list element.
    XmlElement *Photo(const std::string &name, ARGB colour, int w = 640, int h = 480,
                      bool topLeftMark = false)
    {
        auto image = Image::Create(w, h, PixelFormat::Bgr24);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image->setPixel(x, y, topLeftMark && x < w / 4 && y < h / 4 ? 0xFFFFFFFF : colour);
        const std::wstring path = dir.systemPath() + L"\\" + W(name);
        EXPECT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
        auto e = std::make_unique<QORImageData>();
        e->AddAttribute(tok::src, path);
        e->AddAttribute(tok::name, W(name));
        photos.push_back(std::move(e));
        return photos.back().get();
    }
    // A photo whose file was cut to a quarter of its bytes (a JPEG ends early).
    XmlElement *CutPhoto(const std::string &name, ARGB colour, int w, int h)
    {
        XmlElement *photo = Photo(name, colour, w, h);
        const std::string file = ToNativePath(Attr(photo, tok::src));
        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 4);
        return photo;
    }
    // A photo whose file holds no picture at all.
    XmlElement *NoPicture(const std::string &name)
    {
        WriteFile(dir.file(name), "this is not a picture");
        auto e = std::make_unique<QORImageData>();
        e->AddAttribute(tok::src, dir.systemPath() + L"\\" + W(name));
        photos.push_back(std::move(e));
        return photos.back().get();
    }
    // The panel's messages shown themselves (without a page around the panel, as plain boxes,
    // which boxes records) in place of the counting hook; none recorded yet.
    void ShowMessages()
    {
        CRequirementsWnd::SetPopupHook({});
        boxes.clear();
    }
    // Serves the messages posted so far and those they post in turn, for ten rounds.
    static void PumpRounds()
    {
        for (int i = 0; i < 10; ++i)
            PumpPendingMessages();
    }

    std::wstring Prepared(int n) const
    {
        return Format(L"%s\\%s\\%03d.jpg", Work(), kSku, n);
    }
    // The colour at the middle of a picture file.
    ARGB MiddleColour(const std::wstring &path)
    {
        auto image = QORMediaServer::LoadBitmap(path);
        if (!image)
            return 0;
        return image->pixel(image->width() / 2, image->height() / 2);
    }
    static bool Near(ARGB a, ARGB b)
    {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24)
                return false;
        return true;
    }
    Point Centre(int zone) const
    {
        const Rect &r = panel->zones()[size_t(zone)]->rect;
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Left of zone (the gap before it).
    Point Gap(int zone) const
    {
        const Rect &r = panel->zones()[size_t(zone)]->rect;
        return {r.left - 5, (r.top + r.bottom) / 2};
    }
    XmlElement *Req(int zone) const { return panel->zones()[size_t(zone)]->requirement; }
    XmlElement *Cover() const { return requirements->Find(L"DVD_USER_PHOTO1", tok::outputRefId); }
    void PrepareAll()
    {
        requirements->PrepareWorkFolder(kSku, gather::Prepare);
        PumpPendingMessages();
    }
    bool WaitFor(const std::function<bool()> &done)
    {
        return test::PumpUntil(done);
    }
    int SetAsideFiles()
    {
        int n = 0;
        for (const auto &e : ListFolder(Work() + L"\\" + kSku, L"*-sav.jpg"))
            n += e.isFolder ? 0 : 1;
        return n;
    }

    // ---- the person's hand: mouse messages posted to the panel as the mouse posts them
    void Click(Window &window, Point at)
    {
        PostClick(window.handle(), at);
        PumpPendingMessages();
    }
    // The zone's photo selected with a click and turned a quarter with its rotate button.
    void TurnZone(int zone)
    {
        Click(*panel, Centre(zone));
        ASSERT_EQ(panel->selectedZone(), panel->zones()[size_t(zone)].get());
        ASSERT_TRUE(panel->rotateButton().IsWindowVisible());
        const std::wstring before = Turn(zone);
        Click(panel->rotateButton(), {kButtonMiddle, kButtonMiddle});
        ASSERT_NE(Turn(zone), before) << "zone " << zone + 1 << " did not turn";
    }
    // The zone's photo removed with its remove button.
    void RemoveZone(int zone)
    {
        Click(*panel, Centre(zone));
        ASSERT_TRUE(panel->removeButton().IsWindowVisible());
        Click(panel->removeButton(), {kButtonMiddle, kButtonMiddle});
        ASSERT_FALSE(panel->zones()[size_t(zone)]->HasPhoto());
    }
    // The photo of zone from dragged with the left button held and released at a point.
    void DragZone(int from, Point to)
    {
        PostDrag(panel->handle(), Centre(from), to);
        PumpPendingMessages();
    }
    // What the media list sends when photos are dropped on the panel (null point: "Add all").
    LRESULT DropPhoto(XmlElement *photo, Point at)
    {
        return SendMessage(panel->handle(), WM_MEDIA_DROP, reinterpret_cast<WPARAM>(photo),
                           reinterpret_cast<LPARAM>(&at));
    }
    LRESULT DropPhotos(std::vector<XmlElement *> list, const Point *at)
    {
        return SendMessage(panel->handle(), WM_MEDIA_DROP_LIST, reinterpret_cast<WPARAM>(&list),
                           reinterpret_cast<LPARAM>(at));
    }
    // The zone's turn as the requirements hold it ("" when unturned).
    std::wstring Turn(int zone) const
    {
        auto lock = TreeLockOf(Req(zone));
        const XmlElement *turn = Req(zone)->GetChildByName(L"RotateEffect");
        return turn ? Attr(turn, tok::startX) : std::wstring();
    }
    // The turn a picture shows, read from the white quarter in the top-left corner of the
    // landscape photos made with a mark (0, 90, 180, 270; -1 when it shows none of them).
    int TurnShown(const std::wstring &path)
    {
        auto image = QORMediaServer::LoadBitmap(path);
        if (!image)
            return -1;
        const int w = image->width(), h = image->height();
        auto white = [&](int x, int y) { return Near(image->pixel(x, y), 0xFFFFFFFF); };
        const int mx = std::min(w, h) / 10, my = mx;
        if (w > h) {
            if (white(mx, my) && !white(w - 1 - mx, h - 1 - my))
                return 0;
            if (white(w - 1 - mx, h - 1 - my) && !white(mx, my))
                return 180;
        } else if (h > w) {
            if (white(w - 1 - mx, my) && !white(mx, h - 1 - my))
                return 90;
            if (white(mx, h - 1 - my) && !white(w - 1 - mx, my))
                return 270;
        }
        return -1;
    }
    static constexpr int kButtonMiddle = 9;

    std::unique_ptr<QORBuildRequirements> requirements;
    std::vector<std::unique_ptr<XmlElement>> photos;
    std::unique_ptr<CRequirementsWnd> panel;
    Listener listener;
    int resolutionPopups = 0;
    int diskFullPopups = 0;
    int cachePopups = 0;
    // What the cache error popups said, one line per photo.
    std::wstring cacheTold;
    static constexpr ARGB kRed = 0xFFD02020, kGreen = 0xFF20C040, kBlue = 0xFF2040D0,
                          kYellow = 0xFFE0D020;
};

} // namespace

TEST_F(RequirementsWndTest, LoadNumbersTheZonesAndReadsTheirRectangles)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel();
    ASSERT_EQ(p.zones().size(), 3u);
    EXPECT_EQ(p.zones()[1]->rect.left, 130);
    EXPECT_EQ(p.zones()[2]->rect.right, 350);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Attr(Req(i), tok::refId), std::to_wstring(i + 1));
    int have = -1, need = -1;
    p.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 0);
    EXPECT_EQ(need, 3);
    EXPECT_EQ(p.CounterText(), L"0 of 3");
}

TEST_F(RequirementsWndTest, HitTestFindsZonesAndGaps)
{
    MakeRequirements(10); // two rows: 8 and 2
    CRequirementsWnd &p = Panel();
    struct Case
    {
        Point point;
        int zone; // -1: no hit
        bool insert;
    };
    const Case cases[] = {
        {{50, 40}, 0, false},   {{5, 40}, 0, true},     {{115, 40}, 1, true},
        {{200, 40}, 1, false},  {{990, 40}, 8, true},   // right of the last zone of row 1
        {{5, 140}, 8, true},    {{500, 95}, -1, false}, {{400, 140}, -1, false},
    };
    for (const Case &c : cases) {
        const auto hit = p.HitTest(c.point);
        if (c.zone < 0) {
            EXPECT_EQ(hit.zone, nullptr) << c.point.x << "," << c.point.y;
            continue;
        }
        EXPECT_EQ(hit.zone, p.zones()[size_t(c.zone)].get()) << c.point.x << "," << c.point.y;
        EXPECT_EQ(hit.insert, c.insert) << c.point.x << "," << c.point.y;
    }
}

TEST_F(RequirementsWndTest, DropBetweenTheFirstTwoZonesShiftsAndDropsTheLast)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel();
    XmlElement *a = Photo("a.png", kRed), *b = Photo("b.png", kGreen), *c = Photo("c.png", kBlue),
               *n = Photo("n.png", kYellow);
    ASSERT_TRUE(p.OnMediaDropList({a, b, c}, nullptr));
    PrepareAll();
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(IsFile(Prepared(i))) << i;
    // The cover photo is C's prepared copy.
    Cover()->AddAttribute(tok::value, Prepared(3));
    listener.countChanged = 0;

    ASSERT_TRUE(p.OnMediaDrop(n, Gap(1)));
    EXPECT_EQ(p.zones()[0]->photo, a);
    EXPECT_EQ(p.zones()[1]->photo, n);
    EXPECT_EQ(p.zones()[2]->photo, b);
    EXPECT_EQ(Attr(c, tok::useCount), L"0");
    EXPECT_FALSE(c->GetFlags() & 0x8);
    EXPECT_EQ(Attr(n, tok::useCount), L"1");
    EXPECT_TRUE(n->GetFlags() & 0x8);
    // B's prepared file moved with it; C's is gone, and so is the cover that named it.
    EXPECT_EQ(Attr(Req(2), tok::value), Prepared(3));
    EXPECT_TRUE(Near(MiddleColour(Prepared(3)), kGreen));
    EXPECT_EQ(Attr(Req(2), tok::defaultValue), Attr(b, tok::src));
    EXPECT_EQ(Cover()->GetAttribute(tok::value), nullptr);
    EXPECT_EQ(SetAsideFiles(), 0);
    // The dropped photo is prepared when its zone is selected.
    EXPECT_EQ(p.selectedZone(), p.zones()[1].get());
    EXPECT_TRUE(Near(MiddleColour(Prepared(2)), kYellow));
    EXPECT_EQ(listener.countChanged, 1);

    // A drop outside every zone and gap assigns nothing but still tells the listeners.
    EXPECT_FALSE(p.OnMediaDrop(n, Point{500, 300}));
    EXPECT_EQ(listener.countChanged, 2);
}

TEST_F(RequirementsWndTest, ZoneOntoZoneReplacesAndEmptiesTheSource)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel();
    XmlElement *a = Photo("a.png", kRed), *b = Photo("b.png", kGreen), *c = Photo("c.png", kBlue);
    p.OnMediaDropList({a, b, c}, nullptr);
    PrepareAll();
    Req(2)->SetFlags(reqflag::LowResolutionAcknowledged);
    listener.changed.clear();

    ASSERT_TRUE(p.OnZoneDrop(p.zones()[2].get(), Centre(0)));
    EXPECT_EQ(p.zones()[0]->photo, c);
    EXPECT_EQ(p.zones()[2]->photo, nullptr);
    EXPECT_EQ(Req(2)->GetAttribute(tok::value), nullptr);
    EXPECT_FALSE(IsFile(Prepared(3)));
    EXPECT_TRUE(Near(MiddleColour(Prepared(1)), kBlue));
    EXPECT_EQ(Attr(a, tok::useCount), L"0");
    // The low-resolution mark moved with the photo.
    EXPECT_TRUE(FlagsOf(Req(0)) & reqflag::LowResolutionAcknowledged);
    EXPECT_FALSE(FlagsOf(Req(2)) & 0x6000);
    ASSERT_EQ(listener.changed.size(), 1u);
    EXPECT_EQ(listener.changed[0], a);
    EXPECT_EQ(p.selectedZone(), p.zones()[0].get());
    EXPECT_EQ(SetAsideFiles(), 0);

    // Onto itself: nothing.
    EXPECT_FALSE(p.OnZoneDrop(p.zones()[0].get(), Centre(0)));
    EXPECT_FALSE(p.OnZoneDrop(p.zones()[0].get(), Gap(0)));
    EXPECT_FALSE(p.OnZoneDrop(p.zones()[0].get(), Gap(1)));
    EXPECT_EQ(p.zones()[0]->photo, c);
}

TEST_F(RequirementsWndTest, FirstZoneMovedBeforeTheThirdGivesBAC)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel();
    XmlElement *a = Photo("a.png", kRed), *b = Photo("b.png", kGreen), *c = Photo("c.png", kBlue);
    p.OnMediaDropList({a, b, c}, nullptr);
    PrepareAll();
    Cover()->AddAttribute(tok::value, Prepared(1));

    ASSERT_TRUE(p.OnZoneDrop(p.zones()[0].get(), Gap(2)));
    EXPECT_EQ(p.zones()[0]->photo, b);
    EXPECT_EQ(p.zones()[1]->photo, a);
    EXPECT_EQ(p.zones()[2]->photo, c);
    EXPECT_TRUE(Near(MiddleColour(Prepared(1)), kGreen));
    EXPECT_TRUE(Near(MiddleColour(Prepared(2)), kRed));
    EXPECT_TRUE(Near(MiddleColour(Prepared(3)), kBlue));
    // The cover photo follows A to its new file; the zone keeps A's own path.
    EXPECT_EQ(Attr(Cover(), tok::value), Prepared(2));
    EXPECT_EQ(Attr(Req(1), tok::defaultValue), Attr(a, tok::src));
    EXPECT_EQ(SetAsideFiles(), 0);

    // And back: the photo of zone 3 to the gap before zone 1 gives C, B, A.
    ASSERT_TRUE(p.OnZoneDrop(p.zones()[2].get(), Gap(0)));
    EXPECT_EQ(p.zones()[0]->photo, c);
    EXPECT_EQ(p.zones()[1]->photo, b);
    EXPECT_EQ(p.zones()[2]->photo, a);
    EXPECT_TRUE(Near(MiddleColour(Prepared(3)), kRed));
    EXPECT_EQ(Attr(Cover(), tok::value), Prepared(3));
}

TEST_F(RequirementsWndTest, AddAllFillsFreeZonesOnlyAndIgnoresTheRest)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel();
    std::vector<XmlElement *> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(Photo("p" + std::to_string(i) + ".png", 0xFF000000u | (i * 40)));
    XmlElement *kept = Photo("kept.png", kRed);
    ASSERT_TRUE(p.OnMediaDrop(kept, Centre(1)));
    ASSERT_TRUE(p.OnMediaDropList(five, nullptr));
    EXPECT_EQ(p.zones()[0]->photo, five[0]);
    EXPECT_EQ(p.zones()[1]->photo, kept);
    EXPECT_EQ(p.zones()[2]->photo, five[1]);
    EXPECT_EQ(five[2]->GetAttribute(tok::useCount), nullptr);
    int have = 0, need = 0;
    p.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 3);
    EXPECT_EQ(p.CounterText(), L"3 of 3");
}

TEST_F(RequirementsWndTest, RemoveAndRemoveAllEmptyZonesAndTheirFiles)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel();
    XmlElement *a = Photo("a.png", kRed), *b = Photo("b.png", kGreen);
    p.OnMediaDropList({a, b}, nullptr);
    PrepareAll();
    Cover()->AddAttribute(tok::value, Prepared(2));
    p.SelectZone(p.zones()[1].get());
    EXPECT_TRUE(p.removeButton().IsWindowVisible());
    p.OnRemovePhoto();
    EXPECT_EQ(p.zones()[1]->photo, nullptr);
    EXPECT_FALSE(IsFile(Prepared(2)));
    EXPECT_TRUE(IsFile(Attr(b, tok::src))); // the user's own photo stays
    EXPECT_EQ(Cover()->GetAttribute(tok::value), nullptr);
    EXPECT_EQ(p.selectedZone(), nullptr);
    EXPECT_FALSE(p.removeButton().IsWindowVisible());

    p.OnMediaRemoveAll();
    EXPECT_EQ(p.zones()[0]->photo, nullptr);
    EXPECT_FALSE(IsFile(Prepared(1)));
    EXPECT_TRUE(IsFile(Attr(a, tok::src)));
    EXPECT_FALSE(a->GetFlags() & 0x8);
    int have = 0, need = 0;
    p.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 0);
}

TEST_F(RequirementsWndTest, FilesOutsideTheWorkFolderAreNeverDeletedOrRotated)
{
    MakeRequirements(2);
    CRequirementsWnd &p = Panel();
    XmlElement *a = Photo("a.png", kRed, 300, 200);
    XmlElement *b = Photo("b.png", kGreen, 300, 200);
    ASSERT_TRUE(p.OnMediaDropList({a, b}, nullptr));
    p.SelectZone(p.zones()[1].get());
    // A value that climbs out of the work folder with "..": the prefix test is made on the
    // normalised path.
    const std::wstring outside = Attr(b, tok::src);
    const std::wstring sneaky = Work() + L"\\" + kSku + L"\\..\\..\\..\\" + GetFileName(outside);
    ASSERT_TRUE(IsFile(sneaky));
    EXPECT_FALSE(p.IsWorkFile(sneaky));
    EXPECT_FALSE(p.IsWorkFile(Work() + L"\\" + kSku));
    EXPECT_FALSE(p.IsWorkFile(Work() + L"\\" + kSku + L"X\\001.jpg"));
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(outside, bytes));

    Req(1)->GetAttribute(tok::value, true)->SetValue(sneaky);
    p.OnRotatePhoto();
    std::string after;
    ASSERT_TRUE(ReadFileBytes(outside, after));
    EXPECT_EQ(after, bytes);
    EXPECT_EQ(Req(1)->GetChildByName(L"RotateEffect"), nullptr);

    p.OnRemovePhoto();
    EXPECT_EQ(p.zones()[1]->photo, nullptr);
    EXPECT_TRUE(IsFile(outside));
}

TEST_F(RequirementsWndTest, RotatingFourTimesComesBackToTheStart)
{
    MakeRequirements(1);
    CRequirementsWnd &p = Panel();
    XmlElement *a = Photo("a.png", kBlue, 400, 200, true);
    ASSERT_TRUE(p.OnMediaDrop(a, Centre(0)));
    const std::wstring file = Prepared(1);
    ASSERT_EQ(Attr(Req(0), tok::value), file);
    const int quality = GetJpegQuality();
    auto corner = [&](int qx, int qy) {
        auto image = QORMediaServer::LoadBitmap(file);
        return image ? image->pixel(qx * (image->width() - 1), qy * (image->height() - 1)) : 0u;
    };
    EXPECT_TRUE(Near(corner(0, 0), 0xFFFFFFFF));
    for (int turn = 1; turn <= 4; ++turn) {
        p.OnRotatePhoto();
        auto image = QORMediaServer::LoadBitmap(file);
        ASSERT_NE(image, nullptr);
        const bool upright = turn % 2 == 0;
        EXPECT_EQ(image->width(), upright ? 400 : 200) << turn;
        EXPECT_EQ(Attr(Req(0)->GetChildByName(L"RotateEffect"), tok::startX),
                  std::to_wstring((turn * 90) % 360));
        // The white quarter walks clockwise round the corners.
        const int qx[] = {0, 1, 1, 0, 0}, qy[] = {0, 0, 1, 1, 0};
        EXPECT_TRUE(Near(corner(qx[turn], qy[turn]), 0xFFFFFFFF)) << turn;
    }
    // The process-wide quality is never touched.
    EXPECT_EQ(GetJpegQuality(), quality);
}

// A turn belongs to the photo it was given to. Four zones hold A, B, C and N; the source zone
// (the dragged zone, or for photos from the list the zone that holds the same photo) and the
// target zone are turned with the rotate button or not, in the four combinations; then a photo
// is placed in each way the person can place one. Each zone then shows the turn of the photo it
// holds: a photo placed anew starts unturned, a photo moved keeps its own turn; in the
// requirements, in the prepared copy's pixels (the order's photo), and in the saved project
// read back (its turn record and its photo's pixels).
TEST_F(RequirementsWndTest, EachPhotoKeepsItsOwnTurnWhicheverWayItIsPlaced)
{
    struct Way
    {
        const char *name;
        int source, target; // zones turned for "source turned" and "target turned"
        // The zones afterwards: a letter per zone, '*' after a photo placed anew, '.' empty.
        std::vector<std::string> after;
        std::function<void(std::map<char, XmlElement *> &)> act;
    };
    const Way ways[] = {
        {"one photo dropped on a zone",
         3,
         0,
         {"N*", "B", "C", "N"},
         [&](auto &photo) { EXPECT_TRUE(DropPhoto(photo['N'], Centre(0))); }},
        {"one photo dropped before a zone",
         3,
         0,
         {"N*", "A", "B", "C"},
         [&](auto &photo) { EXPECT_TRUE(DropPhoto(photo['N'], Gap(0))); }},
        {"a group dropped on a zone",
         3,
         0,
         {"N*", "M*", "C", "N"},
         [&](auto &photo) {
             const Point at = Centre(0);
             EXPECT_TRUE(DropPhotos({photo['N'], photo['M']}, &at));
         }},
        {"a group dropped before a zone",
         3,
         1,
         {"A", "N*", "M*", "B"},
         [&](auto &photo) {
             const Point at = Gap(1);
             EXPECT_TRUE(DropPhotos({photo['N'], photo['M']}, &at));
         }},
        {"Add all into a zone emptied",
         3,
         1,
         {"A", "M*", "C", "N"},
         [&](auto &photo) {
             RemoveZone(1);
             EXPECT_TRUE(DropPhotos({photo['M']}, nullptr));
         }},
        {"a zone dragged onto another",
         3,
         0,
         {"N", "B", "C", "."},
         [&](auto &) { DragZone(3, Centre(0)); }},
        {"a zone dragged back before another",
         3,
         0,
         {"N", "A", "B", "C"},
         [&](auto &) { DragZone(3, Gap(0)); }},
        {"a zone dragged on past another",
         1,
         2,
         {"A", "C", "B", "N"},
         [&](auto &) { DragZone(1, Gap(3)); }},
    };
    const std::wstring cabinet = CProject::ProjectsFolder(GetClientRoot()) + L"Project.pname.cab";
    for (const Way &way : ways) {
        for (int combination = 0; combination < 4; ++combination) {
            const bool sourceTurned = combination & 1, targetTurned = combination & 2;
            const std::string row = std::string(way.name) +
                                    (sourceTurned ? ", source turned" : "") +
                                    (targetTurned ? ", target turned" : "");
            SCOPED_TRACE(row);
            DeleteFolderTree(Work());
            MakeRequirements(4);
            CRequirementsWnd &p = Panel();
            std::map<char, XmlElement *> photo;
            const ARGB colours[] = {kRed, kGreen, kBlue, kYellow, 0xFF808080};
            int n = 0;
            for (char letter : std::string("ABCNM"))
                photo[letter] =
                    Photo(std::string(1, letter) + ".png", colours[n++], 400, 200, true);
            ASSERT_TRUE(DropPhotos({photo['A'], photo['B'], photo['C'], photo['N']}, nullptr));
            PrepareAll();
            // The photos turned before, by their zone.
            std::map<XmlElement *, bool> turned;
            if (sourceTurned) {
                ASSERT_NO_FATAL_FAILURE(TurnZone(way.source));
                turned[p.zones()[size_t(way.source)]->photo] = true;
            }
            if (targetTurned) {
                ASSERT_NO_FATAL_FAILURE(TurnZone(way.target));
                turned[p.zones()[size_t(way.target)]->photo] = true;
            }

            way.act(photo);
            PrepareAll();

            std::vector<int> expected; // the turn of each zone's photo, -1 when empty
            for (size_t z = 0; z < 4; ++z) {
                SCOPED_TRACE("zone " + std::to_string(z + 1));
                const std::string &want = way.after[z];
                CDropZoneItem &zone = *p.zones()[z];
                if (want == ".") {
                    EXPECT_FALSE(zone.HasPhoto());
                    EXPECT_EQ(Turn(int(z)), L"");
                    expected.push_back(-1);
                    continue;
                }
                ASSERT_EQ(zone.photo, photo[want[0]]);
                const bool placedAnew = want.size() > 1;
                const int turn = !placedAnew && turned[zone.photo] ? 90 : 0;
                expected.push_back(turn);
                EXPECT_EQ(Turn(int(z)), turn ? L"90" : L"");
                // The prepared copy, which the order sends, shows that turn.
                ASSERT_TRUE(p.IsWorkFile(zone.Value())) << ToUtf8(zone.Value());
                EXPECT_EQ(TurnShown(zone.Value()), turn);
            }

            // The saved project, read back as the next start reads it: each photo with its own
            // turn and its pixels turned as that says.
            ASSERT_TRUE(CProject(*requirements).Save(L"Project.pname", GetClientRoot()));
            panel.reset();
            std::unique_ptr<QORBuildRequest> saved = CProject::Load(cabinet);
            ASSERT_NE(saved, nullptr);
            std::map<int, int> savedTurns;
            for (const auto &item : saved->GetChildren()) {
                if (item->GetName() != L"ImageData")
                    continue;
                const std::wstring file = GetFileName(Attr(item.get(), tok::src));
                const XmlElement *turn = item->GetChildByName(L"RotateEffect");
                const int zone = RefIdNumber(file);
                savedTurns[zone] = turn ? std::stoi(Attr(turn, tok::startX)) : 0;
                EXPECT_EQ(TurnShown(Format(L"%s\\%s\\%s", Work(), kSku, file)), savedTurns[zone])
                    << ToUtf8(file);
            }
            for (size_t z = 0; z < 4; ++z) {
                if (expected[z] < 0)
                    EXPECT_EQ(savedTurns.count(int(z + 1)), 0u) << "zone " << z + 1;
                else
                    EXPECT_EQ(savedTurns[int(z + 1)], expected[z]) << "zone " << z + 1;
            }
            photos.clear();
            requirements.reset();
            listener.DestroyWindow();
            if (HasFatalFailure())
                return;
        }
    }
}

// Zones rebuilt from the requirements (the page made again, a project reloaded): a photo found
// again shows its own turn; a zone whose photo is gone is emptied with its turn, so the photo
// the person puts there next starts unturned.
TEST_F(RequirementsWndTest, ZonesRebuiltKeepTheTurnsOfThePhotosFoundAndNoneOfThePhotosGone)
{
    MakeRequirements(3);
    Panel();
    XmlElement *a = Photo("a.png", kRed, 400, 200, true),
               *b = Photo("b.png", kGreen, 400, 200, true);
    XmlElement *m = Photo("m.png", kBlue, 400, 200, true);
    ASSERT_TRUE(DropPhotos({a, b}, nullptr));
    PrepareAll();
    ASSERT_NO_FATAL_FAILURE(TurnZone(0));
    ASSERT_NO_FATAL_FAILURE(TurnZone(1));
    // B's files are gone: its own and its prepared copy.
    DeleteFile(Attr(b, tok::src));
    DeleteFile(Prepared(2));

    panel.reset();
    listener.DestroyWindow();
    CRequirementsWnd &p = Panel();
    ASSERT_TRUE(p.zones()[0]->HasPhoto());
    EXPECT_EQ(Turn(0), L"90");
    EXPECT_EQ(TurnShown(p.zones()[0]->Value()), 90);
    EXPECT_FALSE(p.zones()[1]->HasPhoto());
    EXPECT_EQ(Turn(1), L"");

    ASSERT_TRUE(DropPhotos({m}, nullptr));
    ASSERT_EQ(p.zones()[1]->photo, m);
    PrepareAll();
    EXPECT_EQ(Turn(1), L"");
    EXPECT_EQ(TurnShown(p.zones()[1]->Value()), 0);
    EXPECT_EQ(Turn(0), L"90");
}

// A photo with transparency is prepared as a PNG on white, as a print shows it (the previews and
// the order take that copy); turned, it stays a PNG on white.
TEST_F(RequirementsWndTest, ATurnedTransparentPhotoStaysOnWhite)
{
    MakeRequirements(1);
    CRequirementsWnd &p = Panel();
    // Larger than the prepared size, so it is prepared (shrunk to 1024 x 512) as a PNG.
    auto image = Image::Create(1200, 600, PixelFormat::Bgra32);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1200; ++x)
            image->setPixel(x, y, x < 600 ? 0x00000000u : 0xFF2040D0u);
    const std::wstring path = dir.systemPath() + L"\\clear.png";
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(image.get(), path), 0);
    auto e = std::make_unique<QORImageData>();
    e->AddAttribute(tok::src, path);
    photos.push_back(std::move(e));
    ASSERT_TRUE(DropPhoto(photos.back().get(), Centre(0)));
    PrepareAll();
    const std::wstring prepared = p.zones()[0]->Value();
    ASSERT_TRUE(EndsWithNoCase(prepared, L".png")) << ToUtf8(prepared);
    auto before = QORMediaServer::LoadBitmap(prepared);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->pixel(200, 256), 0xFFFFFFFFu);
    EXPECT_TRUE(Near(before->pixel(800, 256), 0xFF2040D0u));
    ASSERT_NO_FATAL_FAILURE(TurnZone(0));
    std::string bytes;
    ASSERT_TRUE(ReadFileHead(prepared, bytes, 8));
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    auto turned = QORMediaServer::LoadBitmap(prepared);
    ASSERT_NE(turned, nullptr);
    ASSERT_EQ(turned->width(), 512);
    ASSERT_EQ(turned->height(), 1024);
    // Turned clockwise: the clear left half is now the top half, white.
    EXPECT_EQ(turned->pixel(256, 200), 0xFFFFFFFFu);
    EXPECT_TRUE(Near(turned->pixel(256, 800), 0xFF2040D0u));
    EXPECT_EQ(turned->pixel(256, 800) >> 24, 0xFFu);
}

// The person's own mouse (Qt's press and release on the window under the pointer, routed as the
// layer routes them): a click selects the zone's photo, and the first click on its turn button
// turns it, as does each click after.
TEST_F(RequirementsWndTest, TheFirstRealClickOnTheTurnButtonTurnsThePhoto)
{
    MakeRequirements(2);
    // As on the add-photos page: photos prepared in the background.
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    ASSERT_TRUE(DropPhotos({Photo("a.png", kRed, 400, 200, true)}, nullptr));
    p.ShowWindow(SW_SHOW);
    for (bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "window shown scaled" : "window at its own size");
        if (scaled)
            ASSERT_TRUE(MainWindow().ShowScaled(0.9));
        // Where the pointer is pressed: the window under it takes the press, as on a screen.
        QWidget *top = MainWindow().widget();
        QGraphicsView *view = nullptr;
        if (QGraphicsProxyWidget *proxy = top->graphicsProxyWidget())
            view = proxy->scene()->views().value(0);
        auto click = [&](Window &window, Point at) {
            const QPoint inTop = window.widget()->mapTo(top, QPoint(at.x, at.y));
            QWidget *under = top->childAt(inTop);
            QWidget *target = view ? view->viewport() : under ? under : top;
            const QPoint where =
                view ? view->mapFromScene(QPointF(inTop)) : target->mapFrom(top, inTop);
            QTest::mouseMove(target, where);
            QTest::mouseClick(target, Qt::LeftButton, {}, where);
            PumpPendingMessages();
        };
        // A click on an empty part first, so the photo's zone is selected anew.
        click(p, {600, 300});
        ASSERT_EQ(p.selectedZone(), nullptr);
        click(p, Centre(0));
        ASSERT_EQ(p.selectedZone(), p.zones()[0].get());
        ASSERT_TRUE(p.rotateButton().IsWindowVisible());
        for (int turn = 0; turn < 2; ++turn) {
            const std::wstring before = Turn(0);
            click(p.rotateButton(), {kButtonMiddle, kButtonMiddle});
            EXPECT_NE(Turn(0), before) << "click " << turn + 1 << " on the turn button did nothing";
        }
    }
}

TEST_F(RequirementsWndTest, AClickOnAnEmptyPartClearsTheSelection)
{
    MakeRequirements(2);
    CRequirementsWnd &p = Panel();
    ASSERT_TRUE(p.OnMediaDrop(Photo("a.png", kRed), Centre(0)));
    EXPECT_TRUE(p.rotateButton().IsWindowVisible());
    SendMessage(p.handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(600, 300));
    EXPECT_EQ(p.selectedZone(), nullptr);
    EXPECT_FALSE(p.removeButton().IsWindowVisible());
    EXPECT_FALSE(p.rotateButton().IsWindowVisible());
    SendMessage(p.handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(Centre(0).x, Centre(0).y));
    EXPECT_EQ(p.selectedZone(), p.zones()[0].get());
}

TEST_F(RequirementsWndTest, CheckAssignedFilesAndARemovedDrive)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel();
    CreateFolders(dir.systemPath() + L"\\card");
    XmlElement *a = Photo("card\\a.png", kRed), *b = Photo("card\\b.png", kGreen);
    XmlElement *c = Photo("c.png", kBlue);
    ASSERT_TRUE(p.OnMediaDropList({a, b, c}, nullptr)); // zone 1 is prepared when selected
    ASSERT_TRUE(p.IsWorkFile(Attr(Req(0), tok::value)));
    DeleteFolderTree(dir.systemPath() + L"\\card");
    p.RemoveMissingPhotos(dir.systemPath() + L"\\card\\");
    EXPECT_EQ(p.zones()[0]->photo, a); // its prepared copy still serves
    EXPECT_EQ(p.zones()[1]->photo, nullptr);
    EXPECT_EQ(p.zones()[2]->photo, c);
    DeleteFile(Attr(c, tok::src));
    int have = 0, need = 0;
    p.CheckAssignedFiles(have, need);
    EXPECT_EQ(have, 1);
    EXPECT_EQ(need, 3);
    EXPECT_EQ(p.zones()[2]->photo, nullptr);
}

TEST_F(RequirementsWndTest, TenDropsWhilePreparingEndInOneFullPreparation)
{
    MakeRequirements(10);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    for (int i = 0; i < 10; ++i) {
        XmlElement *photo = Photo("big" + std::to_string(i) + ".png",
                                  0xFF000000u | unsigned(i * 20 << 8), 1600, 1200);
        ASSERT_TRUE(p.OnMediaDrop(photo, Centre(i)));
        PumpPendingMessages();
    }
    EXPECT_EQ(p.preparationRuns(), 10);
    p.WaitWhilePreparing();
    EXPECT_FALSE(p.IsPreparing());
    EXPECT_GE(p.completedRuns(), 1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Attr(Req(i), tok::value), Prepared(i + 1)) << i;
        auto image = QORMediaServer::LoadBitmap(Prepared(i + 1));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), 1024);
    }
    EXPECT_FALSE(requirements->IsStopped());
}

TEST_F(RequirementsWndTest, TwoBrokenPhotosGiveOneCacheErrorPopupThatNamesThem)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    std::vector<XmlElement *> broken;
    // One that is no picture at all, and one of a few hundred bytes whose header claims
    // 65500 x 65500 pixels (refused before the decoder reserves gigabytes for it).
    std::string huge;
    {
        std::ifstream in(test::SourceDir() / "fuzz" / "regressions" / "image" /
                             "progressive-65500x65500.jpg",
                         std::ios::binary);
        huge.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(huge.empty());
    for (const auto &[name, bytes] : {std::pair<const char *, std::string>{"bad1.jpg",
                                                                           "this is not a picture"},
                                      std::pair<const char *, std::string>{"huge.jpg", huge}}) {
        WriteFile(dir.file(name), bytes);
        auto e = std::make_unique<QORImageData>();
        e->AddAttribute(tok::src, dir.systemPath() + L"\\" + W(name));
        photos.push_back(std::move(e));
        broken.push_back(photos.back().get());
    }
    // The photo after them is prepared all the same.
    std::vector<XmlElement *> dropped = broken;
    dropped.push_back(Photo("good.png", kGreen, 1600, 1200));
    p.OnMediaDropList(dropped, nullptr);
    p.WaitWhilePreparing();
    EXPECT_TRUE(WaitFor([&] {
        return cacheTold.find(L"bad1.jpg: ") != std::wstring::npos &&
               cacheTold.find(L"huge.jpg: ") != std::wstring::npos;
    }));
    for (int i = 0; i < 20; ++i) {
        PumpPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Photos are told as soon as they are found, those found together in one popup: the two
    // come in one popup or in two (when the workers find them apart), never a photo twice.
    EXPECT_GE(cachePopups, 1);
    EXPECT_LE(cachePopups, 2);
    // The popups say which photos they mean, each by its file name on a line of its own, and
    // why each could not be prepared.
    std::wstring names = cacheTold;
    while (names.ends_with(L'\n'))
        names.pop_back();
    const size_t bad = names.find(L"bad1.jpg: "), big = names.find(L"huge.jpg: ");
    ASSERT_NE(bad, std::wstring::npos) << ToUtf8(names);
    ASSERT_NE(big, std::wstring::npos) << ToUtf8(names);
    const std::wstring badLine = names.substr(bad, names.find(L'\n', bad) - bad);
    const std::wstring bigLine = names.substr(big, names.find(L'\n', big) - big);
    EXPECT_NE(badLine.find(L"unknown picture format"), std::wstring::npos)
        << ToUtf8(badLine);
    EXPECT_NE(bigLine.find(L"too large (65500 x 65500 pixels)"), std::wstring::npos)
        << ToUtf8(bigLine);
    EXPECT_EQ(std::count(names.begin(), names.end(), L'\n'), 1) << ToUtf8(names);
    EXPECT_EQ(names.find(dir.systemPath()), std::wstring::npos) << "a folder in the message";
    // The photo after them moved up into the first place, prepared under its number.
    EXPECT_EQ(p.zones()[0]->photo, dropped[2]);
    EXPECT_EQ(Attr(Req(0), tok::value), Prepared(1));
    EXPECT_EQ(p.zones()[1]->photo, nullptr);
    EXPECT_EQ(p.zones()[2]->photo, nullptr);
    EXPECT_FALSE(IsFile(Prepared(3)));
    EXPECT_FALSE(FlagsOf(Req(1)) & reqflag::GatherFailed);
    EXPECT_FALSE(FlagsOf(Req(2)) & reqflag::GatherFailed);
    for (XmlElement *e : broken) {
        EXPECT_TRUE(IsFile(Attr(e, tok::src))); // never deleted
        EXPECT_FALSE(e->GetFlags() & 0x8);
    }
}

// Photos that cannot be prepared (a JPEG photo cut short, a file that is no picture) are named,
// each with why, under the heading for several photos; the photos after them move up into their
// places in their order, prepared under their new numbers, and the next photo added takes the
// next free place. A refused photo alone gets the heading for one.
TEST_F(RequirementsWndTest, RefusedPhotosAreNamedAndThePhotosAfterThemMoveUp)
{
    MakeRequirements(6);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    ShowMessages();
    XmlElement *first = Photo("first.jpg", kRed, 1600, 1200);
    XmlElement *cut = CutPhoto("cut.jpg", kBlue, 1600, 1200);
    XmlElement *noPicture = NoPicture("none.jpg");
    XmlElement *after = Photo("after.png", kGreen, 1600, 1200);
    XmlElement *last = Photo("last.jpg", kYellow, 800, 600);
    ASSERT_TRUE(p.OnMediaDropList({first, cut, noPicture, after, last}, nullptr));
    p.WaitWhilePreparing();
    ASSERT_TRUE(WaitFor([&] { return !boxes.boxes().empty(); }));
    PumpRounds();
    // Each is told as soon as it is found: those found together in one popup, headed for one
    // photo or for several.
    ASSERT_GE(boxes.boxes().size(), 1u);
    ASSERT_LE(boxes.boxes().size(), 2u);
    std::wstring text;
    for (const auto &box : boxes.boxes()) {
        const auto lines = std::count(box.text.begin(), box.text.end(), L'\n');
        EXPECT_EQ(box.caption, lines == 1 ? L"Photo" : L"Photos");
        EXPECT_TRUE(box.text.starts_with(lines == 1 ? L"This photo could not be prepared.\n"
                                                    : L"These photos could not be prepared.\n"))
            << ToUtf8(box.text);
        text += box.text.substr(box.text.find(L'\n'));
    }
    EXPECT_NE(text.find(L"\ncut.jpg: the file ends early: part of the picture is missing"),
              std::wstring::npos)
        << ToUtf8(text);
    EXPECT_NE(text.find(L"\nnone.jpg: unknown picture format"), std::wstring::npos)
        << ToUtf8(text);
    EXPECT_EQ(std::count(text.begin(), text.end(), L'\n'), 2) << ToUtf8(text);

    // The three good photos hold the first three places, in their order, each prepared under
    // its place's number with its own colour; nothing is left of the refused ones.
    const std::pair<XmlElement *, ARGB> kept[] = {{first, kRed}, {after, kGreen}, {last, kYellow}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.zones()[size_t(i)]->photo, kept[i].first) << "zone " << i + 1;
        EXPECT_EQ(Attr(Req(i), tok::value), Prepared(i + 1)) << "zone " << i + 1;
        EXPECT_TRUE(Near(MiddleColour(Prepared(i + 1)), kept[i].second)) << "zone " << i + 1;
    }
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(p.zones()[size_t(i)]->photo, nullptr) << "zone " << i + 1;
        EXPECT_FALSE(IsFile(Prepared(i + 1))) << "zone " << i + 1;
    }
    EXPECT_EQ(SetAsideFiles(), 0);
    int have = 0, need = 0;
    p.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 3);

    // The next photo added takes the next free place; a refused one alone is told as one.
    XmlElement *next = Photo("next.jpg", kBlue, 800, 600);
    ASSERT_TRUE(p.OnMediaDropList({next}, nullptr));
    EXPECT_EQ(p.zones()[3]->photo, next);
    XmlElement *cutAgain = CutPhoto("cut-again.jpg", kGreen, 1600, 1200);
    ASSERT_TRUE(p.OnMediaDropList({cutAgain}, nullptr));
    EXPECT_EQ(p.zones()[4]->photo, cutAgain);
    const size_t told = boxes.boxes().size();
    p.WaitWhilePreparing();
    ASSERT_TRUE(WaitFor([&] { return boxes.boxes().size() == told + 1; }));
    EXPECT_EQ(boxes.boxes()[told].caption, L"Photo");
    EXPECT_EQ(boxes.boxes()[told].text,
              L"This photo could not be prepared.\n"
              L"cut-again.jpg: the file ends early: part of the picture is missing");
    EXPECT_EQ(p.zones()[3]->photo, next);
    EXPECT_EQ(Attr(Req(3), tok::value), Prepared(4));
    EXPECT_EQ(p.zones()[4]->photo, nullptr);
}

// Add all with a damaged photo among the folder's: the damaged one is named and takes no place,
// so every usable photo gets a zone while there are free ones, in the folder's order; added all
// again, it is named again and the next usable photo takes the free zone.
TEST_F(RequirementsWndTest, AddAllGivesADamagedPhotosPlaceToTheNextUsablePhoto)
{
    MakeRequirements(6);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    ShowMessages();
    constexpr ARGB kCyan = 0xFF20D0D0, kMagenta = 0xFFD020D0;
    XmlElement *a = Photo("a.jpg", kRed, 800, 600);
    ASSERT_TRUE(p.OnMediaDropList({a}, nullptr)); // one zone filled before, from another folder
    p.WaitWhilePreparing();
    XmlElement *cut = CutPhoto("cut.jpg", kBlue, 800, 600);
    // The folder's photos in its order: one before the damaged one, four after it; five zones
    // are free.
    XmlElement *b = Photo("b.jpg", kGreen, 800, 600);
    XmlElement *c = Photo("c.jpg", kYellow, 800, 600);
    XmlElement *d = Photo("d.png", kCyan, 800, 600);
    XmlElement *e = Photo("e.jpg", kMagenta, 800, 600);
    XmlElement *f = Photo("f.png", kRed, 800, 600);
    ASSERT_TRUE(p.OnMediaDropList({b, cut, c, d, e, f}, nullptr));
    p.WaitWhilePreparing();
    ASSERT_TRUE(WaitFor([&] { return !boxes.boxes().empty(); }));
    ASSERT_TRUE(WaitFor([&] {
        PumpPendingMessages();
        return !p.IsPreparing() && IsFile(Prepared(6));
    }));
    PumpRounds();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              L"This photo could not be prepared.\n"
              L"cut.jpg: the file ends early: part of the picture is missing");
    const std::pair<XmlElement *, ARGB> placed[] = {{a, kRed},  {b, kGreen},   {c, kYellow},
                                                    {d, kCyan}, {e, kMagenta}, {f, kRed}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(p.zones()[size_t(i)]->photo, placed[i].first) << "zone " << i + 1;
        EXPECT_EQ(Attr(Req(i), tok::value), Prepared(i + 1)) << "zone " << i + 1;
        EXPECT_TRUE(Near(MiddleColour(Prepared(i + 1)), placed[i].second)) << "zone " << i + 1;
    }
    int have = 0, need = 0;
    p.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 6);
    EXPECT_EQ(need, 6);
    EXPECT_FALSE(cut->GetFlags() & 0x8);

    // The last zone emptied; add all again offers the damaged photo first, then a new one.
    p.SelectZone(p.zones()[5].get());
    p.OnRemovePhoto();
    ASSERT_EQ(p.zones()[5]->photo, nullptr);
    XmlElement *g = Photo("g.jpg", kGreen, 800, 600);
    ASSERT_TRUE(p.OnMediaDropList({cut, g}, nullptr));
    EXPECT_EQ(p.zones()[5]->photo, g);
    p.WaitWhilePreparing();
    ASSERT_TRUE(WaitFor([&] {
        PumpPendingMessages();
        return boxes.boxes().size() == 2;
    }));
    EXPECT_EQ(boxes.boxes()[1].text,
              L"This photo could not be prepared.\n"
              L"cut.jpg: the file ends early: part of the picture is missing");
    EXPECT_EQ(p.zones()[5]->photo, g);
    EXPECT_EQ(Attr(Req(5), tok::value), Prepared(6));
    EXPECT_TRUE(Near(MiddleColour(Prepared(6)), kGreen));
    p.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 6);
}

namespace {

// Holds the writes of every prepared photo but the first until let go (bounded), so that a
// preparation is still running whatever the machine's speed and its number of cores: with one
// worker the photos go one after the other, and the last is held.
std::mutex g_holdLock;
std::condition_variable g_holdGone;
bool g_holding = false;
int HoldWrites(const std::filesystem::path &file)
{
    const std::string name = file.filename().string();
    if (name.find("QOR-10-") == std::string::npos || name.find("QOR-10-0001") != std::string::npos)
        return 0;
    std::unique_lock guard(g_holdLock);
    g_holdGone.wait_for(guard, std::chrono::minutes(3), [] { return !g_holding; });
    return 0;
}

} // namespace

// A photo that cannot be prepared is told as soon as it is found, while the other photos are
// still being prepared (many large ones take tens of seconds), not after them.
TEST_F(RequirementsWndTest, ARefusedPhotoIsToldWhileTheOthersAreStillPrepared)
{
    MakeRequirements(4);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    ShowMessages();
    XmlElement *good = Photo("good.jpg", kRed, 1600, 1200);
    XmlElement *bad = NoPicture("broken.jpg");
    XmlElement *other = Photo("other.jpg", kGreen, 1600, 1200);
    {
        std::scoped_lock guard(g_holdLock);
        g_holding = true;
    }
    SetWriteFailureHook(HoldWrites);
    auto letGo = [] {
        {
            std::scoped_lock guard(g_holdLock);
            g_holding = false;
        }
        g_holdGone.notify_all();
        SetWriteFailureHook(nullptr);
    };
    ASSERT_TRUE(p.OnMediaDropList({good, bad, other}, nullptr));
    const bool told =
        test::PumpUntil([&] { return !boxes.boxes().empty(); }, std::chrono::minutes(1));
    const bool stillPreparing = p.IsPreparing();
    letGo();
    EXPECT_TRUE(told) << "the refused photo was not told while the others were prepared";
    EXPECT_TRUE(stillPreparing);
    p.WaitWhilePreparing();
    PumpRounds();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              L"This photo could not be prepared.\nbroken.jpg: unknown picture format");
    // The good photos close up behind it once the preparation has ended.
    ASSERT_TRUE(WaitFor([&] { return p.zones()[1]->photo == other; }));
    EXPECT_EQ(p.zones()[0]->photo, good);
    EXPECT_EQ(p.zones()[2]->photo, nullptr);
}

TEST_F(RequirementsWndTest, SmallPhotosWarnOncePerRun)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    XmlElement *s1 = Photo("s1.png", kRed, 100, 100), *s2 = Photo("s2.png", kGreen, 120, 90);
    p.OnMediaDropList({s1, s2}, nullptr);
    p.WaitWhilePreparing();
    WaitFor([&] { return resolutionPopups > 0; });
    PumpRounds();
    EXPECT_EQ(resolutionPopups, 1);
    EXPECT_TRUE(FlagsOf(Req(0)) & reqflag::LowResolutionAcknowledged);
    EXPECT_TRUE(FlagsOf(Req(1)) & reqflag::LowResolutionAcknowledged);
    // A small photo in a later run: no second warning.
    p.OnMediaDrop(Photo("s3.png", kBlue, 90, 90), Centre(2));
    p.WaitWhilePreparing();
    PumpRounds();
    EXPECT_EQ(resolutionPopups, 1);
}

// The warning says which photo is small: among the many a person adds at once, the one it is
// about is named by its own file name.
TEST_F(RequirementsWndTest, TheSmallPhotoWarningNamesThePhoto)
{
    MakeRequirements(3);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    ShowMessages();
    XmlElement *big = Photo("big.jpg", kRed, 1600, 1200);
    XmlElement *small = Photo("IMG_0042.png", kGreen, 120, 90);
    ASSERT_TRUE(p.OnMediaDropList({big, small}, nullptr));
    p.WaitWhilePreparing();
    ASSERT_TRUE(WaitFor([&] { return !boxes.boxes().empty(); }));
    PumpRounds();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              L"This photo is small and may look blurred.\nImage: IMG_0042.png");
}

TEST_F(RequirementsWndTest, LoadStopsARunningPreparationFirst)
{
    MakeRequirements(10);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    std::vector<XmlElement *> list;
    for (int i = 0; i < 10; ++i)
        list.push_back(Photo("l" + std::to_string(i) + ".png", kRed, 1600, 1200));
    p.OnMediaDropList(list, nullptr);
    p.Load(requirements.get());
    EXPECT_FALSE(p.IsPreparing());
    EXPECT_FALSE(requirements->IsStopped());
    // The zones are rebuilt with the same elements, use marks unchanged.
    EXPECT_EQ(p.zones()[0]->photo, list[0]);
    EXPECT_EQ(Attr(list[0], tok::useCount), L"1");
    p.StartPreparation();
    p.WaitWhilePreparing();
    EXPECT_TRUE(p.IsWorkFile(Attr(Req(9), tok::value)));
}

TEST_F(RequirementsWndTest, AFullDiskKeepsThePhotosInTheirZonesAndSaysWhere)
{
    MakeRequirements(4);
    CRequirementsWnd &p = Panel(zonestyle::Prepare);
    std::vector<XmlElement *> list;
    for (int i = 0; i < 4; ++i)
        list.push_back(Photo("full" + std::to_string(i) + ".png", kRed, 800, 600));
    g_diskFull = true;
    SetWriteFailureHook(FullDisk);
    ShowMessages();
    ASSERT_TRUE(p.OnMediaDropList(list, nullptr));
    p.WaitWhilePreparing();
    ASSERT_TRUE(WaitFor([&] { return !boxes.boxes().empty(); }));
    PumpRounds();
    // One message that says the disk is full and where, and no "could not be prepared".
    const std::string folder = ResolveNativePath(ExpandPath(Work() + L"\\" + kSku));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, L"Disk full");
    EXPECT_EQ(boxes.boxes()[0].text,
              L"The disk is full.\nThere is no room left in " + FromUtf8(folder) +
                  L". Your photos stay in their places and are prepared when there is room "
                  L"again.");
    EXPECT_EQ(ToUtf8(p.diskFullFolder()), folder);
    // Every photo stays where the user put it, unprepared and unmarked.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.zones()[size_t(i)]->photo, list[size_t(i)]) << i;
        EXPECT_EQ(Attr(Req(i), tok::value), Attr(list[size_t(i)], tok::src)) << i;
        EXPECT_FALSE(FlagsOf(Req(i)) & reqflag::GatherFailed) << i;
        EXPECT_FALSE(IsFile(Prepared(i + 1))) << i;
    }
    int have = 0, need = 0;
    p.CountAssignedPhotos(have, need);
    EXPECT_EQ(have, 4);

    // Room again: the photos are prepared without the user doing anything.
    g_diskFull = false;
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 0; i < 4; ++i)
            if (Attr(Req(i), tok::value) != Prepared(i + 1))
                return false;
        return !p.IsPreparing() && p.diskFullFolder().empty();
    }));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Near(MiddleColour(Prepared(i + 1)), kRed)) << i;
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(p.diskFullFolder().empty());
}

ZENOLO_TOOLKIT_TEST_MAIN()
