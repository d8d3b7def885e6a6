// The text layer on the machine's fonts: the styles' face names map to metric-compatible fonts,
// the raw metrics the layout needs, advances without kerning, and drawn coverage.
#include "platform/text/TextFont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zenolo;

namespace {

TEST(TextFont, StyleFacesMapToMetricCompatibleFonts)
{
    EXPECT_NE(TextFont::FindFaceFile(L"Arial").find("LiberationSans"), std::string::npos);
    EXPECT_NE(TextFont::FindFaceFile(L"Times New Roman").find("LiberationSerif"),
              std::string::npos);
}

TEST(TextFont, RawMetricsOfA27PixelArial)
{
    std::string error;
    auto font = TextFont::Create(L"Arial", 27, &error);
    ASSERT_TRUE(font) << error;
    EXPECT_EQ(font->PixelHeight(), 27);
    // Liberation Sans: xAvgCharWidth 1176, usWinAscent 1854, usWinDescent 434 of 2048 units.
    EXPECT_EQ(font->AverageCharWidth(), 16);
    EXPECT_EQ(font->Ascent(), 24);
    EXPECT_EQ(font->LineHeight(), 30);
    // Advances add up without kerning ("AV" is a kerning pair).
    EXPECT_EQ(font->Width(L"AV"), font->Width(L"A") + font->Width(L"V"));
    EXPECT_EQ(font->Width(L""), 0);
    EXPECT_GT(font->Width(L"WWW"), font->Width(L"iii"));
}

TEST(TextFont, DrawsCoverageInsideItsCellOnly)
{
    auto font = TextFont::Create(L"Arial", 20);
    ASSERT_TRUE(font);
    const int W = 80, H = 40;
    std::vector<uint8_t> pixels(size_t(W * H), 0);
    font->Draw(L"HH", 10, 5, pixels.data(), W, H, W);
    int ink = 0, outside = 0;
    const int right = 10 + font->Width(L"HH");
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (!pixels[size_t(y * W + x)])
                continue;
            ++ink;
            if (x < 10 || x >= right || y < 5 || y >= 5 + font->LineHeight())
                ++outside;
        }
    EXPECT_GT(ink, 50);
    EXPECT_EQ(outside, 0);
    // Drawing off the buffer's edges is clipped, not written out of bounds.
    font->Draw(L"HH", -30, -10, pixels.data(), W, H, W);
    font->Draw(L"HH", W - 5, H - 5, pixels.data(), W, H, W);
}

// A character the face lacks (a smiley in an "Arial" title) is measured and drawn from a face
// that has it, on the same line: not as the face's missing-glyph box, which only a character no
// face has still gets.
TEST(TextFont, ACharacterTheFaceLacksIsDrawnFromAFaceThatHasIt)
{
    const char32_t smiley = 0x1F600, nowhere = 0x10FFFD;
    if (TextFont::FindFaceFileFor(L"Arial", smiley).empty())
        GTEST_SKIP() << "no font on this machine has U+1F600";
    ASSERT_TRUE(TextFont::FindFaceFileFor(L"Arial", nowhere).empty());
    EXPECT_EQ(TextFont::FindFaceFileFor(L"Arial", U'A'), TextFont::FindFaceFile(L"Arial"));
    auto font = TextFont::Create(L"Arial", 40);
    ASSERT_TRUE(font);
    const int W = 200, H = 60;
    auto draw = [&](std::wstring_view text) {
        std::vector<uint8_t> pixels(size_t(W * H), 0);
        font->Draw(text, 10, 5, pixels.data(), W, H, W);
        return pixels;
    };
    const std::wstring face(1, wchar_t(smiley)), box(1, wchar_t(nowhere));
    const std::vector<uint8_t> drawn = draw(face), missing = draw(box);
    int ink = 0, differ = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        ink += drawn[i] > 128 ? 1 : 0;
        differ += (drawn[i] > 128) != (missing[i] > 128) ? 1 : 0;
    }
    EXPECT_GT(ink, 100);
    EXPECT_GT(differ, 100) << "drawn as the missing-glyph box";
    EXPECT_GT(font->Width(face), 10);
    // Beside letters of the face itself, on one line: "A" is the face's own.
    EXPECT_EQ(font->Width(L"A" + face), font->Width(L"A") + font->Width(face));
    EXPECT_EQ(font->LineHeight(), TextFont::Create(L"Arial", 40)->LineHeight());
}

// The text after a character drawn from another face starts where that face's glyph ends: the
// advance is the glyph's own, not the missing-glyph box's of the font's face.
TEST(TextFont, TextAfterACharacterFromAnotherFaceStartsRightAfterIt)
{
    const char32_t smiley = 0x1F600;
    if (TextFont::FindFaceFileFor(L"Arial", smiley).empty())
        GTEST_SKIP() << "no font on this machine has U+1F600";
    auto font = TextFont::Create(L"Arial", 40);
    ASSERT_TRUE(font);
    const int W = 300, H = 60, x0 = 10;
    // Which columns of the drawn line hold ink.
    auto inkColumns = [&](std::wstring_view text) {
        std::vector<uint8_t> pixels(size_t(W * H), 0);
        font->Draw(text, x0, 5, pixels.data(), W, H, W);
        std::vector<bool> ink(W, false);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                ink[size_t(x)] = ink[size_t(x)] || pixels[size_t(y * W + x)] > 128;
        return ink;
    };
    const std::wstring face(1, wchar_t(smiley));
    const std::vector<bool> alone = inkColumns(face), bar = inkColumns(L"|");
    const int faceRight = int(std::find(alone.rbegin(), alone.rend(), true) - alone.rbegin());
    const int faceEnd = W - faceRight; // one past the smiley's last inked column
    const int barLeft = int(std::find(bar.begin(), bar.end(), true) - bar.begin()) - x0;
    ASSERT_GT(faceEnd, x0 + 10);
    ASSERT_LT(barLeft, W);
    // "|" after the smiley: its ink where the smiley's advance puts it, and that is just past the
    // smiley's own ink, neither inside it nor far beyond.
    const std::vector<bool> both = inkColumns(face + L"|");
    const int start = x0 + font->Width(face);
    EXPECT_EQ(font->Width(face + L"|"), font->Width(face) + font->Width(L"|"));
    int barAt = W;
    for (int x = faceEnd; x < W; ++x)
        if (both[size_t(x)] && !alone[size_t(x)]) {
            barAt = x;
            break;
        }
    EXPECT_EQ(barAt, start + barLeft);
    EXPECT_GE(start, faceEnd - 1) << "the next character is drawn over the smiley";
    EXPECT_LE(start, faceEnd + 6) << "a gap after the smiley";
}

TEST(TextFont, UnknownFacesStillGetAFont)
{
    // The font mapping always offers some face: a style naming a font we lack still shows text.
    EXPECT_TRUE(TextFont::Create(L"No Such Face 123", 12));
}

} // namespace
