#pragma once
// Fitting a picture's size into a rectangle, and the system's small random numbers.

namespace zenolo {

// An inclusive rectangle: right and bottom are the last pixel inside it.
struct FitRect
{
    long left = 0;
    long top = 0;
    long right = 0;
    long bottom = 0;
};

struct FitSize
{
    long cx = 0;
    long cy = 0;
};

// Scales width x height down (never up) to fit the rectangle with its aspect ratio kept, then
// shrinks the rectangle in place to that size. Alignment bits (AlignmentTokens): 0x100 keeps the
// rectangle's width, else 0x800 keeps its right edge, 0x400 its left edge, otherwise it is centred;
// 1 keeps its height, else 8 keeps its bottom edge, 4 its top edge, otherwise it is centred.
// The fitted size is stored in out and returned.
FitSize &FitRectangle(FitSize &out, long width, long height, FitRect &rect, unsigned flags);

// A number in a..b from the system's own 15-bit generator (0..32767), which the formula
// a + r * (b - a + 1) / 32768 needs: the C library's RAND_MAX is far larger on this platform.
int RandomInRange(int a, int b);
// Seeds the generator (the program seeds it with the time at start-up).
void SeedRandom(unsigned seed);
// The next number of the generator, 0..32767.
int NextRandom15();

} // namespace zenolo
