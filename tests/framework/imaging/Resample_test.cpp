// The import's scaler: filter values, the numbers of a 2 x 1 row enlarged to 4 x 1, clamping of
// overshoots, single-pass scaling of one axis, and the palette scaler.

#include "framework/net/QORMediaServer.h"
#include "framework/imaging/Resample.h"
#include "platform/imaging/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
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

// A photo-sized pass runs on the persistent slice pool: resampling many photos starts no new
// threads, and the parallel result equals the filter's own arithmetic on a flat colour.
TEST(ResampleBitmap, ManyLargePassesStartNoThreads)
{
    auto threads = [] {
        int n = 0;
        for ([[maybe_unused]] const auto &e :
             std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    Pixels source(1200, 900, 3);
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 1200; ++x) {
            uint8_t *p = source.at(x, y);
            p[0] = 10, p[1] = 120, p[2] = 240;
        }
    Pixels target(700, 500, 3);
    QORMediaServer::ResampleBitmap({source.block(), target.block()});
    const int before = threads();
    for (int i = 0; i < 20; ++i)
        QORMediaServer::ResampleBitmap({source.block(), target.block()});
    EXPECT_EQ(threads(), before);
    for (int y = 0; y < 500; y += 7)
        for (int x = 0; x < 700; x += 7) {
            const uint8_t *p = target.at(x, y);
            ASSERT_EQ(p[0], 10);
            ASSERT_EQ(p[1], 120);
            ASSERT_EQ(p[2], 240);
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

// The reducing and enlarging paths pinned with exact values of a picture that is not flat (a
// flat colour passes any normalised filter).
TEST(ResampleBitmap, HalvingAFourByFourUsesTheSincWeights)
{
    Pixels source(4, 4, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t *p = source.at(x, y);
            p[0] = uint8_t((37 * x + 61 * y) % 256);
            p[1] = uint8_t((200 - 40 * x + 15 * y) % 256);
            p[2] = uint8_t((x * y * 17 + 5) % 256);
        }
    Pixels target(2, 2, 3);
    QORMediaServer::ResampleBitmap({source.block(), target.block()});
    // Radius 6 on both axes; each output weighs its four sources 0.460474, 0.460474, 0.123520,
    // -0.044467 (mirrored for the second), the horizontal pass first.
    const int expected[2][2][3] = {{{57, 186, 11}, {136, 112, 28}},
                                   {{160, 213, 29}, {129, 139, 105}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(target.at(x, y)[c], expected[y][x][c])
                    << "pixel " << x << "," << y << " byte " << c;
}

TEST(ResampleBitmap, EnlargingByThreeWeighsTheCentreColumnByTheMitchellPeak)
{
    Pixels source(3, 1, 3);
    const uint8_t pixels[3][3] = {{10, 200, 0}, {250, 20, 128}, {90, 90, 255}};
    for (int x = 0; x < 3; ++x)
        std::copy(pixels[x], pixels[x] + 3, source.at(x, 0));
    Pixels target(9, 1, 3);
    QORMediaServer::ResampleBitmap({source.block(), target.block()});
    // Columns 1, 4 and 7 sit on a source centre: 0.888889 there and 0.055556 beside it, before
    // normalising (column 4: 0.055556, 0.888888, 0.055556).
    const int expected[9][3] = {{0, 209, 0},     {24, 189, 8},   {89, 142, 37},
                                {174, 79, 81},   {228, 34, 128}, {204, 38, 175},
                                {145, 64, 218},  {99, 86, 248},  {82, 93, 255}};
    for (int x = 0; x < 9; ++x)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(target.at(x, 0)[c], expected[x][c]) << "column " << x << " byte " << c;
}

TEST(ResampleBitmap, ChannelSumsAreRoundedAndHeld)
{
    const struct
    {
        double sum;
        int byte;
    } cases[] = {{255.6, 255}, {-0.2, 0}, {262.88, 255}, {254.5, 255}, {254.49, 254},
                 {0.49, 0},    {0.5, 1},  {-7.88, 0},   {127.5, 128}};
    for (const auto &c : cases)
        EXPECT_EQ(ResampleChannelByte(c.sum), c.byte) << c.sum;
}

namespace {

struct SourceLetGoCase
{
    const char *name;
    int sw, sh, dw, dh, bpp;
    double x, y, w, h; // the region; w 0: the whole source
};

// Every way the scaler may run: two passes either way round, one pass on either axis, a plain
// copy, each over the whole source and over a region, three and four bytes a pixel.
const SourceLetGoCase kSourceLetGoCases[] = {
    {"reduce both, horizontal first", 40, 30, 20, 15, 3, 0, 0, 0, 0},
    {"reduce height more, vertical first", 40, 30, 30, 10, 3, 0, 0, 0, 0},
    {"enlarge both", 7, 5, 16, 11, 4, 0, 0, 0, 0},
    {"height only", 12, 9, 12, 4, 3, 0, 0, 0, 0},
    {"width only", 12, 9, 5, 9, 4, 0, 0, 0, 0},
    {"same size", 9, 6, 9, 6, 3, 0, 0, 0, 0},
    {"region, both axes", 41, 31, 20, 15, 3, 0, 0, 40.5, 30.25},
    {"region, vertical first", 41, 31, 30, 10, 4, 0.5, 0, 40, 30.5},
    {"region, height only", 12, 10, 12, 5, 3, 0, 0, 12, 9.5},
    {"region, width only", 13, 9, 6, 9, 3, 0, 0, 12.5, 9},
};

} // namespace

// The import lets go of the decoded photo between the passes: once the scaler says the source is
// read, wiping it changes no pixel of the result, the destination has not been written yet, and
// every destination byte is written (a destination full of other bytes comes out the same).
TEST(ResampleRegion, TheSourceIsLetGoBeforeTheDestinationIsWritten)
{
    for (const SourceLetGoCase &c : kSourceLetGoCases) {
        SCOPED_TRACE(c.name);
        Pixels source(c.sw, c.sh, c.bpp);
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x)
                for (int k = 0; k < c.bpp; ++k)
                    source.at(x, y)[k] = uint8_t((x * 37 + y * 11 + k * 60 + (x ^ y) * 5) & 0xFF);
        const double w = c.w > 0 ? c.w : c.sw, h = c.h > 0 ? c.h : c.sh;

        Pixels expected(c.dw, c.dh, c.bpp);
        ASSERT_TRUE(ResampleRegion({source.block(), expected.block()}, c.x, c.y, w, h));
        if (c.w == 0) {
            Pixels whole(c.dw, c.dh, c.bpp);
            QORMediaServer::ResampleBitmap({source.block(), whole.block()});
            EXPECT_EQ(whole.bytes, expected.bytes);
        }

        Pixels target(c.dw, c.dh, c.bpp);
        std::fill(target.bytes.begin(), target.bytes.end(), uint8_t(0xA5));
        const std::vector<uint8_t> untouched = target.bytes;
        int calls = 0;
        bool destinationUntouched = false;
        const bool done = ResampleRegion({source.block(), target.block()}, c.x, c.y, w, h, [&] {
            ++calls;
            destinationUntouched = target.bytes == untouched;
            std::fill(source.bytes.begin(), source.bytes.end(), uint8_t(0xFF));
        });
        EXPECT_TRUE(done);
        EXPECT_EQ(calls, 1);
        const bool onePass = c.dw == c.sw || c.dh == c.sh;
        if (!onePass)
            EXPECT_TRUE(destinationUntouched);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
                for (int k = 0; k < c.bpp; ++k)
                    ASSERT_EQ(target.at(x, y)[k], expected.at(x, y)[k])
                        << "at " << x << ", " << y << " channel " << k;
    }
}

TEST(ResampleRegion, UnusableBlocksWriteNothingAndSaySo)
{
    Pixels source(8, 8, 3), target(4, 4, 3);
    std::fill(target.bytes.begin(), target.bytes.end(), uint8_t(7));
    const std::vector<uint8_t> before = target.bytes;
    ResampleBlock noRows = source.block();
    noRows.rows = nullptr;
    ResampleBlock twoBytes = target.block();
    twoBytes.bytesPerPixel = 2;
    bool called = false;
    EXPECT_FALSE(ResampleRegion({noRows, target.block()}, 0, 0, 8, 8, [&] { called = true; }));
    EXPECT_FALSE(ResampleRegion({source.block(), twoBytes}, 0, 0, 8, 8, [&] { called = true; }));
    EXPECT_FALSE(ResampleRegion({source.block(), target.block()}, 0, 0, 0, 8));
    EXPECT_FALSE(called);
    EXPECT_EQ(target.bytes, before);
}
