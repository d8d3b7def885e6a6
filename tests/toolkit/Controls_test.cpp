// Skinned buttons, check boxes and the volume slider; labels, pictures, progress bars and the
// animated picture, drawn from the demo skin.
#include "tests/toolkit/ToolkitFixture.h"
#include "tests/support/Wait.h"

#include "platform/ui/WaveOutVolume.h"
#include "toolkit/CAnimatedGif.h"
#include "toolkit/CImageCtrl.h"
#include "toolkit/CProgressBar.h"
#include "toolkit/CPushButtonCtrl.h"
#include "toolkit/CTitleCtrl.h"
#include "toolkit/SkinSupport.h"

#include "platform/imaging/ImageCodec.h"

#include <QApplication>
#include <QImage>
#include <QTest>

#include <functional>

using namespace zenolo;
using namespace zenolo::test;

namespace {

class ControlsTest : public ToolkitFixture
{
protected:
    // A plain child of the main window painted in one colour, whose picture is also the parent
    // background of the controls on it.
    struct Panel : Window
    {
        ~Panel() override { DestroyWindow(); }
        std::vector<std::pair<UINT, WPARAM>> commands;
        LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
        {
            if (msg == WM_COMMAND)
                commands.push_back({LOWORD(wParam), WPARAM(lParam)});
            return Window::OnMessage(msg, wParam, lParam);
        }
    };

    // Two tab stops on the panel, command ids 5 and 6, the window shown.
    void ShowTwoButtons(CPushButtonCtrl &first, CPushButtonCtrl &second)
    {
        ASSERT_TRUE(first.Create(L"BTN_OK", panel.handle(), 20, 30, 126, 54,
                                 WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5));
        ASSERT_TRUE(second.Create(L"BTN_OK", panel.handle(), 20, 70, 126, 94,
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP, 6));
        MainWindow().ShowWindow(SW_SHOW);
        PumpPendingMessages();
    }

    void SetUp() override
    {
        ToolkitFixture::SetUp();
        panel.SetBackgroundColour(kPanel);
        ASSERT_TRUE(panel.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 600, 400},
                                   MainWindow().handle(), 1));
        background = Bitmap(600, 400);
        Graphics(background).Clear(kPanel);
    }
    void TearDown() override
    {
        panel.DestroyWindow();
        ToolkitFixture::TearDown();
    }

    // Adds resources to the database from XML text of resource lists.
    void AddResources(const std::string &xml)
    {
        auto root = ParseXml(dir, "extra.xml", xml);
        ASSERT_NE(root, nullptr);
        for (const auto &list : root->GetChildren()) {
            XmlElement *target = nullptr;
            if (list->GetName() == L"StringResourceList")
                target = db().StringResourceList.get();
            else if (list->GetName() == L"ImageResourceList")
                target = db().ImageResourceList.get();
            QORDatabase::MergeResourceList(target, list.get(), false);
        }
    }

    static constexpr ARGB kPanel = 0xFF204060;
    Panel panel;
    Bitmap background;
};

} // namespace

TEST(SkinText, FontNamesLoseTheirStyleWords)
{
    struct Case
    {
        std::wstring name;
        std::wstring family;
        unsigned style;
    } cases[] = {
        {L"Arial BOLD Italic", L"Arial", 3},   {L"Arial Italic", L"Arial", 2},
        {L"Arial Underline", L"Arial", 4},     {L"Liberation Sans bold", L"Liberation Sans", 1},
        {L"Times Italic BOLD", L"Times", 3},   {L"Verdana", L"Verdana", 0},
        {L"A BOLD Italic Underline", L"A", 7},
    };
    for (const auto &c : cases) {
        std::wstring name = c.name;
        EXPECT_EQ(ParseFontName(name), c.style) << ToUtf8(c.name);
        EXPECT_EQ(name, c.family) << ToUtf8(c.name);
    }
}

TEST(SkinText, LabelsDecodeEntitiesAndLineBreaks)
{
    EXPECT_EQ(DecodeLabel(L"Tom &amp; Jerry\\nNext", 256), L"Tom & Jerry\r\nNext");
    EXPECT_EQ(DecodeLabel(L"a &lt;b&gt;", 256), L"a <b>");
    EXPECT_EQ(DecodeLabel(std::wstring(300, L'x'), 256).size(), 256u);
}

TEST(SkinText, PlaceholdersAreSubstitutedNeverFormatted)
{
    EXPECT_EQ(FillPlaceholders(L"%s %s characters", {L"Up to", L"20"}), L"Up to 20 characters");
    EXPECT_EQ(FillPlaceholders(L"%s%%", {L"42"}), L"42%");
    // Other conversions stay as written; a missing value leaves its place empty.
    EXPECT_EQ(FillPlaceholders(L"%d %n %x %s|%s", {L"v"}), L"%d %n %x v|");
    EXPECT_EQ(FillPlaceholders(L"no place", {L"v", L"w"}), L"no place");
    EXPECT_EQ(FillPlaceholders(L"trailing %", {}), L"trailing %");
}

TEST_F(ControlsTest, ButtonReadsItsLookFromTheSkin)
{
    CPushButtonCtrl ok;
    ASSERT_TRUE(ok.Create(L"BTN_OK", panel.handle(), 20, 30, 126, 54, WS_CHILD | WS_VISIBLE, 5));
    EXPECT_EQ(ok.label(), L"OK");
    EXPECT_EQ(ok.font().family(), L"Liberation Sans");
    EXPECT_EQ(ok.font().style(), 1u);
    EXPECT_DOUBLE_EQ(ok.font().points(), 10.0);
    EXPECT_EQ(ok.normalColour(), 0xFFFFFFFFu);
    EXPECT_EQ(ok.disabledColour(), 0xFFDDDDDDu);
    EXPECT_EQ(ok.hoverColour(), 0xFF1E2A3Au);
    EXPECT_EQ(ok.GetClientRect(), (Rect{0, 0, 106, 24}));
    EXPECT_EQ(ok.labelAlignment(), 0u); // centred both ways
    EXPECT_TRUE(boxes.boxes().empty());

    CPushButtonCtrl missing;
    ASSERT_TRUE(missing.Create(L"BTN_NOT_THERE", panel.handle(), 0, 0, 10, 10, WS_CHILD, 6));
    EXPECT_TRUE(Reported(L"Could not find the specified button resource: BTN_NOT_THERE."));
    EXPECT_EQ(missing.upImage(), nullptr);
    EXPECT_EQ(missing.label(), L"");
}

TEST_F(ControlsTest, ButtonDrawsItsStatePictureOverTheParentBackground)
{
    CPushButtonCtrl ok;
    ASSERT_TRUE(ok.Create(L"BTN_OK", panel.handle(), 20, 30, 126, 54, WS_CHILD | WS_VISIBLE, 5));
    ok.SetParentBackground(&background);
    ok.ShowLabel(false);
    const Bitmap up = LoadSkinBitmap(demo + L"\\Bin\\Resource.QOR_en_US\\Skin\\Images\\BTN_OK_up.png");
    const Bitmap hover =
        LoadSkinBitmap(demo + L"\\Bin\\Resource.QOR_en_US\\Skin\\Images\\BTN_OK_selected.png");
    ASSERT_FALSE(up.IsNull());
    Bitmap shot = ok.Snapshot();
    // The picture's middle, and a corner where the pill is transparent shows the panel.
    EXPECT_TRUE(Near(shot.pixel(53, 12), up.pixel(53, 12)));
    EXPECT_TRUE(Near(shot.pixel(0, 0), kPanel)) << std::hex << shot.pixel(0, 0);

    // Hovering shows the hover picture (the button repaints for it) and the hover colour.
    SendMessage(ok.handle(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
    EXPECT_TRUE(ok.IsHovering());
    shot = ok.Snapshot();
    EXPECT_TRUE(Near(shot.pixel(53, 12), hover.pixel(53, 12)));
    SendMessage(ok.handle(), WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(ok.IsHovering());
    EXPECT_TRUE(Near(ok.Snapshot().pixel(53, 12), up.pixel(53, 12)));
}

TEST_F(ControlsTest, TheFocusedTabStopShowsADottedFrame)
{
    CPushButtonCtrl first, second;
    ASSERT_NO_FATAL_FAILURE(ShowTwoButtons(first, second));
    // The frame runs two pixels inside the edge, dark and light in turn.
    auto framed = [](const Bitmap &shot) {
        auto dot = [](int x, int y) { return ((x + y) / 2) % 2 ? 0xFFFFFFFFu : 0xFF101010u; };
        for (int x = 2; x < shot.width() - 2; ++x)
            if (shot.pixel(x, 2) != dot(x, 2))
                return false;
        for (int y = 3; y < shot.height() - 3; ++y)
            if (shot.pixel(2, y) != dot(2, y))
                return false;
        return true;
    };
    first.SetFocus();
    PumpPendingMessages();
    ASSERT_EQ(Window::GetFocus(), first.handle());
    EXPECT_TRUE(framed(first.Snapshot()));
    EXPECT_FALSE(framed(second.Snapshot()));
    // The focus moves on: so does the frame.
    second.SetFocus();
    PumpPendingMessages();
    EXPECT_FALSE(framed(first.Snapshot()));
    EXPECT_TRUE(framed(second.Snapshot()));
}

TEST_F(ControlsTest, StatePicturesByItemState)
{
    CPushButtonCtrl button;
    ASSERT_TRUE(button.Create(L"BTN_OK", panel.handle(), 0, 0, 106, 24, WS_CHILD, 5));
    const Bitmap *up = button.StateImage(0);
    ASSERT_NE(up, nullptr);
    EXPECT_NE(button.StateImage(ODS_SELECTED), up);
    EXPECT_NE(button.StateImage(ODS_DISABLED), up);
    // Without a disabled picture a disabled button shows its up picture.
    auto plainUp = std::make_shared<Bitmap>(up->Clone());
    CPushButtonCtrl bare;
    ASSERT_TRUE(bare.Create(L"BTN_NOT_THERE", panel.handle(), 0, 0, 10, 10, WS_CHILD, 6));
    bare.SetImages(Rect{0, 0, 10, 10}, 0, plainUp, nullptr, nullptr);
    EXPECT_EQ(bare.StateImage(ODS_DISABLED), plainUp.get());
    EXPECT_EQ(bare.StateImage(ODS_SELECTED), plainUp.get());
}

TEST_F(ControlsTest, SetBoundsLetsFullWidthRectanglesFollow)
{
    CPushButtonCtrl button;
    ASSERT_TRUE(button.Create(L"BTN_OK", panel.handle(), 10, 10, 110, 40, WS_CHILD, 5));
    button.SetLabel(Rect{15, 10, 65, 40}, 0); // 50 wide, as high as the button
    button.SetBounds(10, 10, 80, 30);
    // The image rectangle was the whole button: it follows both ways.
    EXPECT_EQ(button.imageRect(), (Rect{0, 0, 70, 20}));
    // The text rectangle was narrower than the new width: it keeps it; its height followed.
    EXPECT_EQ(button.textRect(), (Rect{5, 0, 55, 20}));
    EXPECT_EQ(button.GetClientRect(), (Rect{0, 0, 70, 20}));
}

TEST_F(ControlsTest, ButtonClicksReachTheParentAsCommands)
{
    CPushButtonCtrl ok;
    ASSERT_TRUE(ok.Create(L"BTN_OK", panel.handle(), 20, 30, 126, 54, WS_CHILD | WS_VISIBLE, 5));
    QTest::mouseClick(ok.widget(), Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(panel.commands.size(), 1u);
    EXPECT_EQ(panel.commands[0].first, 5u);
    EXPECT_EQ(panel.commands[0].second, WPARAM(ok.handle()));
}

// Space presses a focused button only as a whole key stroke: the release of a Space pressed
// elsewhere (before the focus came, or the release alone) clicks nothing, and a press whose
// button lost the focus before the release is given up. Real key events to the window.
TEST_F(ControlsTest, SpaceClicksOnlyWhenItWasPressedOnTheButton)
{
    CPushButtonCtrl first, second;
    ASSERT_NO_FATAL_FAILURE(ShowTwoButtons(first, second));
    QWidget *window = MainWindow().widget();
    ASSERT_NE(window, nullptr);
    auto clicksOf = [&](UINT id) {
        size_t n = 0;
        for (const auto &command : panel.commands)
            n += command.first == id ? 1 : 0;
        return n;
    };
    struct Case
    {
        const char *name;
        std::function<void()> keys;
        size_t firstClicks, secondClicks;
    } cases[] = {
        {"a release of Space alone",
         [&] {
             first.SetFocus();
             QTest::keyRelease(first.widget(), Qt::Key_Space);
         },
         0, 0},
        {"a whole stroke",
         [&] {
             first.SetFocus();
             QTest::keyPress(first.widget(), Qt::Key_Space);
             QTest::keyRelease(first.widget(), Qt::Key_Space);
         },
         1, 0},
        {"pressed on one button, released on the next",
         [&] {
             first.SetFocus();
             QTest::keyPress(first.widget(), Qt::Key_Space);
             second.SetFocus();
             QTest::keyRelease(second.widget(), Qt::Key_Space);
         },
         0, 0},
        {"a release after the focus went and came back",
         [&] {
             first.SetFocus();
             QTest::keyPress(first.widget(), Qt::Key_Space);
             second.SetFocus();
             first.SetFocus();
             QTest::keyRelease(first.widget(), Qt::Key_Space);
         },
         0, 0},
    };
    for (const Case &c : cases) {
        panel.commands.clear();
        c.keys();
        PumpPendingMessages();
        EXPECT_EQ(clicksOf(5), c.firstClicks) << c.name;
        EXPECT_EQ(clicksOf(6), c.secondClicks) << c.name;
    }
    // A disabled button takes no Space at all.
    panel.commands.clear();
    first.SetFocus();
    first.EnableWindow(false);
    QTest::keyPress(first.widget(), Qt::Key_Space);
    QTest::keyRelease(first.widget(), Qt::Key_Space);
    PumpPendingMessages();
    EXPECT_EQ(clicksOf(5), 0u);
}

TEST_F(ControlsTest, CheckBoxShowsItsCheckedLook)
{
    CCheckBoxCtrl box;
    ASSERT_TRUE(box.Create(L"BTN_CHECK", panel.handle(), 0, 0, 13, 13, WS_CHILD | WS_VISIBLE, 7));
    const Bitmap *unchecked = box.upImage();
    ASSERT_NE(unchecked, nullptr);
    box.Toggle();
    EXPECT_TRUE(box.GetCheck());
    const Bitmap *checked = box.upImage();
    ASSERT_NE(checked, nullptr);
    EXPECT_NE(checked, unchecked);
    box.SetCheck(true);
    EXPECT_EQ(box.upImage(), checked);
    box.SetCheck(false);
    EXPECT_EQ(box.upImage(), unchecked);
}

TEST_F(ControlsTest, VolumeSliderNumbers)
{
    SetWaveOutVolume(0x80008000u);
    CVolumeSlider slider;
    slider.SetRange(100, 300);
    ASSERT_TRUE(slider.Create(L"BTN_VOLUME", panel.handle(), 0, 50, 14, 64, WS_CHILD | WS_VISIBLE,
                              9));
    // 100 + 200 * 32768 / 65535 = 200.
    EXPECT_EQ(slider.bounds(), (Rect{200, 50, 214, 64}));

    struct Player : VolumeTarget
    {
        int volume = -1;
        void SetVolume(int v) override { volume = v; }
    } player;
    slider.SetPlayer(&player);
    SendMessage(slider.handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 5));
    // Dragged far left: against the left limit, volume 0 though the right edge is 14 in.
    SendMessage(slider.handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-500, 5));
    EXPECT_EQ(slider.bounds(), (Rect{100, 50, 114, 64}));
    EXPECT_EQ(GetWaveOutVolume(), 0u);
    EXPECT_EQ(player.volume, 0);
    // Half way: the knob's right edge at 200 of 100..300.
    SendMessage(slider.handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(4 + 86, 5));
    EXPECT_EQ(slider.bounds(), (Rect{186, 50, 200, 64}));
    EXPECT_EQ(GetWaveOutVolume(), 32767u * 0x10001u);
    EXPECT_EQ(player.volume, 49);
    // Far right: against the right limit, full volume.
    SendMessage(slider.handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(900, 5));
    EXPECT_EQ(slider.bounds(), (Rect{286, 50, 300, 64}));
    EXPECT_EQ(GetWaveOutVolume(), 0xFFFFFFFFu);
    EXPECT_EQ(player.volume, 100);
    SendMessage(slider.handle(), WM_LBUTTONUP, 0, MAKELPARAM(4, 5));
    ASSERT_EQ(panel.commands.size(), 1u);
    EXPECT_EQ(panel.commands[0].first, 9u);
    EXPECT_EQ(Window::GetCapture(), 0u);
    SetWaveOutVolume(0xFFFFFFFFu);
}

// The player's rewind button does not look like its play button: its triangle is turned round
// (the flat side at the right, where play has its point), with the bar it goes back to.
TEST_F(ControlsTest, TheRewindIconIsNotThePlayIcon)
{
    // The height of the icon's light ink in its rightmost inked column, against the ink's height.
    const auto pointSide = [&](const wchar_t *resource, int size) {
        CPushButtonCtrl button;
        EXPECT_TRUE(button.Create(resource, panel.handle(), 10, 10, 10 + size, 10 + size,
                                  WS_CHILD | WS_VISIBLE, 5));
        button.SetParentBackground(&background);
        const Bitmap shot = button.Snapshot();
        const auto ink = [&](int x, int y) {
            const ARGB p = shot.pixel(x, y);
            return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
        };
        int top = shot.height(), bottom = -1, right = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (ink(x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    right = std::max(right, x);
                }
        EXPECT_GE(right, 0) << "no icon drawn";
        int column = 0;
        for (int y = 0; y < shot.height(); ++y)
            column += right >= 0 && ink(right, y);
        return double(column) / std::max(1, bottom - top + 1);
    };
    EXPECT_LT(pointSide(L"BTN_PLAY", 34), 0.3);   // play ends in a point
    EXPECT_GT(pointSide(L"BTN_REWIND", 25), 0.6); // rewind ends in the triangle's flat side
}

// A button's label sits in the middle of its picture as the owner leaves it (the add-photos
// page's Preview and Back, the style page's Start, every page's Help): as much room above its
// letters as below them.
TEST_F(ControlsTest, ALabelSitsInTheMiddleOfItsButton)
{
    struct Case
    {
        const wchar_t *resource;
        int width, height;
    };
    // Labels without descenders, so that their ink is what the eye centres.
    for (const Case &c : {Case{L"BTN_PREVIEW", 156, 28}, Case{L"BTN_START", 134, 24},
                          Case{L"BTN_BACK", 134, 24}}) {
        CPushButtonCtrl button;
        ASSERT_TRUE(button.Create(c.resource, panel.handle(), 10, 10, 10 + c.width, 10 + c.height,
                                  WS_CHILD | WS_VISIBLE, 5));
        button.SetParentBackground(&background);
        const Bitmap shot = button.Snapshot();
        // The label is white on the teal pill; rows of the pill only, its rounded ends left out.
        int top = -1, bottom = -1;
        for (int y = 0; y < c.height; ++y)
            for (int x = c.height / 2; x < c.width - c.height / 2; ++x) {
                const ARGB p = shot.pixel(x, y);
                if (((p >> 16) & 0xFF) > 225 && ((p >> 8) & 0xFF) > 225 && (p & 0xFF) > 225 &&
                    y > 2) { // the pill's light rim at its top is no letter
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        ASSERT_GE(top, 0) << ToUtf8(c.resource) << ": no label drawn";
        const int above = top, below = c.height - 1 - bottom;
        EXPECT_LE(std::abs(above - below), 2)
            << ToUtf8(c.resource) << ": " << above << " rows above the label, " << below
            << " below";
    }
}

// The volume knob slides along a track the person can see: the style pages' sample panel and
// the movie player's face show a groove along the knob's whole range, through its middle.
TEST_F(ControlsTest, TheVolumeKnobHasAVisibleTrack)
{
    struct Track
    {
        const wchar_t *picture;
        int left, right, knobTop; // as the style pages and the movie player set the range
    };
    const Track tracks[] = {
        {L"DLG_SELECT_STYLE", 380, 454, 532},
        {L"DLG_SINGLE_STYLE", 380, 454, 532},
        {L"PREVIEW_PANEL", 349, 423, 361},
    };
    const auto luma = [](ARGB p) {
        return (int((p >> 16) & 0xFF) * 3 + int((p >> 8) & 0xFF) * 6 + int(p & 0xFF)) / 10;
    };
    for (const Track &t : tracks) {
        const Bitmap ground = LoadSkinBitmap(demo + L"\\Bin\\Resource.QOR_en_US\\Skin\\Images\\" +
                                             t.picture + L".png");
        ASSERT_FALSE(ground.IsNull()) << ToUtf8(t.picture);
        const int middle = t.knobTop + 7;
        int seen = 0;
        for (int x = t.left + 3; x < t.right - 3; ++x)
            seen += std::abs(luma(ground.pixel(x, middle)) - luma(ground.pixel(x, middle - 8))) > 25;
        EXPECT_EQ(seen, t.right - t.left - 6) << ToUtf8(t.picture);
    }
}

TEST_F(ControlsTest, TitleFormats)
{
    AddResources(R"(<Lists>
        <StringResourceList>
            <StringResource id="TEST_ONE" label="" format="%s photos" fontName="Arial Italic" fontSize="12" fontColor="#102030"/>
            <StringResource id="TEST_TWO" label="Up to" format="%s %s characters"/>
            <StringResource id="TEST_PAIR" label="Nothing" format="%s of %s"/>
            <StringResource id="TEST_PLAIN" label="Plain &amp;amp; simple\nline"/>
            <StringResource id="TEST_HOSTILE" label="" format="%s %n %d %s %s %x"/>
        </StringResourceList></Lists>)");
    CTitleCtrl one, two, pair, plain, hostile;
    const Rect r{10, 10, 210, 40};
    ASSERT_TRUE(one.Create(L"TEST_ONE", WS_CHILD | WS_VISIBLE, r, panel.handle(), 0));
    ASSERT_TRUE(two.Create(L"TEST_TWO", WS_CHILD | WS_VISIBLE, r, panel.handle(), 0));
    ASSERT_TRUE(pair.Create(L"TEST_PAIR", WS_CHILD | WS_VISIBLE, r, panel.handle(), 0));
    ASSERT_TRUE(plain.Create(L"TEST_PLAIN", WS_CHILD | WS_VISIBLE, r, panel.handle(), 0));
    ASSERT_TRUE(hostile.Create(L"TEST_HOSTILE", WS_CHILD | WS_VISIBLE, r, panel.handle(), 0));

    EXPECT_EQ(one.font().family(), L"Arial");
    EXPECT_EQ(one.font().style(), 2u);
    EXPECT_DOUBLE_EQ(one.font().points(), 12);
    EXPECT_EQ(one.fontColour(), 0xFF102030u);
    EXPECT_EQ(plain.GetText(), L"Plain & simple\r\nline");
    EXPECT_EQ(plain.GetWindowText(), L"Plain & simple\r\nline");

    one.SetText(L"12"); // empty default label: the value alone
    EXPECT_EQ(one.GetText(), L"12 photos");
    two.SetText(L"20"); // the label first, the value second
    EXPECT_EQ(two.GetText(), L"Up to 20 characters");
    two.SetText(L"");
    EXPECT_EQ(two.GetText(), L"Up to");
    two.SetText(nullptr);
    EXPECT_EQ(two.GetText(), L"Up to");
    plain.SetText(L"Other");
    EXPECT_EQ(plain.GetText(), L"Other");
    EXPECT_EQ(plain.GetWindowText(), L"Other"); // no background copy: the window text follows
    pair.SetTextPair(L"3", L"7");
    EXPECT_EQ(pair.GetText(), L"3 of 7");
    pair.SetTextPair(L"", L"");
    EXPECT_EQ(pair.GetText(), L"Nothing");
    plain.SetTextPair(L"a", L"b");
    EXPECT_EQ(plain.GetText(), L"ab");
    // The format from the skin is only ever substituted into.
    hostile.SetText(L"v");
    EXPECT_EQ(hostile.GetText(), L"v %n %d   %x");

    CTitleCtrl missing;
    EXPECT_FALSE(missing.Create(L"TEST_MISSING", WS_CHILD, r, panel.handle(), 0));
    EXPECT_FALSE(missing.isAlive());
    EXPECT_TRUE(Reported(L"Could not find the specified string resource: TEST_MISSING."));
}

TEST_F(ControlsTest, TitleDrawsItsTextInItsColour)
{
    CTitleCtrl title;
    ASSERT_TRUE(title.Create(L"STEP_IMAGE", WS_CHILD | WS_VISIBLE, Rect{10, 10, 210, 50},
                             panel.handle(), 0));
    title.SetDrawMode(CTitleCtrl::SkinnedMode);
    title.SetParentBackground(&background);
    title.SetAlignment(LabelLeft | LabelTop);
    const Bitmap shot = title.Snapshot();
    int light = 0, panelPixels = 0;
    for (int y = 1; y < shot.height(); ++y)
        for (int x = 1; x < shot.width(); ++x) {
            const ARGB p = shot.pixel(x, y);
            light += ((p >> 16) & 0xFF) > 0xC0;
            panelPixels += Near(p, kPanel);
        }
    EXPECT_GT(light, 20);        // "Photos" in the skin's light text colour
    EXPECT_GT(panelPixels, 5000); // over the copied background

    // The sunken mode: button face inside a 3D edge.
    title.SetDrawMode(CTitleCtrl::SunkenMode);
    title.SetParentBackground(nullptr);
    const Bitmap sunken = title.Snapshot();
    EXPECT_EQ(sunken.pixel(150, 30), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(sunken.pixel(50, 1), GetSysColor(COLOR_BTNSHADOW));
}

// On a window shown scaled (a small screen) a label's edges fall between pixels of the screen,
// where its paint is blended with what lies beneath it. Whatever its drawing mode, a label over
// its parent's picture shows only that picture there: no line of another colour frames it.
TEST_F(ControlsTest, ALabelOnAWindowShownScaledHasNoFrameLine)
{
    struct Case
    {
        int mode;
        double factor;
    };
    // 689/698: the design height on a 720-pixel screen with its panel; the others are screens
    // smaller still. The label's edges are set so that none falls on a whole pixel.
    const Case cases[] = {{CTitleCtrl::SunkenMode, 689.0 / 698.0},
                          {CTitleCtrl::SkinnedMode, 689.0 / 698.0},
                          {CTitleCtrl::SunkenMode, 0.9},
                          {CTitleCtrl::SunkenMode, 0.75}};
    const Rect labelRect{101, 103, 297, 141};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", factor " << c.factor);
        Window top;
        ASSERT_TRUE(top.CreateEx(0, L"Zenolo Studio", 0, Rect{0, 0, 1000, 698}, 0, 0));
        top.widget()->resize(1000, 698);
        top.SetBackgroundColour(kPanel);
        CTitleCtrl title;
        ASSERT_TRUE(title.Create(L"STEP_IMAGE", WS_CHILD | WS_VISIBLE, labelRect, top.handle(), 0));
        title.SetDrawMode(c.mode);
        Bitmap picture(1000, 698);
        Graphics(picture).Clear(kPanel);
        title.SetParentBackground(&picture);
        title.SetAlignment(0); // the text in the middle, away from the edges
        ASSERT_TRUE(top.ShowScaled(c.factor));
        top.ShowWindow(SW_SHOW);
        PumpPendingMessages();
        QWidget *view = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("QGraphicsView") && w->isVisible())
                view = w;
        ASSERT_NE(view, nullptr);
        const QImage shot = view->grab().toImage();
        // Every pixel of the screen within two of the label's edges, inside and out.
        const auto edge = [&](double design) { return design * c.factor; };
        int frame = 0;
        for (int y = int(edge(labelRect.top)) - 2; y <= int(edge(labelRect.bottom)) + 2; ++y)
            for (int x = int(edge(labelRect.left)) - 2; x <= int(edge(labelRect.right)) + 2; ++x) {
                const bool nearEdge =
                    x <= int(edge(labelRect.left)) + 2 || x >= int(edge(labelRect.right)) - 2 ||
                    y <= int(edge(labelRect.top)) + 2 || y >= int(edge(labelRect.bottom)) - 2;
                if (nearEdge && !Near(ARGB(shot.pixel(x, y)), kPanel, 6)) {
                    if (++frame <= 3)
                        ADD_FAILURE()
                            << "at (" << x << ", " << y << ") " << std::hex << shot.pixel(x, y);
                }
            }
        EXPECT_EQ(frame, 0);
        title.DestroyWindow();
        top.DestroyWindow();
        PumpPendingMessages();
    }
}

TEST_F(ControlsTest, ThreeDEdgeRectangles)
{
    Bitmap bitmap(20, 20);
    Graphics g(bitmap);
    EXPECT_EQ(CTitleCtrl::Draw3DEdge(g, 0, 0, 20, 20, 0), (Rect{2, 1, 19, 19}));
    EXPECT_EQ(CTitleCtrl::Draw3DEdge(g, 0, 0, 20, 20, 2), (Rect{1, 1, 19, 19}));
}

TEST_F(ControlsTest, PictureIsFittedAndCentred)
{
    CImageCtrl logo;
    ASSERT_TRUE(logo.Create(L"LOGO", Rect{0, 0, 429, 38}, panel.handle(), WS_CHILD | WS_VISIBLE, 0));
    EXPECT_EQ(logo.GetWindowText(), L"CImageCtrl");
    ASSERT_EQ(logo.image().width(), 429);
    const Bitmap shot = logo.Snapshot();
    // The teal square at the logo's left, shifted one pixel as the control draws at (1, 1).
    EXPECT_TRUE(Near(shot.pixel(5, 5), 0xFF2BA7A0)) << std::hex << shot.pixel(5, 5);

    CImageCtrl missing;
    ASSERT_TRUE(missing.Create(L"NO_PICTURE", Rect{0, 0, 10, 10}, panel.handle(), WS_CHILD, 0));
    EXPECT_TRUE(missing.image().IsNull());
    EXPECT_TRUE(Reported(L"NO_PICTURE"));
}

TEST_F(ControlsTest, ProgressBarPositions)
{
    CProgressBar bar;
    ASSERT_TRUE(bar.Create(L"PROGRESS", Rect{10, 10, 448, 46}, panel.handle(),
                           WS_CHILD | WS_VISIBLE, 0));
    EXPECT_EQ(bar.GetWindowText(), L"CProgressBar");
    ASSERT_FALSE(bar.background().IsNull());
    ASSERT_FALSE(bar.foreground().IsNull());
    const Bitmap empty = bar.Compose();
    for (int position : {1, 2}) {
        bar.SetPosition(position);
        EXPECT_EQ(bar.Compose().pixel(100, 18), empty.pixel(100, 18)) << position;
    }
    bar.SetPosition(250);
    EXPECT_EQ(bar.GetPosition(), 100);
    const Bitmap full = bar.Compose();
    const ARGB fill = bar.foreground().pixel(200, 25);
    EXPECT_TRUE(Near(full.pixel(201, 26), fill)) << std::hex << full.pixel(201, 26);
    EXPECT_TRUE(Near(full.pixel(10, 18), bar.foreground().pixel(9, 17)));
    // Half: the left quarter and the next quarter filled, the right half empty.
    bar.SetPosition(50);
    const Bitmap half = bar.Compose();
    EXPECT_TRUE(Near(half.pixel(100, 26), fill));
    EXPECT_EQ(half.pixel(330, 18), empty.pixel(330, 18));
    // The right end of the picture sits at the fill's end (half of 218 from each end of 436).
    EXPECT_TRUE(Near(half.pixel(216, 18), bar.foreground().pixel(434, 17)));
    EXPECT_TRUE(Near(half.pixel(5, 18), bar.foreground().pixel(4, 17)));

    CProgressBar missing;
    ASSERT_TRUE(missing.Create(L"NO_BAR", Rect{0, 0, 10, 10}, panel.handle(), WS_CHILD, 0));
    EXPECT_TRUE(Reported(L"NO_BAR_BACKGROUND"));
    EXPECT_TRUE(Reported(L"NO_BAR_FOREGROUND"));
}

TEST_F(ControlsTest, AnimationShowsEachFrameForItsOwnDelay)
{
    CAnimatedGif spinner;
    ASSERT_TRUE(spinner.Create(L"PROGRESS_ANIMATION", Rect{0, 0, 32, 32}, panel.handle(),
                               WS_CHILD | WS_VISIBLE, 0));
    EXPECT_EQ(spinner.GetWindowText(), L"CAnimatedGif");
    ASSERT_EQ(spinner.frameCount(), 8);
    spinner.Stop(); // never started: nothing
    spinner.Start();
    EXPECT_TRUE(spinner.IsRunning());
    EXPECT_EQ(spinner.currentFrame(), 0);
    EXPECT_EQ(spinner.CurrentDelayMs(), 100u);
    const Bitmap first = spinner.Snapshot();
    SendMessage(spinner.handle(), WM_TIMER, 1, 0);
    EXPECT_EQ(spinner.currentFrame(), 1);
    const Bitmap second = spinner.Snapshot();
    int differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            differing += first.pixel(x, y) != second.pixel(x, y);
    EXPECT_GT(differing, 10);
    for (int i = 0; i < 7; ++i)
        SendMessage(spinner.handle(), WM_TIMER, 1, 0);
    EXPECT_EQ(spinner.currentFrame(), 0); // wrapped round
    spinner.Stop();
    EXPECT_FALSE(spinner.IsRunning());
    SendMessage(spinner.handle(), WM_TIMER, 1, 0);
    EXPECT_EQ(spinner.currentFrame(), 0);
}

TEST_F(ControlsTest, AZeroDelayPictureDoesNotSpinAndAMissingOneDoesNotRun)
{
    // A one-frame GIF without a delay.
    auto image = Image::Create(8, 8, PixelFormat::Bgr24);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(EncodeImageData(*image, kMimeGif, -1, bytes), ImageStatus::Ok);
    WriteFile(dir.file("still.gif"), std::string(bytes.begin(), bytes.end()));
    AddResources("<Lists><ImageResourceList><ImageResource id=\"TEST_STILL\" src=\"" +
                 ToUtf8(dir.systemPath()) + "\\still.gif\"/></ImageResourceList></Lists>");
    CAnimatedGif still;
    ASSERT_TRUE(still.Create(L"TEST_STILL", Rect{0, 0, 8, 8}, panel.handle(), WS_CHILD, 0));
    ASSERT_EQ(still.frameCount(), 1);
    still.Start();
    EXPECT_EQ(still.CurrentDelayMs(), CAnimatedGif::kMinimumDelayMs);
    SendMessage(still.handle(), WM_TIMER, 1, 0);
    EXPECT_EQ(still.currentFrame(), 0);

    CAnimatedGif missing;
    ASSERT_TRUE(missing.Create(L"NO_ANIMATION", Rect{0, 0, 8, 8}, panel.handle(), WS_CHILD, 0));
    missing.Start();
    EXPECT_FALSE(missing.IsRunning());
    EXPECT_FALSE(Reported(L"NO_ANIMATION")); // not reported
}

// A waiting picture of one frame (the skin's "WAITING") is drawn once, not again and again: each
// redraw copies the whole window to the screen, and a wait may last minutes. Pictures of several
// frames go on drawing each frame.
TEST_F(ControlsTest, AOneFramePictureIsDrawnOnceWhileItShows)
{
    struct Counted : CAnimatedGif
    {
        int draws = 0;
        LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
        {
            if (msg == WM_ERASEBKGND)
                ++draws;
            return CAnimatedGif::OnMessage(msg, wParam, lParam);
        }
    };
    auto image = Image::Create(8, 8, PixelFormat::Bgr24);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(EncodeImageData(*image, kMimePng, -1, bytes), ImageStatus::Ok);
    WriteFile(dir.file("still.png"), std::string(bytes.begin(), bytes.end()));
    AddResources("<Lists><ImageResourceList><ImageResource id=\"TEST_STILL_PNG\" src=\"" +
                 ToUtf8(dir.systemPath()) + "\\still.png\"/></ImageResourceList></Lists>");
    Counted still, spinner;
    ASSERT_TRUE(still.Create(L"TEST_STILL_PNG", Rect{0, 0, 8, 8}, panel.handle(),
                             WS_CHILD | WS_VISIBLE, 0));
    ASSERT_TRUE(spinner.Create(L"PROGRESS_ANIMATION", Rect{40, 0, 72, 32}, panel.handle(),
                               WS_CHILD | WS_VISIBLE, 0));
    ASSERT_EQ(still.frameCount(), 1);
    MainWindow().ShowWindow(SW_SHOW);
    still.Start();
    spinner.Start();
    ASSERT_TRUE(test::PumpUntil([&] { return still.draws > 0; }));
    const int first = still.draws;
    // The spinner shows a new frame every 100 ms: twenty of them, the still picture meanwhile.
    ASSERT_TRUE(test::PumpUntil([&] { return spinner.draws > 20; }));
    EXPECT_EQ(still.draws, first);
    EXPECT_TRUE(still.IsRunning());
    still.Stop();
    spinner.Stop();
}

ZENOLO_TOOLKIT_TEST_MAIN()
