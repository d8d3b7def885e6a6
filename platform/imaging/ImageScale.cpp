#include "platform/imaging/ImageScale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zenolo {

namespace {

// For one axis: the source span [start, end) in 1/256 pixel units each target pixel covers.
struct Span
{
    int first;                     // first source pixel touched
    int last;                      // last source pixel touched
    std::vector<uint32_t> weights; // per touched pixel, in 1/256ths of a source pixel
};

// The source area [start, start + extent) of sourceSize pixels spread over targetSize pixels.
std::vector<Span> MakeSpans(double start, double extent, int sourceSize, int targetSize)
{
    std::vector<Span> spans(static_cast<size_t>(targetSize));
    // Fixed point with 8 fractional bits.
    const int64_t from = std::clamp<int64_t>(std::llround(start * 256), 0, int64_t(sourceSize) * 256);
    const int64_t length =
        std::clamp<int64_t>(std::llround(extent * 256), 1, int64_t(sourceSize) * 256 - from);
    for (int t = 0; t < targetSize; ++t) {
        // Begin and end of the covered source area.
        const int64_t begin = from + int64_t(t) * length / targetSize;
        int64_t end = from + int64_t(t + 1) * length / targetSize;
        if (end <= begin)
            end = begin + 1;
        Span &span = spans[size_t(t)];
        span.first = int(begin >> 8);
        span.last = int((end - 1) >> 8);
        for (int s = span.first; s <= span.last; ++s) {
            const int64_t lo = std::max<int64_t>(begin, int64_t(s) << 8);
            const int64_t hi = std::min<int64_t>(end, int64_t(s + 1) << 8);
            span.weights.push_back(uint32_t(hi - lo));
        }
    }
    return spans;
}

// One source row as 0xAARRGGBB words, read straight from the row's bytes.
void RowToArgb(const Image &source, int y, std::vector<uint32_t> &out)
{
    const uint8_t *p = source.scanLine(y);
    const int w = source.width();
    switch (source.format()) {
    case PixelFormat::Indexed8:
        for (int x = 0; x < w; ++x)
            out[size_t(x)] = source.paletteColor(p[x]);
        break;
    case PixelFormat::Bgr24:
        for (int x = 0; x < w; ++x, p += 3)
            out[size_t(x)] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        break;
    case PixelFormat::Bgra32:
        for (int x = 0; x < w; ++x, p += 4)
            out[size_t(x)] =
                uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        break;
    }
}

} // namespace

std::unique_ptr<Image> ScaleImageToBgra(const Image &source, int width, int height)
{
    return ScaleRegionToBgra(source, 0, 0, source.width(), source.height(), width, height);
}

std::unique_ptr<Image> ScaleRegionToBgra(const Image &source, double x, double y,
                                         double regionWidth, double regionHeight, int width,
                                         int height)
{
    auto target = Image::Create(width, height, PixelFormat::Bgra32);
    if (!target)
        return nullptr;
    target->setResolution(source.dpiX(), source.dpiY());
    const std::vector<Span> columns = MakeSpans(x, regionWidth, source.width(), width);
    const std::vector<Span> rows = MakeSpans(y, regionHeight, source.height(), height);
    // Sums of one target row: alpha-weighted blue, green, red, then alpha and weight.
    std::vector<uint64_t> sums(size_t(width) * 5);
    // Each source row is read once into words; a thumbnail of a 12-megapixel photo touches
    // every source pixel, so the per-pixel lookups of Image::pixel would dominate.
    std::vector<uint32_t> line(size_t(source.width()));
    for (int ty = 0; ty < height; ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        const Span &rowSpan = rows[size_t(ty)];
        for (int sy = rowSpan.first; sy <= rowSpan.last; ++sy) {
            const uint64_t wy = rowSpan.weights[size_t(sy - rowSpan.first)];
            RowToArgb(source, sy, line);
            for (int tx = 0; tx < width; ++tx) {
                const Span &colSpan = columns[size_t(tx)];
                uint64_t *s = &sums[size_t(tx) * 5];
                const uint32_t *weights = colSpan.weights.data();
                for (int sx = colSpan.first; sx <= colSpan.last; ++sx) {
                    const uint64_t w = wy * weights[sx - colSpan.first];
                    const uint32_t c = line[size_t(sx)];
                    const uint64_t wa = w * (c >> 24);
                    s[0] += wa * (c & 0xFF);
                    s[1] += wa * ((c >> 8) & 0xFF);
                    s[2] += wa * ((c >> 16) & 0xFF);
                    s[3] += wa;
                    s[4] += w;
                }
            }
        }
        uint8_t *out = target->scanLine(ty);
        for (int tx = 0; tx < width; ++tx) {
            const uint64_t *s = &sums[size_t(tx) * 5];
            if (s[3]) {
                out[4 * tx] = uint8_t((s[0] + s[3] / 2) / s[3]);
                out[4 * tx + 1] = uint8_t((s[1] + s[3] / 2) / s[3]);
                out[4 * tx + 2] = uint8_t((s[2] + s[3] / 2) / s[3]);
            }
            out[4 * tx + 3] = uint8_t(s[4] ? (s[3] + s[4] / 2) / s[4] : 0);
        }
    }
    return target;
}

} // namespace zenolo
