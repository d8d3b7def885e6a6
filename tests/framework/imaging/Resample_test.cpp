// The import's scaler: filter values, the numbers of a 2 x 1 row enlarged to 4 x 1, clamping of
// overshoots, single-pass scaling of one axis, and the palette scaler.

#include "framework/net/QORMediaServer.h"
#include "framework/imaging/Resample.h"
#include "platform/imaging/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace zenolo;

namespace {

struct Pixels
{
    int width, height, bpp, stride;
    std::vector<uint8_t> bytes;
    Pixels(int w, int h, int b)
        : width(w)
        , height(h)
        , bpp(b)
        , stride((w * b + 3) & ~3)
    {
        bytes.assign(size_t(stride) * h, 0);
    }
    uint8_t *at(int x, int y) { return &bytes[size_t(y) * stride + size_t(x) * bpp]; }
    ResampleBlock block() { return {bytes.data(), width, height, stride, bpp}; }
};

TEST(ResampleFilters, MitchellAndSincValues)
{
    EXPECT_DOUBLE_EQ(MitchellFilter(0), 0.888889);
    EXPECT_NEAR(MitchellFilter(1), 0.055556, 1e-6);
    EXPECT_NEAR(MitchellFilter(-1.5), MitchellFilter(1.5), 1e-12);
    EXPECT_EQ(MitchellFilter(2), 0.0);
    EXPECT_EQ(MitchellFilter(-2.5), 0.0);
    EXPECT_EQ(SincFilter(0, 3), 1.0);
    EXPECT_NEAR(SincFilter(0.5, 3), 2 * std::sin(M_PI / 2) * std::sin(M_PI / 4) / (M_PI * M_PI / 4),
                1e-12);
    EXPECT_EQ(SincFilter(3, 3), 0.0);
    EXPECT_EQ(SincFilter(-3.5, 3), 0.0);
}

TEST(ResampleBitmap, TwoPixelRowEnlargedToFour)
{
    // Radius 3 (the unchanged height's reach); Mitchell weights normalised per column:
    // 1.030892 / -0.030892, 0.753344 / 0.246656, then mirrored.
    Pixels source(2, 1, 3);
    const uint8_t left[3] = {255, 100, 10};
    const uint8_t right[3] = {0, 200, 20};
    std::copy(left, left + 3, source.at(0, 0));
    std::copy(right, right + 3, source.at(1, 0));
    Pixels target(4, 1, 4);
    QORMediaServer::ResampleBitmap({source.block(), target.block()});

    // Channel 0 overshoots to 262.88 at the first column (held at 255, not wrapped to 7) and
    // undershoots to -7.88 at the last (0).
    const int expected[4][4] = {
        {255, 97, 10, 255}, {192, 125, 12, 255}, {63, 175, 18, 255}, {0, 203, 20, 255}};
    for (int x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(target.at(x, 0)[c], expected[x][c]) << "column " << x << " byte " << c;
}

TEST(ResampleBitmap, SameSizeCopiesAndFillsTheFourthByte)
{
    Pixels source(3, 2, 3);
    for (size_t i = 0; i < source.bytes.size(); ++i)
        source.bytes[i] = uint8_t(i * 11);
    Pixels target(3, 2, 4);
    QORMediaServer::ResampleBitmap({source.block(), target.block()});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(target.at(x, y)[c], source.at(x, y)[c]);
            EXPECT_EQ(target.at(x, y)[3], 255);
        }
}

TEST(ResampleBitmap, ScalingOnlyTheHeightIsOneVerticalPass)
{
    // A horizontal pass at scale 1 would blur columns (Mitchell weighs neighbours 0.055556),
    // so equality with the vertical pass alone shows no second pass ran.
    Pixels source(5, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
                source.at(x, y)[c] = uint8_t((x % 2) * 200 + y * 20 + c);
    Pixels whole(5, 6, 3), vertical(5, 6, 3);
    QORMediaServer::ResampleBitmap({source.block(), whole.block()});
    QORMediaServer::ResampleVertical(source.block(), vertical.block(), 2.0f, 3.0f);
    EXPECT_EQ(whole.bytes, vertical.bytes);
}

TEST(ResampleBitmap, ReducingKeepsAFlatColourFlat)
{
    for (auto [w, h] : {std::pair{2, 2}, std::pair{3, 5}, std::pair{7, 2}}) {
        Pixels source(8, 8, 4);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                uint8_t *p = source.at(x, y);
                p[0] = 30, p[1] = 60, p[2] = 90, p[3] = 200;
            }
        Pixels target(w, h, 4);
        QORMediaServer::ResampleBitmap({source.block(), target.block()});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t *p = target.at(x, y);
                EXPECT_EQ(p[0], 30);
                EXPECT_EQ(p[1], 60);
                EXPECT_EQ(p[2], 90);
                EXPECT_EQ(p[3], 200);
            }
    }
}

TEST(ResamplePaletted, BilinearThroughThePaletteAndZeroBeyondAShortOne)
{
    EXPECT_EQ(BilinearSample(10, 20, 30, 40, 0.5f, 0.5f, 0.5f, 0.5f), 25);
    EXPECT_EQ(BilinearSample(255, 255, 255, 255, 0.25f, 0.75f, 0.0f, 1.0f), 255);

    auto source = Image::Create(2, 1, PixelFormat::Indexed8);
    source->setPalette({0xFF204060u}); // one entry: index 9 reads as 0
    source->scanLine(0)[0] = 0;
    source->scanLine(0)[1] = 9;
    auto target = Image::Create(4, 1, PixelFormat::Bgra32);
    ASSERT_TRUE(QORMediaServer::ResamplePalettedBitmap(source.get(), target.get()));
    // x ratio 0.5: columns sample 0, 0.5, 1 and 1.5 (the last neighbour clamps to the edge).
    EXPECT_EQ(target->pixel(0, 0), 0xFF204060u);
    EXPECT_EQ(target->pixel(1, 0), 0x7F102030u);
    EXPECT_EQ(target->pixel(2, 0), 0u);
    EXPECT_EQ(target->pixel(3, 0), 0u);
}

} // namespace
