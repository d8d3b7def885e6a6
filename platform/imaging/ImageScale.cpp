#include "platform/imaging/ImageScale.h"

#include <algorithm>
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

std::vector<Span> MakeSpans(int sourceSize, int targetSize)
{
    std::vector<Span> spans(static_cast<size_t>(targetSize));
    for (int t = 0; t < targetSize; ++t) {
        // Fixed point with 8 fractional bits: begin and end of the covered source area.
        const int64_t begin = int64_t(t) * sourceSize * 256 / targetSize;
        int64_t end = int64_t(t + 1) * sourceSize * 256 / targetSize;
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

} // namespace

std::unique_ptr<Image> ScaleImageToBgra(const Image &source, int width, int height)
{
    auto target = Image::Create(width, height, PixelFormat::Bgra32);
    if (!target)
        return nullptr;
    target->setResolution(source.dpiX(), source.dpiY());
    const std::vector<Span> columns = MakeSpans(source.width(), width);
    const std::vector<Span> rows = MakeSpans(source.height(), height);
    // Sums of one target row: alpha-weighted blue, green, red, then alpha and weight.
    std::vector<uint64_t> sums(size_t(width) * 5);
    for (int ty = 0; ty < height; ++ty) {
        std::fill(sums.begin(), sums.end(), 0);
        const Span &rowSpan = rows[size_t(ty)];
        for (int sy = rowSpan.first; sy <= rowSpan.last; ++sy) {
            const uint64_t wy = rowSpan.weights[size_t(sy - rowSpan.first)];
            for (int tx = 0; tx < width; ++tx) {
                const Span &colSpan = columns[size_t(tx)];
                uint64_t *s = &sums[size_t(tx) * 5];
                for (int sx = colSpan.first; sx <= colSpan.last; ++sx) {
                    const uint64_t w = wy * colSpan.weights[size_t(sx - colSpan.first)];
                    const uint32_t c = source.pixel(sx, sy);
                    const uint64_t a = c >> 24;
                    s[0] += w * a * (c & 0xFF);
                    s[1] += w * a * ((c >> 8) & 0xFF);
                    s[2] += w * a * ((c >> 16) & 0xFF);
                    s[3] += w * a;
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
