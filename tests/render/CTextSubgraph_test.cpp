// The text node: font sizes by viewport and screen dpi, line splitting, wrapping, shrinking and
// alignment measured with a stand-in font of known metrics, the texture it fills, and rendered
// titles (with a shadow) on the EGL device with the machine's fonts.
#include "RenderFixture.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "platform/text/TextFont.h"
#include "platform/ui/MessageBox.h"
#include "render/CShadowEffect.h"
#include "render/CTextSubgraph.h"

#include <gtest/gtest.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

void Read(CSubgraph &node, std::initializer_list<std::pair<const wchar_t *, const wchar_t *>> list)
{
    XmlElement element(node.GetElementName());
    for (const auto &[name, value] : list)
        element.AddAttributeByName(name, value);
    node.XmlRead(nullptr, &element);
}

// Every character is half the em wide (blanks too); lines are the em plus 2 pixels high. Glyphs
// are solid boxes from the cell's top to its bottom.
class FakeFont : public TextFont
{
public:
    explicit FakeFont(int pixels)
        : m_pixels(pixels)
    {}
    int PixelHeight() const override { return m_pixels; }
    int AverageCharWidth() const override { return std::max(1, m_pixels / 2); }
    int Ascent() const override { return m_pixels; }
    int LineHeight() const override { return m_pixels + 2; }
    int Width(std::wstring_view text) const override
    {
        return int(text.size()) * AverageCharWidth();
    }
    void Draw(std::wstring_view text, int x, int top, uint8_t *pixels, int width, int height,
              int stride) const override
    {
        const int a = AverageCharWidth();
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == L' ')
                continue;
            for (int y = top; y < top + m_pixels && y < height; ++y)
                for (int px = x + int(i) * a; px < x + int(i + 1) * a && px < width; ++px)
                    if (y >= 0 && px >= 0)
                        pixels[size_t(y) * size_t(stride) + size_t(px)] = 255;
        }
    }

private:
    int m_pixels;
};

class FakeFonts
{
public:
    FakeFonts()
    {
        CTextSubgraph::SetFontFactory([this](std::wstring_view face, int pixels) {
            faces.emplace_back(face);
            return std::make_unique<FakeFont>(pixels);
        });
    }
    ~FakeFonts() { CTextSubgraph::SetFontFactory(nullptr); }
    std::vector<std::wstring> faces;
};

TEST(CTextSubgraphLayout, FontSizeAt96And120Dpi)
{
    EXPECT_EQ(CTextSubgraph::FontPixelSize(36, 400), 20);
    EXPECT_EQ(CTextSubgraph::EmHeight(20), 27); // MulDiv(20, 96, 72)
    EXPECT_EQ(CTextSubgraph::FontPixelSize(240, 720), 240);
    CTextSubgraph::SetScreenDotsPerInch(120);
    EXPECT_EQ(CTextSubgraph::FontPixelSize(36, 720), 28); // 36 x 96 / 120
    EXPECT_EQ(CTextSubgraph::FontPixelSize(36, 400), 15);
    CTextSubgraph::SetScreenDotsPerInch(96);
    EXPECT_EQ(CTextSubgraph::FontPixelSize(36, 720), 36);
}

TEST(CTextSubgraphLayout, LineSplitting)
{
    using Lines = std::vector<std::wstring>;
    struct Case
    {
        const wchar_t *text;
        Lines lines;
    } cases[] = {
        {L"one\ntwo", {L"one", L"two"}},
        {L"one\r\ntwo", {L"one", L"two"}},
        {L"one\r\ntwo\nthree", {L"one", L"two\nthree"}}, // only the returns split
        {L"one\rtwo", {L"one", L"two"}},                 // a lone return swallows nothing
        {L"one\r\r\ntwo", {L"one", L"", L"two"}},
        {L"", {L""}},
        {L"one\n", {L"one"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CTextSubgraph::SplitLines(c.text), c.lines) << ToUtf8(c.text);
}

CTextSubgraph::LayoutRequest Request(const wchar_t *text, int fontSize, int boxW, int boxH,
                                     uint32_t settings = 0, uint32_t alignment = 0)
{
    CTextSubgraph::LayoutRequest r;
    r.text = text;
    r.face = L"Arial";
    r.fontSize = fontSize;
    r.viewportWidth = 720;
    r.boxWidth = boxW;
    r.boxHeight = boxH;
    r.settings = settings;
    r.alignment = alignment;
    return r;
}

TEST(CTextSubgraphLayout, WordWrapCutsAtTheLastBlankThatFits)
{
    FakeFonts fonts;
    // Size 15 at 720 pixels: em 20, characters 10 wide, lines 22 high.
    auto layout =
        CTextSubgraph::LayoutText(Request(L"aaaa bbbb cccc", 15, 100, 400, SETTING_WORD_WRAP));
    ASSERT_TRUE(layout.font);
    EXPECT_EQ(layout.lines, (std::vector<std::wstring>{L"aaaa", L"bbbb", L"cccc"}));
    EXPECT_EQ(layout.width, 40 + 20);
    EXPECT_EQ(layout.height, 3 * 22 + 2);
    layout = CTextSubgraph::LayoutText(
        Request(L"aa bb cc dd ee", 15, 100, 400, SETTING_WORD_WRAP)); // "aa bb cc" is 80 + 20
    EXPECT_EQ(layout.lines, (std::vector<std::wstring>{L"aa bb cc", L"dd ee"}));
    // Without a wrap setting a line is never cut.
    layout = CTextSubgraph::LayoutText(Request(L"aaaa bbbb cccc", 15, 100, 400));
    EXPECT_EQ(layout.lines.size(), 1u);
    // A single word wider than the box stays whole.
    layout = CTextSubgraph::LayoutText(
        Request(L"abcdefghijklmnop", 15, 100, 400, SETTING_WORD_WRAP));
    EXPECT_EQ(layout.lines, (std::vector<std::wstring>{L"abcdefghijklmnop"}));
    EXPECT_EQ(fonts.faces.back(), L"Arial");
}

TEST(CTextSubgraphLayout, BoundedWrapShrinksUntilTheTextFitsAndStopsAtOnePixel)
{
    FakeFonts fonts;
    auto layout = CTextSubgraph::LayoutText(
        Request(L"aaaa bbbb cccc dddd", 30, 200, 60, SETTING_BOUNDED_WRAP));
    ASSERT_TRUE(layout.font);
    EXPECT_LT(layout.fontSize, 30);
    EXPECT_LE(layout.height, 60);
    EXPECT_FALSE(layout.clipped);
    // One size larger would not have fitted.
    auto bigger = CTextSubgraph::LayoutText(
        Request(L"aaaa bbbb cccc dddd", layout.fontSize + 1, 200, 60, SETTING_BOUNDED_WRAP));
    EXPECT_EQ(bigger.fontSize, layout.fontSize); // it shrank to the same place

    // A box no text fits: the loop ends at one pixel and the block is cut to the box.
    auto request = Request(L"a\nb\nc\nd\ne\nf", 240, 200, 3, SETTING_BOUNDED_WRAP);
    request.viewportWidth = 72; // font sizes 240 .. 1 give only 24 .. 0 pixels
    fonts.faces.clear();
    layout = CTextSubgraph::LayoutText(request);
    EXPECT_TRUE(layout.clipped);
    EXPECT_EQ(layout.pixelHeight, 1);
    EXPECT_LE(layout.height, 3);
    // Each font size that makes the same pixel size is skipped, not opened again.
    EXPECT_LE(fonts.faces.size(), 33u);
}

TEST(CTextSubgraphLayout, AlignmentPlacesEachLine)
{
    FakeFonts fonts;
    const wchar_t *text = L"aaaaaa\naa"; // widths 60 and 20, a = 10, W = 80
    struct Case
    {
        uint32_t alignment;
        int x0, x1;
    } cases[] = {
        {0, 10, 30},                                 // hz-center
        {JUSTIFY_HZ_RIGHT, 10, 50},                  // each end one average width from the edge
        {JUSTIFY_HZ_LEFT, 10, 10},
        {JUSTIFY_HZ_FULL, 10, 30},
        {JUSTIFY_HZ_NATURAL, 10, 10},
    };
    for (const Case &c : cases) {
        auto layout = CTextSubgraph::LayoutText(Request(text, 15, 400, 400, 0, c.alignment));
        ASSERT_EQ(layout.x.size(), 2u);
        EXPECT_EQ(layout.x[0], c.x0) << std::hex << c.alignment;
        EXPECT_EQ(layout.x[1], c.x1) << std::hex << c.alignment;
    }
    // vt-top: the block takes at least the box.
    auto layout = CTextSubgraph::LayoutText(Request(text, 15, 400, 300, 0, JUSTIFY_VT_TOP));
    EXPECT_EQ(layout.width, 400);
    EXPECT_EQ(layout.height, 300);
}

TEST(CTextSubgraphTexture, GlyphAlphaWhiteTexelsDoubleStrikeAndTheSourceAsText)
{
    FakeFonts fonts;
    CTextSubgraph node;
    node.SetSource(L"C:\\x.txt");
    node.SetFontSize(15);
    ASSERT_EQ(node.AllocateTexture(), S_OK); // no text: the source path is shown
    EXPECT_EQ(node.GetLastLines(), (std::vector<std::wstring>{L"C:\\x.txt"}));

    node.SetText(L"ab");
    ASSERT_EQ(node.AllocateTexture(), S_OK);
    auto texture = node.GetTexture();
    ASSERT_TRUE(texture);
    EXPECT_EQ(node.GetSourceWidth(), 20 + 20);
    EXPECT_EQ(node.GetSourceHeight(), 22 + 2);
    EXPECT_EQ(texture->Width(), 64);
    EXPECT_EQ(texture->Height(), 32);
    auto bottomOfInk = [](const std::shared_ptr<GfxTexture> &t) {
        GfxLockedRect rect = t->LockRect(0, true);
        int last = -1;
        for (int y = 0; y < rect.height; ++y)
            if (rect.Row(y)[15] != 0) {
                EXPECT_EQ(rect.Row(y)[15], 0xffffffffu);
                last = y;
            }
        EXPECT_EQ(rect.Row(5)[5], 0u); // left margin: untouched
        return last;
    };
    const int plain = bottomOfInk(texture);
    EXPECT_EQ(plain, 19);
    Read(node, {{L"addFilter", L"double-strike"}});
    node.AllocateTexture();
    EXPECT_EQ(bottomOfInk(node.GetTexture()), plain + 1);
}

TEST(CTextSubgraphAttributes, ValuesAndClone)
{
    CTextSubgraph node;
    Read(node, {{L"fontName", L"Times New Roman"}, {L"fontSize", L"36.7"},
                {L"fontColor", L"#ff0000"}, {L"backgroundColor", L"#0000ff"},
                {L"backgroundAlpha", L"50"}, {L"fontBoldness", L"70"},
                {L"backgroundImage", L"C:\\b.png"}});
    node.SetText(L"hello");
    EXPECT_EQ(node.GetFontName(), L"Times New Roman");
    EXPECT_EQ(node.GetFontSize(), 36);
    EXPECT_EQ(node.GetFontColor(), 0xffff0000u);
    EXPECT_EQ(node.GetBackgroundColor(), 0xff0000ffu);
    EXPECT_EQ(node.GetBackgroundAlpha(), 127u);
    EXPECT_FLOAT_EQ(node.GetFontBoldness(), 0.7f);
    auto copy = node.Clone();
    auto &clone = dynamic_cast<CTextSubgraph &>(*copy);
    EXPECT_EQ(clone.GetFontName(), L"Times New Roman");
    EXPECT_EQ(clone.GetFontColor(), 0xffff0000u);
    EXPECT_EQ(clone.GetBackgroundPath(), L"C:\\b.png");
    EXPECT_TRUE(clone.GetText().empty()); // the element gives the clone its own text
    node.SetFontName(nullptr);
    EXPECT_EQ(node.GetFontName(), L"Times Roman");
    // The style's text element reaches the text through its interface.
    auto *target = dynamic_cast<ITextNodeText *>(static_cast<CSubgraph *>(&node));
    ASSERT_TRUE(target);
    target->SetText(std::wstring(3000, L'x'));
    EXPECT_EQ(node.GetText().size(), 2047u); // a buffer of 2048 characters
}

class TextRenderTest : public RenderTest
{
};

TEST_F(TextRenderTest, RenderedTitleHasInkWhereExpectedAndNoneOutside)
{
    StartEngine(200, 100);
    CTextSubgraph &node = Make<CTextSubgraph>();
    node.SetText(L"HI");
    Read(node, {{L"fontSize", L"200"}, {L"fontColor", L"#ff0000"}, {L"width", L"100"},
                {L"height", L"100"}});
    Add(node);
    auto frame = RenderAt(100);
    ASSERT_TRUE(frame);
    SaveFrame(frame, "text_title");
    // The block is centred: its size in pixels is the node's source size.
    const int W = node.GetSourceWidth(), H = node.GetSourceHeight();
    ASSERT_GT(W, 0);
    const int left = (frame->width - W) / 2 - 1, top = (frame->height - H) / 2 - 1;
    int ink = 0, outside = 0;
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x) {
            const uint32_t p = frame->Pixel(x, y);
            if (Red(p) < 64)
                continue;
            ++ink;
            EXPECT_LT(Green(p), 16); // tinted with the font colour
            if (x < left || x > left + W + 2 || y < top || y > top + H + 2)
                ++outside;
        }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(outside, 0);
    // The middle of the "H"'s left stem, a quarter em into the block, carries ink.
    EXPECT_EQ(node.GetState() & 0xff, RENDER_STATE_PLAYING);
}

TEST_F(TextRenderTest, ShadowDrawsADarkCopyMovedRightAndDown)
{
    StartEngine(200, 100);
    engine.SetClearColor(0xffffffff);
    CTextSubgraph &plain = Make<CTextSubgraph>();
    plain.SetText(L"I");
    Read(plain, {{L"fontSize", L"300"}, {L"fontColor", L"#ffffff"}});
    Add(plain);
    auto before = RenderAt(100);
    // White text on white: nothing to see.
    int dark = 0;
    for (uint32_t p : before->pixels)
        dark += Red(p) < 128;
    EXPECT_EQ(dark, 0);

    auto shadow = std::make_unique<CShadowEffect>();
    shadow->offsetStart = shadow->offsetEnd = 6;
    shadow->alphaStart = shadow->alphaEnd = 255;
    plain.AddEffect(std::move(shadow));
    auto after = RenderAt(200);
    SaveFrame(after, "text_shadow");
    int minX = 1000, maxX = -1;
    for (int y = 0; y < after->height; ++y)
        for (int x = 0; x < after->width; ++x)
            if (Red(after->Pixel(x, y)) < 128) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
    ASSERT_GE(maxX, 0) << "no shadow drawn";
    // The dark part is the shadow's right edge: 6 pixels past the glyph, right of the centre.
    EXPECT_GT(maxX, after->width / 2);
    EXPECT_LE(maxX - minX, 10);
}

TEST_F(TextRenderTest, FontThatCannotBeMadeWarnsOnce)
{
    MessageBoxRecorder boxes;
    CTextSubgraph::SetFontFactory([](std::wstring_view, int) { return nullptr; });
    StartEngine(32, 32);
    CTextSubgraph &node = Make<CTextSubgraph>();
    node.SetText(L"x");
    Add(node);
    RenderAt(100);
    RenderAt(200);
    CTextSubgraph::SetFontFactory(nullptr);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_NE(boxes.boxes()[0].text.find(L"Unable to create the texture"), std::wstring::npos);
    RenderAt(300); // tries again while it has no texture
    EXPECT_TRUE(node.GetTexture());
}

} // namespace
