// The import's scaler: one tap list per output column (or row), Mitchell weights when the pass
// enlarges, windowed-sinc weights when it reduces, the pass that reduces more first.

#include "framework/imaging/Resample.h"
#include "framework/net/QORMediaServer.h"
#include "platform/base/Slices.h"
#include "platform/imaging/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <type_traits>
#include <vector>

// The filters' sums are made of separate multiplies and adds: a fused multiply-add rounds once
// where they round twice, and the bytes would depend on the processor the build targets.
#pragma STDC FP_CONTRACT OFF

namespace zenolo {

double MitchellFilter(double x)
{
    const double a = std::fabs(x);
    if (a < 1.0)
        return (1.166667 * a - 2.0) * a * a + 0.888889;
    if (a < 2.0)
        return ((2.0 - 0.388889 * a) * a - 3.333333) * a + 1.777778;
    return 0.0;
}

double SincFilter(double x, double radius)
{
    if (x == 0.0)
        return 1.0;
    if (x <= -radius || x >= radius)
        return 0.0;
    const double px = std::numbers::pi * x;
    return 2.0 * std::sin(px) * std::sin(px / 2.0) / (px * px);
}

std::uint8_t BilinearSample(std::uint8_t topLeft, std::uint8_t topRight, std::uint8_t bottomLeft,
                            std::uint8_t bottomRight, float fx, float oneMinusFx, float fy,
                            float oneMinusFy)
{
    const float top = float(topLeft) * oneMinusFx + float(topRight) * fx;
    const float bottom = float(bottomLeft) * oneMinusFx + float(bottomRight) * fx;
    const float value = top * oneMinusFy + bottom * fy;
    return static_cast<std::uint8_t>(static_cast<int>(value) & 0xFF);
}

namespace {

struct Tap
{
    std::int32_t index;
    double weight;
};

// The tap lists of every output position of one pass, allocated once.
struct TapTable
{
    size_t room = 0; // entries per position: 2 x radius + 3
    std::vector<Tap> taps;
    std::vector<int> counts;

    const Tap *at(int n) const { return &taps[size_t(n) * room]; }
};

// offset: where the part of the source that is spread over the target starts (0: the whole).
TapTable MakeTaps(int sourceLength, int targetLength, double scale, double radius,
                  bool enlarging, double offset)
{
    TapTable table;
    table.room = size_t(std::max(0.0, 2.0 * radius)) + 3;
    table.taps.resize(table.room * size_t(targetLength));
    table.counts.assign(size_t(targetLength), 0);
    const double stretch = std::max(1.0 / scale, 1.0);
    for (int n = 0; n < targetLength; ++n) {
        const double centre = (n + 0.5) / scale + offset;
        int first = static_cast<int>(centre - radius + 0.5);
        int end = static_cast<int>(centre + radius + 0.5);
        first = std::max(first, 0);
        end = std::min(end, sourceLength);
        Tap *list = &table.taps[size_t(n) * table.room];
        int count = 0;
        double sum = 0.0;
        for (int l = first; l < end && size_t(count) < table.room; ++l) {
            const double d = (l + 0.5) - centre;
            const double weight =
                enlarging ? MitchellFilter(d * stretch) : SincFilter(d * scale, 3.0);
            list[count++] = {l, weight};
            sum += weight;
        }
        if (sum != 0.0)
            for (int i = 0; i < count; ++i)
                list[i].weight /= sum;
        table.counts[size_t(n)] = count;
    }
    return table;
}

// A filtered channel sum to a byte. Up-sampling overshoots past 255.5 (a Mitchell lobe over a
// hard edge reaches 263) are held at 255 rather than wrapping round to dark values.
inline std::uint8_t ToByte(double sum)
{
    if (sum < 0.0)
        return 0;
    const int value = static_cast<int>(sum + 0.5);
    return value > 255 ? 255 : static_cast<std::uint8_t>(value);
}

} // namespace

std::uint8_t ResampleChannelByte(double sum)
{
    return ToByte(sum);
}

namespace {

// Passes smaller than this many filter taps run on the calling thread: handing them out costs
// more than it saves.
constexpr int64_t kParallelTaps = 256 * 1024;

// Each output row (or column) is computed by exactly one slice, so the result is the same as a
// single-threaded run; the slices run on the process's one slice pool.
template<class Work> void RunSlices(int count, int64_t pixelsPerItem, const Work &work)
{
    zenolo::RunSlices(count, pixelsPerItem, kParallelTaps,
                      [&work](int first, int end) { work(first, end); });
}

bool Usable(const ResampleBlock &block)
{
    return block.rows && block.width > 0 && block.height > 0 &&
           (block.bytesPerPixel == 3 || block.bytesPerPixel == 4) &&
           block.stride >= block.width * block.bytesPerPixel;
}

// The passes' inner loops for one pixel layout, fixed at compile time: C channels summed, SB
// source and DB destination bytes per pixel. The taps are added per channel in list order, so
// the sums (and bytes) are those of a plain per-pixel loop; only the loop overhead goes.
// The channels of one pixel side by side: each tap is one multiply and one add over all of them.
// Lane by lane these are the scalar operations in the scalar order (no fused multiply-add,
// see the pragma above), so the sums are bit for bit those of a per-channel loop.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));

template<int C, int SB, int DB>
void HorizontalRows(const ResampleBlock &source, const ResampleBlock &destination,
                    const TapTable &table, int first, int end)
{
    // One source row as doubles, four lanes a pixel: each pixel is read by several taps and is
    // converted once.
    std::vector<Lanes> line(size_t(source.width));
    for (int y = first; y < end; ++y) {
        const std::uint8_t *in = source.rows + size_t(y) * size_t(source.stride);
        std::uint8_t *out = destination.rows + size_t(y) * size_t(destination.stride);
        for (int x = 0; x < source.width; ++x, in += SB)
            line[size_t(x)] = Lanes{double(in[0]), double(in[1]), double(in[2]),
                                    C == 4 ? double(in[SB == 4 ? 3 : 0]) : 0.0};
        for (int n = 0; n < destination.width; ++n) {
            const Tap *taps = table.at(n);
            const int count = table.counts[size_t(n)];
            Lanes sums = {0, 0, 0, 0};
            for (int i = 0; i < count; ++i)
                sums += taps[i].weight * line[size_t(taps[i].index)];
            std::uint8_t *q = out + size_t(n) * DB;
            q[0] = ToByte(sums[0]);
            q[1] = ToByte(sums[1]);
            q[2] = ToByte(sums[2]);
            if constexpr (DB == 4)
                q[3] = C == 4 ? ToByte(sums[3]) : 255;
        }
    }
}

template<int C, int SB, int DB>
void VerticalRows(const ResampleBlock &source, const ResampleBlock &destination,
                  const TapTable &table, int columns, int first, int end)
{
    // One row of sums; the taps are added in list order, as a per-pixel loop would.
    std::vector<double> sums(size_t(columns) * C);
    for (int n = first; n < end; ++n) {
        std::fill(sums.begin(), sums.end(), 0.0);
        const Tap *taps = table.at(n);
        const int count = table.counts[size_t(n)];
        for (int i = 0; i < count; ++i) {
            const std::uint8_t *in = source.rows + size_t(taps[i].index) * size_t(source.stride);
            const double w = taps[i].weight;
            double *s = sums.data();
            if constexpr (SB == C) {
                // One run of bytes: the compiler adds several at a time.
                for (size_t j = 0, bytes = size_t(columns) * C; j < bytes; ++j)
                    s[j] += w * in[j];
            } else {
                for (int x = 0; x < columns; ++x, in += SB, s += C)
                    for (int c = 0; c < C; ++c)
                        s[c] += w * in[c];
            }
        }
        std::uint8_t *out = destination.rows + size_t(n) * size_t(destination.stride);
        const double *s = sums.data();
        for (int x = 0; x < columns; ++x, s += C) {
            std::uint8_t *q = out + size_t(x) * DB;
            q[0] = ToByte(s[0]);
            q[1] = ToByte(s[1]);
            q[2] = ToByte(s[2]);
            if constexpr (DB == 4)
                q[3] = C == 4 ? ToByte(s[3]) : 255;
        }
    }
}

// Calls work with the layout's template arguments (3 or 4 bytes per pixel on each side).
template<class Work> void ForLayout(int sbpp, int dbpp, const Work &work)
{
    if (sbpp == 3 && dbpp == 3)
        work(std::integral_constant<int, 3>{}, std::integral_constant<int, 3>{},
             std::integral_constant<int, 3>{});
    else if (sbpp == 3)
        work(std::integral_constant<int, 3>{}, std::integral_constant<int, 3>{},
             std::integral_constant<int, 4>{});
    else if (dbpp == 3)
        work(std::integral_constant<int, 3>{}, std::integral_constant<int, 4>{},
             std::integral_constant<int, 3>{});
    else
        work(std::integral_constant<int, 4>{}, std::integral_constant<int, 4>{},
             std::integral_constant<int, 4>{});
}

void PassHorizontal(const ResampleBlock &source, const ResampleBlock &destination, double scale,
                    double radius, double offset = 0, int enlarging = -1)
{
    if (!Usable(source) || !Usable(destination))
        return;
    const TapTable table =
        MakeTaps(source.width, destination.width, scale, radius,
                 enlarging < 0 ? destination.width >= source.width : enlarging != 0, offset);
    const int rows = std::min(destination.height, source.height);
    ForLayout(source.bytesPerPixel, destination.bytesPerPixel, [&](auto c, auto sb, auto db) {
        RunSlices(rows, int64_t(destination.width) * int64_t(table.room), [&](int first, int end) {
            HorizontalRows<c.value, sb.value, db.value>(source, destination, table, first, end);
        });
    });
}

void PassVertical(const ResampleBlock &source, const ResampleBlock &destination, double scale,
                  double radius, double offset = 0, int enlarging = -1)
{
    if (!Usable(source) || !Usable(destination))
        return;
    const TapTable table =
        MakeTaps(source.height, destination.height, scale, radius,
                 enlarging < 0 ? destination.height >= source.height : enlarging != 0, offset);
    const int columns = std::min(destination.width, source.width);
    ForLayout(source.bytesPerPixel, destination.bytesPerPixel, [&](auto c, auto sb, auto db) {
        RunSlices(destination.height, int64_t(columns) * int64_t(table.room),
                  [&](int first, int end) {
                      VerticalRows<c.value, sb.value, db.value>(source, destination, table, columns,
                                                                first, end);
                  });
    });
}

double Reach(double scale)
{
    return std::max(1.0 / scale, 1.0) * (scale > 1.0 ? 2.0 : 3.0);
}

} // namespace

void QORMediaServer::ResampleHorizontal(const ResampleBlock &source,
                                        const ResampleBlock &destination, float scale, float radius)
{
    PassHorizontal(source, destination, scale, radius);
}

void QORMediaServer::ResampleVertical(const ResampleBlock &source, const ResampleBlock &destination,
                                      float scale, float radius)
{
    PassVertical(source, destination, scale, radius);
}

namespace {

// Two passes through a middle picture; the one that reduces more runs first so the second works
// on fewer pixels. The middle picture is written whole by the first pass, so it is not cleared.
// sourceRead is told as soon as the first pass has read the source for the last time, before the
// second pass writes the first byte of the destination.
bool TwoPasses(const ResampleBlock &source, const ResampleBlock &destination, double scaleX,
               double scaleY, double radius, double x, double y, int enlargingX, int enlargingY,
               const std::function<void()> &sourceRead)
{
    ResampleBlock middle;
    middle.bytesPerPixel = destination.bytesPerPixel == 4 ? 4 : 3;
    const bool verticalFirst = scaleX > scaleY;
    middle.width = verticalFirst ? source.width : destination.width;
    middle.height = verticalFirst ? destination.height : source.height;
    middle.stride = (middle.width * middle.bytesPerPixel + 3) & ~3;
    std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow)
                                               std::uint8_t[size_t(middle.stride) *
                                                            size_t(middle.height)]);
    if (!pixels)
        return false;
    middle.rows = pixels.get();
    if (verticalFirst)
        PassVertical(source, middle, scaleY, radius, y, enlargingY);
    else
        PassHorizontal(source, middle, scaleX, radius, x, enlargingX);
    if (sourceRead)
        sourceRead();
    if (verticalFirst)
        PassHorizontal(middle, destination, scaleX, radius, x, enlargingX);
    else
        PassVertical(middle, destination, scaleY, radius, y, enlargingY);
    return true;
}

// The whole source over the whole destination.
bool ResampleWhole(const ResampleRequest &request, const std::function<void()> &sourceRead)
{
    const ResampleBlock &source = request.source;
    const ResampleBlock &destination = request.destination;
    if (!Usable(source) || !Usable(destination))
        return false;

    if (source.width == destination.width && source.height == destination.height) {
        for (int y = 0; y < source.height; ++y) {
            const std::uint8_t *in = source.rows + size_t(y) * size_t(source.stride);
            std::uint8_t *out = destination.rows + size_t(y) * size_t(destination.stride);
            if (source.bytesPerPixel == destination.bytesPerPixel) {
                std::memcpy(out, in, size_t(source.width) * source.bytesPerPixel);
                continue;
            }
            for (int x = 0; x < source.width; ++x) {
                const std::uint8_t *p = in + size_t(x) * source.bytesPerPixel;
                std::uint8_t *q = out + size_t(x) * destination.bytesPerPixel;
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                if (destination.bytesPerPixel == 4)
                    q[3] = 255;
            }
        }
        if (sourceRead)
            sourceRead();
        return true;
    }

    const double scaleX = double(destination.width) / double(source.width);
    const double scaleY = double(destination.height) / double(source.height);
    const double radius = std::max(Reach(scaleX), Reach(scaleY));

    if (scaleX == 1.0 || scaleY == 1.0) {
        if (scaleX == 1.0)
            PassVertical(source, destination, scaleY, radius);
        else
            PassHorizontal(source, destination, scaleX, radius);
        if (sourceRead)
            sourceRead();
        return true;
    }
    // Each pass enlarges where its destination side is at least its source side.
    return TwoPasses(source, destination, scaleX, scaleY, radius, 0, 0,
                     destination.width >= source.width, destination.height >= source.height,
                     sourceRead);
}

} // namespace

void QORMediaServer::ResampleBitmap(const ResampleRequest &request)
{
    ResampleWhole(request, {});
}

bool ResampleRegion(const ResampleRequest &request, double x, double y, double width,
                    double height, const std::function<void()> &sourceRead)
{
    const ResampleBlock &source = request.source;
    const ResampleBlock &destination = request.destination;
    if (!Usable(source) || !Usable(destination) || !(width > 0) || !(height > 0))
        return false;
    if (x == 0 && y == 0 && width == source.width && height == source.height)
        return ResampleWhole(request, sourceRead);
    const double scaleX = double(destination.width) / width;
    const double scaleY = double(destination.height) / height;
    const double radius = std::max(Reach(scaleX), Reach(scaleY));
    const int enlargingX = scaleX >= 1.0, enlargingY = scaleY >= 1.0;
    // An axis the region leaves whole and unscaled needs no pass.
    const bool onlyVertical = scaleX == 1.0 && x == 0 && destination.width == source.width;
    const bool onlyHorizontal = scaleY == 1.0 && y == 0 && destination.height == source.height;
    if (onlyVertical || onlyHorizontal) {
        if (onlyVertical)
            PassVertical(source, destination, scaleY, radius, y, enlargingY);
        else
            PassHorizontal(source, destination, scaleX, radius, x, enlargingX);
        if (sourceRead)
            sourceRead();
        return true;
    }
    return TwoPasses(source, destination, scaleX, scaleY, radius, x, y, enlargingX, enlargingY,
                     sourceRead);
}

bool QORMediaServer::ResamplePalettedBitmap(const Image *source, Image *target)
{
    if (!source || !target || source->format() != PixelFormat::Indexed8 ||
        target->format() != PixelFormat::Bgra32)
        return false;
    const int sw = source->width();
    const int sh = source->height();
    const int tw = target->width();
    const int th = target->height();
    const float xRatio = float(sw) / float(tw);
    const float yRatio = float(sh) / float(th);
    for (int i = 0; i < th; ++i) {
        const float sy = float(i) * yRatio;
        const int y0 = std::min(static_cast<int>(sy), sh - 1);
        const int y1 = y0 + 1 >= sh ? y0 : y0 + 1;
        const float fy = sy - float(y0);
        const std::uint8_t *row0 = source->scanLine(y0);
        const std::uint8_t *row1 = source->scanLine(y1);
        std::uint8_t *out = target->scanLine(i);
        for (int j = 0; j < tw; ++j) {
            const float sx = float(j) * xRatio;
            const int x0 = std::min(static_cast<int>(sx), sw - 1);
            const int x1 = x0 + 1 >= sw ? x0 : x0 + 1;
            const float fx = sx - float(x0);
            // Indices beyond a short palette read as 0.
            const std::uint32_t tl = source->paletteColor(row0[x0]);
            const std::uint32_t tr = source->paletteColor(row0[x1]);
            const std::uint32_t bl = source->paletteColor(row1[x0]);
            const std::uint32_t br = source->paletteColor(row1[x1]);
            for (int c = 0; c < 4; ++c) {
                const int shift = 8 * c;
                out[4 * j + c] = BilinearSample(
                    std::uint8_t(tl >> shift), std::uint8_t(tr >> shift), std::uint8_t(bl >> shift),
                    std::uint8_t(br >> shift), fx, 1.0f - fx, fy, 1.0f - fy);
            }
        }
    }
    return true;
}

} // namespace zenolo
