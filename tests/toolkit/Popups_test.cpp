// The popup base and the message popups over a page of the main window: face geometry, the dimmed
// snapshot and the shadow by pixels, keys on release, quits during the modal loop, the message
// functions and the no-connection popup, and message boxes shown as popups.
#include "tests/toolkit/ToolkitFixture.h"

#include "framework/app/ReportError.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollBar.h"
#include "toolkit/DlgMessage.h"
#include "toolkit/DlgNoInternet.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/ShadowPopup.h"
#include "toolkit/SkinSupport.h"

#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <functional>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr ARGB kPage = 0xFFC86432; // (200, 100, 50)

struct Page : Window
{
    ~Page() override { DestroyWindow(); }
};

ARGB Over(ARGB top, ARGB under)
{
    const int a = int(top >> 24);
    ARGB out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        const int t = int((top >> shift) & 0xFF);
        const int u = int((under >> shift) & 0xFF);
        out |= ARGB((t * a + u * (255 - a)) / 255) << shift;
    }
    return out;
}

class PopupTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        ToolkitFixture::SetUp();
        page.SetBackgroundColour(kPage);
        ASSERT_TRUE(page.CreateEx(0, L"QORDialogWnd", WS_CHILD | WS_VISIBLE,
                                  Rect{0, 0, 1000, 698}, MainWindow().handle(), 0x2200));
        SetMessageOwnerLookup([this] {
            return MessageOwners{main.handle(), page.isAlive() ? page.handle() : 0};
        });
    }
    void TearDown() override
    {
        SetMessageOwnerLookup({});
        page.DestroyWindow();
        ToolkitFixture::TearDown();
    }

    // Runs check on the popup (the shadow popup child of the main window) once the modal loop
    // runs, then closes it with the given key.
    void WhenShown(std::function<void(ShadowPopup &)> check, WPARAM closeKey = VK_RETURN)
    {
        PostToUiThread([this, check, closeKey] {
            ShadowPopup *popup = FindPopup();
            ASSERT_NE(popup, nullptr);
            check(*popup);
            if (closeKey)
                SendMessage(popup->handle(), WM_KEYUP, closeKey, 0);
        });
    }

    ShadowPopup *FindPopup()
    {
        for (Window *child : main.GetChildren())
            if (auto *popup = dynamic_cast<ShadowPopup *>(child); popup && popup->IsWindowVisible())
                return popup;
        return nullptr;
    }

    Page page;
};

} // namespace

TEST_F(PopupTest, FaceIsCentredOverADimmedSnapshotWithAShadow)
{
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"DLG_MESSAGE", L"", L"X", L"Title", 103,
                             PopupDim | PopupShadow));
    EXPECT_EQ(popup.GetWindowText(), L"Title");
    EXPECT_EQ(popup.GetClientRect(), (Rect{0, 0, 1000, 698}));
    // 520 by 300 centred: 500 - 260, 349 - 150.
    EXPECT_EQ(popup.FaceRect(), (Rect{240, 199, 760, 499}));
    EXPECT_EQ(popup.faceBitmap().width(), 520);
    EXPECT_EQ(popup.shadowSize(), 10);
    EXPECT_FALSE(popup.IsWindowVisible());

    popup.ShowOverOwner();
    EXPECT_TRUE(popup.IsWindowVisible());
    EXPECT_FALSE(page.IsWindowVisible()); // the covered page is hidden while the popup shows
    const Bitmap shot = popup.Snapshot();
    const ARGB dimmed = Over(0x7F000000, kPage);
    EXPECT_TRUE(Near(shot.pixel(10, 10), dimmed)) << std::hex << shot.pixel(10, 10);
    // The shadow: right of the face from 10 below its top, and below it from 10 right of its left.
    EXPECT_TRUE(Near(shot.pixel(765, 300), Over(0x28282828, dimmed))) << std::hex
                                                                       << shot.pixel(765, 300);
    EXPECT_TRUE(Near(shot.pixel(765, 205), dimmed));
    EXPECT_TRUE(Near(shot.pixel(400, 504), Over(0x28282828, dimmed)));
    EXPECT_TRUE(Near(shot.pixel(245, 504), dimmed));
    EXPECT_TRUE(Near(shot.pixel(771, 300), dimmed));
    // The face shows its picture.
    const Bitmap face = FindImageBitmap(L"DLG_MESSAGE");
    EXPECT_TRUE(Near(shot.pixel(240 + 100, 199 + 150), face.pixel(100, 150)));

    popup.Close(true);
    EXPECT_FALSE(popup.IsWindowVisible());
    EXPECT_TRUE(page.IsWindowVisible());
}

TEST_F(PopupTest, WithoutDimmingTheSnapshotIsThePage)
{
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"DLG_MESSAGE", L"", L"", L"", 0, 0));
    EXPECT_EQ(popup.GetWindowText(), L"ShadowPopup");
    EXPECT_EQ(popup.background().pixel(10, 10), kPage);
}

TEST_F(PopupTest, ACaptionMakesTheFaceTallerByTheTitleBar)
{
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"DLG_MESSAGE", L"", L"", L"T", 0,
                             PopupDim | PopupCaption));
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    const Rect face = popup.FaceRect();
    EXPECT_EQ(face.Width(), 520);
    EXPECT_EQ(face.Height(), 300 + caption);
    EXPECT_EQ(face.top, 199);
    EXPECT_EQ(popup.face().GetClientRect(), (Rect{0, 0, 520, 300}));
    EXPECT_EQ(popup.face().GetWindowText(), L"T");
}

TEST_F(PopupTest, AFaceLargerThanTheOwnerIsNotClipped)
{
    auto big = Image::Create(1200, 800, PixelFormat::Bgr24);
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(big.get(), dir.systemPath() + L"\\big.png"), 0);
    auto root = ParseXml(dir, "big.xml",
                         "<ImageResourceList><ImageResource id=\"TEST_BIG\" src=\"" +
                             ToUtf8(dir.systemPath()) + "\\big.png\"/></ImageResourceList>");
    ASSERT_NE(root, nullptr);
    QORDatabase::MergeResourceList(db().ImageResourceList.get(), root.get(), false);
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"TEST_BIG", L"", L"", L"", 0, 0));
    EXPECT_EQ(popup.FaceRect(), (Rect{-100, -51, 1100, 749}));
}

TEST_F(PopupTest, AMissingFaceIsReportedAndTheFaceFillsTheOwner)
{
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"NO_FACE", L"", L"", L"", 0, 0));
    EXPECT_TRUE(Reported(L"NO_FACE"));
    EXPECT_EQ(popup.FaceRect(), (Rect{0, 0, 1000, 698}));
}

TEST_F(PopupTest, EscAndEnterCloseOnlyOnRelease)
{
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"DLG_MESSAGE", L"", L"", L"", 0, 1));
    PostToUiThread([&] {
        SendMessage(popup.handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_FALSE(popup.IsClosed());
        EXPECT_TRUE(popup.IsWindowVisible());
        SendMessage(popup.handle(), WM_KEYUP, VK_ESCAPE, 0);
    });
    EXPECT_TRUE(popup.RunModal(true));
    EXPECT_FALSE(popup.IsWindowVisible());
    EXPECT_TRUE(page.IsWindowVisible());

    // Without hide-on-close the popup stays shown; only a forced Close hides it.
    PostToUiThread([&] { SendMessage(popup.handle(), WM_KEYUP, VK_RETURN, 0); });
    EXPECT_TRUE(popup.RunModal(false));
    EXPECT_TRUE(popup.IsWindowVisible());
    EXPECT_FALSE(page.IsWindowVisible());
    popup.Close(true);
    EXPECT_FALSE(popup.IsWindowVisible());
    EXPECT_TRUE(page.IsWindowVisible());
}

TEST_F(PopupTest, AQuitDuringTheModalLoopIsKeptForTheLoopOutside)
{
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"DLG_MESSAGE", L"", L"", L"", 0, 1));
    PostToUiThread([] { PostQuitMessage(3); });
    EXPECT_FALSE(popup.RunModal(true));
    EXPECT_TRUE(popup.IsClosed());
    EXPECT_TRUE(IsQuitPending());
    // The application's loop ends on it at once.
    EXPECT_EQ(RunMessageLoop(), 3);
    EXPECT_FALSE(IsQuitPending());
    EXPECT_TRUE(DispatchPendingMessages(popup.handle()));
}

TEST_F(PopupTest, TheFaceCanBeDraggedWhenMovable)
{
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"DLG_MESSAGE", L"", L"", L"", 0,
                             PopupDim | PopupShadow | PopupMovable));
    popup.ShowOverOwner();
    PopupWnd &face = popup.face();
    SendMessage(face.handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    EXPECT_TRUE(face.IsDragging());
    // The face stays shown: only a shown window gets the moves and the release of a real mouse.
    EXPECT_TRUE(face.IsWindowVisible());
    EXPECT_EQ(Window::GetCapture(), face.handle());
    // The point under the cursor moves 50 right and 20 down.
    SendMessage(face.handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 30));
    EXPECT_EQ(popup.FaceRect(), (Rect{290, 219, 810, 519}));
    // The popup draws the face at its new place.
    const Bitmap shot = popup.Snapshot();
    const Bitmap picture = FindImageBitmap(L"DLG_MESSAGE");
    EXPECT_TRUE(Near(shot.pixel(290 + 100, 219 + 150), picture.pixel(100, 150)));
    SendMessage(face.handle(), WM_LBUTTONUP, 0, MAKELPARAM(60, 30));
    EXPECT_FALSE(face.IsDragging());
    EXPECT_TRUE(face.IsWindowVisible());
    EXPECT_EQ(Window::GetCapture(), 0u);
}

// A real mouse: the press, the moves and the release reach the top-level window and Qt picks
// the widget that gets them, as it does for a person's hand.
TEST_F(PopupTest, TheFaceFollowsARealMouseDragAndTheReleaseEndsIt)
{
    ShadowPopup popup;
    ASSERT_TRUE(popup.Create(main.handle(), page.handle(), L"DLG_MESSAGE", L"", L"", L"", 0,
                             PopupDim | PopupShadow | PopupMovable));
    popup.ShowOverOwner();
    PumpPendingMessages();
    QWindow *window = main.widget()->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    PopupWnd &face = popup.face();
    const Rect start = popup.FaceRect();
    const QPoint grab(start.left + 10, start.top + 10);
    QTest::mousePress(window, Qt::LeftButton, {}, grab);
    EXPECT_TRUE(face.IsDragging());
    // Three steps of a hand: 20 right and 10 down each.
    for (int step = 1; step <= 3; ++step) {
        QTest::mouseMove(window, grab + QPoint(20 * step, 10 * step));
        EXPECT_EQ(popup.FaceRect(), start.Offset(20 * step, 10 * step)) << step;
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, grab + QPoint(60, 30));
    EXPECT_FALSE(face.IsDragging());
    EXPECT_TRUE(face.IsWindowVisible());
    EXPECT_EQ(Window::GetCapture(), 0u);
    // Moving the mouse afterwards leaves the face where it was dropped.
    QTest::mouseMove(window, grab + QPoint(200, 100));
    EXPECT_EQ(popup.FaceRect(), start.Offset(60, 30));
    // The face shows at its new place: the page under it is covered there.
    const Bitmap shot = main.Snapshot();
    const Bitmap picture = FindImageBitmap(L"DLG_MESSAGE");
    EXPECT_TRUE(Near(shot.pixel(start.left + 60 + 100, start.top + 30 + 150),
                     picture.pixel(100, 150)));
}

TEST(ErrorDetail, SplitsAfterTheFirstPeriod)
{
    struct Case
    {
        std::wstring message;
        std::wstring first;
        std::optional<std::wstring> second;
    } cases[] = {
        {L"Card declined. Call your bank.", L"Card declined.", L"Call your bank."},
        {L"Card declined.", L"Card declined.", std::nullopt},
        {L"Card declined.   ", L"Card declined.", std::nullopt},
        {L"No period here", L"No period here", std::nullopt},
        {L"v1.2 failed. Retry.", L"v1.", L"2 failed. Retry."},
        {L"", L"", std::nullopt},
    };
    for (const auto &c : cases) {
        const DetailParts parts = SplitErrorDetail(c.message);
        EXPECT_EQ(parts.first, c.first) << ToUtf8(c.message);
        EXPECT_EQ(parts.second, c.second) << ToUtf8(c.message);
    }
}

TEST_F(PopupTest, ErrorMessageFillsTextAndSubtext)
{
    bool seen = false;
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        seen = true;
        EXPECT_TRUE(IsMessageOpen());
        EXPECT_EQ(popup.GetWindowText(), L"Upload");
        EXPECT_EQ(popup.face().GetWindowText(), L"Upload");
        EXPECT_EQ(popup.textLabel().GetText(), L"The upload failed.");
        EXPECT_EQ(popup.subtextLabel().GetText(), L"Server busy. Try later.");
        EXPECT_EQ(popup.textLabel().bounds(), (Rect{95, 35, 475, 85}));
        EXPECT_EQ(popup.textLabel().alignment(), 0x404u);
        EXPECT_EQ(popup.okButton().GetDlgCtrlID(), 12368);
        EXPECT_FALSE(page.IsWindowVisible());
    });
    ShowErrorDetail(L"MSG_UPLOAD_FAILED", L"The upload failed. Server busy. Try later.");
    EXPECT_TRUE(seen);
    EXPECT_FALSE(IsMessageOpen());
    EXPECT_TRUE(page.IsWindowVisible());
    EXPECT_EQ(FindPopup(), nullptr); // destroyed at the end
}

TEST_F(PopupTest, ErrorMessageWithAPlaceholderAndNoValueShowsNoText)
{
    auto root = ParseXml(dir, "msg.xml", R"(<StringResourceList>
        <StringResource id="MSG_TEST_HOLE" label="Hole" summary="Value %s here" description="Detail %s"/>
        <StringResource id="MSG_TEST_NODESC" label="NoDesc" summary="Plain text"/>
        </StringResourceList>)");
    ASSERT_NE(root, nullptr);
    QORDatabase::MergeResourceList(db().StringResourceList.get(), root.get(), false);
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.textLabel().GetText(), L"");
        EXPECT_FALSE(popup.subtextLabel().isAlive()); // no subtext, no image
        // The text alone sits lower and wider, centred at the top.
        EXPECT_EQ(popup.textLabel().bounds(), (Rect{20, 94, 485, 230}));
        EXPECT_EQ(popup.textLabel().alignment(), 4u);
    });
    ShowErrorMessage(L"MSG_TEST_HOLE");
    // Without a description, the second value is the subtext.
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.textLabel().GetText(), L"Plain text");
        EXPECT_EQ(popup.subtextLabel().GetText(), L"the second");
    });
    ShowErrorMessage(L"MSG_TEST_NODESC", std::wstring_view(L"first"),
                     std::wstring_view(L"the second"));
}

TEST_F(PopupTest, WarningImageShowsImageBesideItsSubtext)
{
    auto root = ParseXml(dir, "msg.xml", R"(<StringResourceList>
        <StringResource id="MSG_TEST_IMAGE" label="Small" summary="This photo is small."/>
        </StringResourceList>)");
    ASSERT_NE(root, nullptr);
    QORDatabase::MergeResourceList(db().StringResourceList.get(), root.get(), false);
    Bitmap photo = FindImageBitmap(L"IMG_YOURPHOTO");
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.subtextLabel().GetText(), L"Image:");
        EXPECT_EQ(popup.subtextLabel().bounds(), (Rect{95, 94, 465, 220}));
        EXPECT_EQ(popup.subtextLabel().image(), &photo);
        EXPECT_EQ(popup.subtextLabel().imageRect(), (Rect{0, 15, 370, 141}));
        EXPECT_EQ(popup.textLabel().GetText(), L"This photo is small.");
    });
    ShowWarningImage(L"MSG_TEST_IMAGE", &photo);
    // With a description the subtext is the description, still moved left for the picture.
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.subtextLabel().GetText(), L"Image:");
        EXPECT_EQ(popup.subtextLabel().bounds().left, 95);
    });
    ShowWarningImage(L"MSG_PHOTO_RESOLUTION", &photo);
    // The photo it is about is named: in the description's place for it, else after it.
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.subtextLabel().GetText(), L"Image: IMG_0042.jpg");
        EXPECT_EQ(popup.subtextLabel().image(), &photo);
    });
    ShowWarningImage(L"MSG_PHOTO_RESOLUTION", &photo, std::wstring_view(L"IMG_0042.jpg"));
    auto lead = ParseXml(dir, "lead.xml", R"(<StringResourceList>
        <StringResource id="MSG_TEST_LEAD" label="Small" summary="Small." description="Image:"/>
        </StringResourceList>)");
    ASSERT_NE(lead, nullptr);
    QORDatabase::MergeResourceList(db().StringResourceList.get(), lead.get(), false);
    for (const wchar_t *id : {L"MSG_TEST_LEAD", L"MSG_TEST_IMAGE"}) {
        WhenShown([&](ShadowPopup &shown) {
            auto &popup = dynamic_cast<DlgMessage &>(shown);
            EXPECT_NE(popup.subtextLabel().GetText().find(L"IMG_0042.jpg"), std::wstring::npos)
                << ToUtf8(popup.subtextLabel().GetText());
        });
        ShowWarningImage(id, &photo, std::wstring_view(L"IMG_0042.jpg"));
    }
}

TEST_F(PopupTest, WarningAndVerifyFillTheirValues)
{
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.textLabel().GetText(),
                  L"12 of the 40 photos this style needs are in place. Please add the missing "
                  L"ones.");
        EXPECT_EQ(popup.faceImage().width(), FindImageBitmap(L"DLG_WARNING").width());
    });
    ShowWarningMessage(L"MSG_REQUIRED_PHOTOS", {L"12", L"40"});
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.textLabel().GetText(),
                  L"3 of the 20 photos this style needs are in place. Please add the missing "
                  L"ones.");
    });
    ShowVerifyMessage(L"MSG_REQUIRED_PHOTOS", {L"3", L"20"});
}

TEST_F(PopupTest, AMissingMessageShowsTheDefaultTitle)
{
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.GetWindowText(), L"ShadowPopup");
        EXPECT_FALSE(popup.textLabel().isAlive());
    });
    ShowWarningMessage(L"MSG_NOT_THERE");
    EXPECT_TRUE(Reported(L"MSG_NOT_THERE"));
}

TEST_F(PopupTest, WithoutAPageMessagesGoToAPlainBox)
{
    page.DestroyWindow();
    boxes.clear();
    ShowErrorMessage(L"MSG_UPLOAD_FAILED", std::wstring_view(L"x"), std::wstring_view(L"why"));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, L"The upload failed.\nwhy");
    EXPECT_EQ(boxes.boxes()[0].caption, L"Upload");
    EXPECT_FALSE(IsMessageOpen());
}

// At start no page is shown yet: a warning the person must read covers the main window.
TEST_F(PopupTest, AStartupWarningCoversTheMainWindowBeforeAnyPage)
{
    page.DestroyWindow();
    boxes.clear();
    bool shown = false;
    WhenShown([&](ShadowPopup &popup) {
        shown = true;
        auto &message = dynamic_cast<DlgMessage &>(popup);
        EXPECT_EQ(message.GetWindowText(), L"Payment");
        EXPECT_EQ(message.textLabel().GetText(), L"Your card may have been charged.");
        EXPECT_NE(message.subtextLabel().GetText().find(L"pay with the same card"),
                  std::wstring::npos);
        EXPECT_EQ(popup.faceImage().width(), FindImageBitmap(L"DLG_WARNING").width());
    });
    ShowStartupWarning(L"MSG_PAYMENT_IN_DOUBT");
    EXPECT_TRUE(shown);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(PopupTest, TheMessagePopupLooksRight)
{
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        const Bitmap shot = main.Snapshot();
        shot.image().save(QString::fromStdString(dir.file("popup.png").string()));
        const Rect face = popup.FaceRect();
        const int caption = GetSystemMetrics(SM_CYCAPTION);
        // Dimmed page outside the face.
        EXPECT_TRUE(Near(shot.pixel(20, 20), Over(0x7F000000, kPage)));
        // The title bar is dark; the OK button shows its picture at its place on the face.
        EXPECT_LT(shot.pixel(face.left + 200, face.top + caption / 2) & 0xFF, 0x80u);
        const Bitmap ok = LoadSkinBitmap(demo + L"\\Bin\\Resource.QOR_en_US\\Skin\\Images\\BTN_OK_up.png");
        const int x = face.left + 375 + 8;
        const int y = face.top + caption + 242 + 12;
        EXPECT_TRUE(Near(shot.pixel(x, y), ok.pixel(8, 12))) << std::hex << shot.pixel(x, y);
        // Text in the skin's dark colour on the light face.
        int dark = 0;
        for (int yy = 94; yy < 140; ++yy)
            for (int xx = 20; xx < 485; ++xx)
                dark += (shot.pixel(face.left + xx, face.top + caption + yy) & 0xFF) < 0x60;
        EXPECT_GT(dark, 50);
    });
    ShowWarningMessage(L"MSG_REQUIRED_PHOTOS", {L"12", L"40"});
}

TEST_F(PopupTest, PhotosThatCouldNotBePreparedAreNamed)
{
    // The preparation's one popup for the photos it refused (damaged, or larger than any camera
    // makes): the demo's text, and under it each photo's file name on a line of its own.
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        EXPECT_EQ(popup.textLabel().GetText(), L"This photo could not be prepared.");
        EXPECT_EQ(popup.subtextLabel().GetText(),
                  L"bad1.jpg: unknown picture format\n"
                  L"huge.jpg: the picture is too large (65500 x 65500 pixels)");
        if (const char *folder = std::getenv("ZENOLO_SCREENSHOT_DIR"))
            main.Snapshot().image().save(QString::fromUtf8(folder) + "/photos-not-prepared.png");
    });
    ShowErrorMessage(L"MSG_PHOTO_CACHE_ERROR", std::nullopt,
                     std::wstring_view(L"bad1.jpg: unknown picture format\n"
                  L"huge.jpg: the picture is too large (65500 x 65500 pixels)"));
}

// A question of any length shows whole with its buttons: a short one in the message field as
// drawn, a longer one in a face grown to show it (the buttons below it, all within the window),
// one longer than the window holds in the tallest face, scrolling: its last line is reached with
// the bar, and the buttons stay within the window.
TEST_F(PopupTest, AQuestionOfAnyLengthShowsWholeWithItsButtons)
{
    struct Case
    {
        const char *name;
        int lines;
        bool grows, scrolls;
    } cases[] = {{"short", 2, false, false}, {"longer", 18, true, false}, {"long", 90, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring text;
        for (int i = 1; i <= c.lines; ++i)
            text += (i > 1 ? L"\n" : L"") + std::wstring(L"Line ") + std::to_wstring(i) + L".";
        bool shown = false;
        PostToUiThread([&] {
            auto *popup = dynamic_cast<DlgNoInternet *>(FindPopup());
            ASSERT_NE(popup, nullptr);
            shown = true;
            EXPECT_EQ(popup->messageText(), text);
            EXPECT_EQ(popup->messageScrolls(), c.scrolls);
            const Rect client = main.GetClientRect();
            const Rect face = popup->FaceRect();
            EXPECT_GE(face.top, 0);
            EXPECT_LE(face.bottom, client.bottom);
            EXPECT_EQ(face.Height() > 300 + popup->face().CaptionHeight(), c.grows);
            CTitleCtrl &label = popup->messageLabel();
            const Rect window = main.GetWindowRect();
            for (CPushButtonCtrl *button : {&popup->retryButton(), &popup->cancelButton()}) {
                const Rect r = button->GetWindowRect();
                EXPECT_LE(r.bottom, window.top + client.Height()) << "a button below the window";
                EXPECT_GE(r.top, label.GetWindowRect().bottom) << "a button over the text";
            }
            const Rect inner = label.GetClientRect();
            const std::wstring shownText = label.GetText();
            // What the label shows fits it whole.
            EXPECT_EQ(Graphics::FitWrappedText(shownText, label.font(), inner.Width() - 3,
                                               inner.Height() - 2),
                      shownText);
            if (c.scrolls) {
                EXPECT_EQ(shownText.find(L"Line 90."), std::wstring::npos);
                TriggerScrollRequest(label, SB_VERT, SB_BOTTOM);
                EXPECT_NE(label.GetText().find(L"Line 90."), std::wstring::npos)
                    << ToUtf8(label.GetText());
                TriggerScrollRequest(label, SB_VERT, SB_TOP);
                EXPECT_EQ(label.GetText().rfind(L"Line 1.", 0), 0u);
            } else {
                EXPECT_EQ(shownText, text);
            }
            SendMessage(popup->handle(), WM_KEYUP, VK_ESCAPE, 0);
        });
        EXPECT_FALSE(AskToGoOn(main.handle(), page.handle(), L"MSG_ORDER_FAILURE",
                               L"MSG_INTERNET_ERROR_TITLE", L"BTN_RETRY", text));
        EXPECT_TRUE(shown);
    }
}

TEST_F(PopupTest, NoConnectionAnswers)
{
    struct Case
    {
        const char *name;
        std::function<void(DlgNoInternet &)> act;
        bool retry;
    } cases[] = {
        {"Enter", [](DlgNoInternet &p) { SendMessage(p.handle(), WM_KEYUP, VK_RETURN, 0); }, true},
        {"Esc", [](DlgNoInternet &p) { SendMessage(p.handle(), WM_KEYUP, VK_ESCAPE, 0); }, false},
        {"Retry", [](DlgNoInternet &p) { QTest::mouseClick(p.retryButton().widget(), Qt::LeftButton, {}, QPoint(5, 5)); }, true},
        {"Cancel", [](DlgNoInternet &p) { QTest::mouseClick(p.cancelButton().widget(), Qt::LeftButton, {}, QPoint(5, 5)); }, false},
        {"Close box", [](DlgNoInternet &p) { SendMessage(p.face().handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
        {"Quit", [](DlgNoInternet &) { PostQuitMessage(0); }, false},
    };
    for (const auto &c : cases) {
        PostToUiThread([&] {
            auto *popup = dynamic_cast<DlgNoInternet *>(FindPopup());
            ASSERT_NE(popup, nullptr) << c.name;
            EXPECT_EQ(popup->GetWindowText(), L"No connection");
            EXPECT_EQ(popup->messageLabel().GetText(),
                      L"Your order could not be sent. Check your internet connection and try "
                      L"again.");
            EXPECT_EQ(popup->messageLabel().drawMode(), CTitleCtrl::SunkenMode);
            c.act(*popup);
        });
        EXPECT_EQ(AskRetryConnection(main.handle(), page.handle(), L"MSG_ORDER_FAILURE"), c.retry)
            << c.name;
        EXPECT_TRUE(page.IsWindowVisible()) << c.name;
        ClearQuit();
    }
}

// One click of the person may set off several requests that fail alike while the connection is
// down: whoever answered Cancel is not asked the same again until their next click. Retry, or
// another question, is asked as before. Real clicks on a window whose click asks the questions.
TEST_F(PopupTest, TheSameNoConnectionQuestionIsAskedOncePerAction)
{
    struct Asker : Window
    {
        std::vector<std::wstring> questions; // asked in turn on each click
        std::vector<bool> answers;
        WindowHandle owner = 0, pageShown = 0;
        ~Asker() override { DestroyWindow(); }
        LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
        {
            if (msg == WM_LBUTTONUP) {
                answers.clear();
                for (const std::wstring &id : questions)
                    answers.push_back(AskRetryConnection(owner, pageShown, id));
                return 0;
            }
            return Window::OnMessage(msg, wParam, lParam);
        }
    };
    Asker asker;
    ASSERT_TRUE(
        asker.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{10, 10, 110, 40}, page.handle(), 1));
    asker.owner = main.handle();
    asker.pageShown = page.handle();
    // Answers every popup that shows with the next key, and keeps what each one asked. Esc is
    // pressed on it as the person would (the key belongs to the click that showed the popup); a
    // popup beyond the keys gets Esc, so a question asked once too often is counted, not waited
    // on.
    std::vector<std::wstring> shown;
    std::vector<WPARAM> keys;
    QTimer answering;
    WindowHandle last = 0;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        auto *popup = dynamic_cast<DlgNoInternet *>(FindPopup());
        if (!popup || popup->handle() == last || popup->IsClosed())
            return;
        last = popup->handle();
        shown.push_back(popup->messageLabel().GetText());
        if (shown.size() <= keys.size() && keys[shown.size() - 1] == VK_RETURN)
            SendMessage(popup->handle(), WM_KEYUP, VK_RETURN, 0);
        else
            QTest::keyClick(popup->widget(), Qt::Key_Escape);
    });
    answering.start(5);

    const std::wstring order = L"MSG_ORDER_FAILURE", prices = L"MSG_PRICES_NO_CONNECTION";
    struct Case
    {
        const char *what;
        std::vector<std::wstring> questions;
        std::vector<WPARAM> keys;
        size_t shown;
        std::vector<bool> answers;
    } cases[] = {
        {"Cancel: the same question is not asked again in this click, another one is",
         {prices, prices, prices, order},
         {VK_ESCAPE, VK_ESCAPE},
         2,
         {false, false, false, false}},
        {"the next click asks again; Retry asks again too",
         {prices, prices, prices},
         {VK_RETURN, VK_ESCAPE},
         2,
         {true, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        asker.questions = c.questions;
        keys = c.keys;
        shown.clear();
        QTest::mouseClick(asker.widget(), Qt::LeftButton, {}, QPoint(5, 5));
        PumpPendingMessages();
        EXPECT_EQ(shown.size(), c.shown);
        EXPECT_EQ(asker.answers, c.answers);
    }
    // Outside any action of the person (a timer, the start) each question is asked.
    keys = {VK_ESCAPE, VK_ESCAPE};
    shown.clear();
    EXPECT_FALSE(AskRetryConnection(main.handle(), page.handle(), prices));
    EXPECT_FALSE(AskRetryConnection(main.handle(), page.handle(), prices));
    EXPECT_EQ(shown.size(), 2u);
}

TEST_F(PopupTest, MessageBoxesBecomePopupsOnceThereIsAPage)
{
    InstallMessagePopupBoxes();
    bool seen = false;
    WhenShown([&](ShadowPopup &shown) {
        auto &popup = dynamic_cast<DlgMessage &>(shown);
        seen = true;
        EXPECT_EQ(popup.GetWindowText(), L"Warning");
        // The reporting source is an internal name: only the message is shown.
        EXPECT_EQ(popup.textLabel().GetText(), L"Disk full: 100%s");
        EXPECT_EQ(popup.faceImage().width(), FindImageBitmap(L"DLG_WARNING").width());
    });
    ReportError("Test", 3, L"Disk full: %s", L"100%s");
    EXPECT_TRUE(seen);
    EXPECT_TRUE(boxes.boxes().empty());

    // Other kinds of box, and boxes without a page, go to the box before.
    EXPECT_EQ(MessageBox(0, L"Sure?", L"Question", MB_YESNO), IDYES);
    page.DestroyWindow();
    ReportError("Test", 3, L"No page");
    UninstallMessagePopupBoxes();
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[1].text, L"No page");
}

ZENOLO_TOOLKIT_TEST_MAIN()
