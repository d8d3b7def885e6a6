#include "framework/imaging/FitRectangle.h"

#include <mutex>

namespace zenolo {

FitSize &FitRectangle(FitSize &out, long width, long height, FitRect &rect, unsigned flags)
{
    const long rectWidth = rect.right - rect.left + 1;
    const long rectHeight = rect.bottom - rect.top + 1;
    long w = width;
    long h = height;
    if (width > 0 && height > 0 && (rectWidth < width || rectHeight < height)) {
        // Scaled by the smaller ratio, in exact integer arithmetic so that the side the ratio
        // comes from fits exactly and the other is cut toward zero.
        if (static_cast<long long>(rectWidth) * height <=
            static_cast<long long>(rectHeight) * width) {
            w = rectWidth;
            h = static_cast<long>(static_cast<long long>(height) * rectWidth / width);
        } else {
            h = rectHeight;
            w = static_cast<long>(static_cast<long long>(width) * rectHeight / height);
        }
    }

    if (!(flags & 0x100)) {
        if (flags & 0x800)
            rect.left = rect.right - w + 1;
        else if (!(flags & 0x400))
            rect.left += (rect.right - w - rect.left) / 2;
        rect.right = rect.left + w - 1;
    }
    if (!(flags & 1)) {
        if (flags & 8)
            rect.top = rect.bottom - h + 1;
        else if (!(flags & 4))
            rect.top += (rect.bottom - h - rect.top) / 2;
        rect.bottom = rect.top + h - 1;
    }
    out.cx = w;
    out.cy = h;
    return out;
}

namespace {
std::mutex g_randomLock;
unsigned g_randomState = 1;
} // namespace

void SeedRandom(unsigned seed)
{
    std::scoped_lock guard(g_randomLock);
    g_randomState = seed;
}

int NextRandom15()
{
    // The classic linear congruential step whose upper bits give 15 random bits.
    std::scoped_lock guard(g_randomLock);
    g_randomState = g_randomState * 214013u + 2531011u;
    return static_cast<int>((g_randomState >> 16) & 0x7FFF);
}

int RandomInRange(int a, int b)
{
    const long long r = NextRandom15();
    return static_cast<int>(a + r * (static_cast<long long>(b) - a + 1) / 32768);
}

} // namespace zenolo
