#include "framework/imaging/FitRectangle.h"

#include <gtest/gtest.h>

using namespace zenolo;

namespace {

struct FitCase
{
    long width, height; // the picture
    FitRect rect;       // inclusive
    unsigned flags;
    FitSize expectedSize;
    FitRect expectedRect;
};

TEST(FitRectangleTest, Table)
{
    const FitCase cases[] = {
        // Larger than the rectangle: scaled down by the smaller ratio, filling it.
        {200, 100, {0, 0, 99, 49}, 0, {100, 50}, {0, 0, 99, 49}},
        // Never scaled up; centred in both directions.
        {50, 20, {0, 0, 99, 99}, 0, {50, 20}, {24, 39, 73, 58}},
        // Right and bottom edges kept.
        {50, 20, {0, 0, 99, 99}, 0x800 | 8, {50, 20}, {50, 80, 99, 99}},
        // Left and top edges kept.
        {50, 20, {10, 10, 109, 109}, 0x400 | 4, {50, 20}, {10, 10, 59, 29}},
        // Width and height of the rectangle kept; only the size is computed.
        {50, 20, {0, 0, 99, 99}, 0x100 | 1, {50, 20}, {0, 0, 99, 99}},
        // A side that does not divide evenly is cut toward zero: 300x100 into 100x50 -> 100x33.
        {300, 100, {0, 0, 99, 49}, 0x400 | 4, {100, 33}, {0, 0, 99, 32}},
        // The height limits: 640x480 into 400x200 -> 266x200, centred horizontally.
        {640, 480, {0, 0, 399, 199}, 0, {266, 200}, {66, 0, 331, 199}},
    };
    for (const FitCase &c : cases) {
        FitRect rect = c.rect;
        FitSize size;
        FitRectangle(size, c.width, c.height, rect, c.flags);
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " flags " << c.flags);
        EXPECT_EQ(size.cx, c.expectedSize.cx);
        EXPECT_EQ(size.cy, c.expectedSize.cy);
        EXPECT_EQ(rect.left, c.expectedRect.left);
        EXPECT_EQ(rect.top, c.expectedRect.top);
        EXPECT_EQ(rect.right, c.expectedRect.right);
        EXPECT_EQ(rect.bottom, c.expectedRect.bottom);
    }
}

TEST(RandomInRangeTest, StaysInsideAndReachesBothEnds)
{
    SeedRandom(12345);
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 20000; ++i) {
        const int r = RandomInRange(0, 9);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 9); // never 10
        sawLow |= r == 0;
        sawHigh |= r == 9;
    }
    EXPECT_TRUE(sawLow);
    EXPECT_TRUE(sawHigh);
    for (int i = 0; i < 1000; ++i) {
        const int r = NextRandom15();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
}

} // namespace
