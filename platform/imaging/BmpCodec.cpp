// Windows bitmap files, read and written by hand (the format is a header and raw rows).
// Read: 1, 4, 8 bits with a palette (uncompressed), 16, 24 and 32 bits (plain or bit fields).

#include "platform/imaging/ImageCodec_p.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace zenolo::imaging {

namespace {

// Little-endian reads, as every bitmap header field is stored.
uint32_t Read16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t Read32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Little-endian writers for the header fields EncodeBmp emits.
void Put16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t> &out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Extracts a channel under a bit mask and widens it to 8 bits.
uint8_t Channel(uint32_t value, uint32_t mask)
{
    if (!mask)
        return 0;
    // The shift moves the field down to bit 0, and the rounded division scales its maximum to 255:
    // with mask 0x7C00 (5 bits), a field of 16 gives (16 * 255 + 15) / 31 = 132, and 31 gives 255.
    const int shift = std::countr_zero(mask);
    const int bits = std::popcount(mask);
    const uint32_t v = (value & mask) >> shift;
    const uint32_t max = (bits >= 32) ? 0xFFFFFFFFu : (1u << bits) - 1;
    return uint8_t((uint64_t(v) * 255 + max / 2) / max);
}

// Multiplying pixels per metre by this gives dots per inch; dividing converts back.
constexpr double kMetresPerInch = 0.0254;

} // namespace

// Reads the header, checks depth, compression and size, then converts each row into an Indexed8,
// Bgr24 or Bgra32 image, filling a palette for the indexed depths.
std::unique_ptr<Image> DecodeBmp(const uint8_t *data, size_t size, std::string &error)
{
    // 26 bytes cover the 14-byte file header and the smallest (12-byte) info header, so the
    // 12-byte branch reads only within the buffer.
    if (size < 26) {
        error = "the bitmap file is truncated";
        return nullptr;
    }
    const uint32_t pixelOffset = Read32(data + 10);
    const uint32_t headerSize = Read32(data + 14);
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0, colourCount = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    int32_t ppmX = 0, ppmY = 0;
    size_t paletteEntry = 4;
    // The 12-byte core header has 16-bit sides and 3-byte palette entries, and no compression or
    // resolution fields.
    if (headerSize == 12) {
        width = Read16(data + 18);
        height = int16_t(Read16(data + 20));
        bits = Read16(data + 24);
        paletteEntry = 3;
    } else if (headerSize >= 40 && size >= 14 + size_t(headerSize)) {
        width = int32_t(Read32(data + 18));
        height = int32_t(Read32(data + 22));
        bits = Read16(data + 28);
        compression = Read32(data + 30);
        ppmX = int32_t(Read32(data + 38));
        ppmY = int32_t(Read32(data + 42));
        colourCount = Read32(data + 46);
        if (headerSize >= 52) {
            masks[0] = Read32(data + 54);
            masks[1] = Read32(data + 58);
            masks[2] = Read32(data + 62);
        }
        if (headerSize >= 56)
            masks[3] = Read32(data + 66);
        // With a plain 40-byte header, bit-field masks follow the header as three more 32-bit
        // words, if the file holds them.
        if (compression == 3 && headerSize == 40 && size >= 14 + 40 + 12) {
            masks[0] = Read32(data + 54);
            masks[1] = Read32(data + 58);
            masks[2] = Read32(data + 62);
        }
    } else {
        error = "unsupported bitmap header";
        return nullptr;
    }
    // A negative height marks rows stored top first; the sign is then dropped.
    const bool topDown = height < 0;
    if (topDown)
        height = -height;
    if (!SizeAcceptable(width, height, error))
        return nullptr;
    // Only uncompressed data, or bit fields at 16 or 32 bits, is accepted.
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) {
        error = "compressed bitmaps are not supported";
        return nullptr;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        error = "unsupported bitmap depth " + std::to_string(bits);
        return nullptr;
    }
    // Rows are padded to whole 32-bit words: 3 pixels at 24 bits use 9 bytes and take 12.
    const uint64_t rowBytes = ((uint64_t(width) * bits + 31) / 32) * 4;
    // Checks in 64 bits that the pixel offset lies in the file and that all rows fit after it.
    if (pixelOffset > size || rowBytes * uint64_t(height) > size - pixelOffset) {
        error = "the bitmap file is truncated";
        return nullptr;
    }
    // Depths up to 8 become indexed, 32 keeps four channels, and 16 and 24 both become three-byte
    // BGR.
    PixelFormat format = bits <= 8    ? PixelFormat::Indexed8
                         : bits == 32 ? PixelFormat::Bgra32
                                      : PixelFormat::Bgr24;
    auto image = Image::Create(int(width), int(height), format);
    if (!image) {
        error = "out of memory";
        return nullptr;
    }
    if (bits <= 8) {
        const size_t maxEntries = size_t(1) << bits;
        // A colour count of 0 means the full 2^bits entries; a larger count is capped there.
        size_t entries = colourCount ? std::min<size_t>(colourCount, maxEntries) : maxEntries;
        const size_t paletteStart = 14 + headerSize;
        // Entries are further limited to what fits between the end of the header and the pixel
        // data.
        if (paletteStart > pixelOffset)
            entries = 0;
        else
            entries = std::min(entries, (pixelOffset - paletteStart) / paletteEntry);
        std::vector<uint32_t> palette(entries);
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t *p = data + paletteStart + i * paletteEntry;
            // Entries are stored blue, green, red; they become opaque 0xAARRGGBB values.
            palette[i] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        image->setPalette(std::move(palette));
    }
    // Uncompressed 16-bit pixels are 5-5-5 with the top bit unused.
    if (bits == 16 && compression == 0) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }
    // Uncompressed 32-bit pixels are B, G, R, A bytes in memory, so the alpha mask is the top
    // byte.
    if (bits == 32 && compression == 0) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
        masks[3] = 0xFF000000;
    }
    bool anyAlpha = false;
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last image row first, so output row y reads file row height -
        // 1 - y.
        const uint8_t *src = data + pixelOffset + rowBytes * uint64_t(topDown ? y : height - 1 - y);
        uint8_t *dst = image->scanLine(int(y));
        for (int64_t x = 0; x < width; ++x) {
            switch (bits) {
            case 1:
                // The most significant bit is the leftmost pixel; at 4 bits the high nibble comes
                // first.
                dst[x] = (src[x / 8] >> (7 - x % 8)) & 1;
                break;
            case 4:
                dst[x] = (src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
                break;
            case 8:
                dst[x] = src[x];
                break;
            case 24:
                std::memcpy(dst + 3 * x, src + 3 * x, 3);
                break;
            case 16: {
                const uint32_t v = Read16(src + 2 * x);
                // Output bytes go blue, green, red, matching the 24-bit layout copied unchanged
                // above.
                dst[3 * x] = Channel(v, masks[2]);
                dst[3 * x + 1] = Channel(v, masks[1]);
                dst[3 * x + 2] = Channel(v, masks[0]);
                break;
            }
            case 32: {
                const uint32_t v = Read32(src + 4 * x);
                dst[4 * x] = Channel(v, masks[2]);
                dst[4 * x + 1] = Channel(v, masks[1]);
                dst[4 * x + 2] = Channel(v, masks[0]);
                dst[4 * x + 3] = Channel(v, masks[3]);
                // Records whether any pixel has a non-zero alpha, which decides the pass that
                // follows the loop.
                anyAlpha = anyAlpha || dst[4 * x + 3] != 0;
                break;
            }
            }
        }
    }
    // Most 32-bit bitmaps leave the fourth byte 0: then it is padding, not transparency.
    if (bits == 32 && !anyAlpha) {
        for (int y = 0; y < image->height(); ++y) {
            uint8_t *row = image->scanLine(y);
            for (int x = 0; x < image->width(); ++x)
                row[4 * x + 3] = 255;
        }
    }
    // Resolution is set only when both pixel-per-metre fields are positive.
    if (ppmX > 0 && ppmY > 0)
        image->setResolution(ppmX * kMetresPerInch, ppmY * kMetresPerInch);
    return image;
}

// Writes a 40-byte info header, a 256-entry palette for Indexed8, then the rows bottom-up, each
// padded to a multiple of four bytes.
ImageStatus EncodeBmp(const Image &image, std::vector<uint8_t> &out, std::string &error)
{
    const int width = image.width();
    const int height = image.height();
    const int bits = BitsPerPixel(image.format());
    const uint32_t rowBytes = ((uint32_t(width) * bits + 31) / 32) * 4;
    const uint32_t paletteBytes = image.format() == PixelFormat::Indexed8 ? 256 * 4 : 0;
    // The size is computed in 64 bits because the file-size field holds only 32; anything larger
    // is refused.
    const uint64_t fileSize = 14 + 40 + uint64_t(paletteBytes) + uint64_t(rowBytes) * height;
    if (fileSize > 0xFFFFFFFFull) {
        error = "the picture is too large for a bitmap file";
        return ImageStatus::InvalidParameter;
    }
    out.reserve(size_t(fileSize));
    out.push_back('B');
    out.push_back('M');
    Put32(out, uint32_t(fileSize));
    Put32(out, 0);
    // Pixel data starts right after both headers and the palette.
    Put32(out, 14 + 40 + paletteBytes);
    Put32(out, 40);
    Put32(out, uint32_t(width));
    // A positive height tells readers the rows run bottom-up, which the row loop below follows.
    Put32(out, uint32_t(height)); // bottom-up rows
    Put16(out, 1);
    Put16(out, uint32_t(bits));
    Put32(out, 0); // no compression
    Put32(out, rowBytes * uint32_t(height));
    // Dots per inch are converted back to pixels per metre and rounded.
    Put32(out, uint32_t(std::lround(image.dpiX() / kMetresPerInch)));
    Put32(out, uint32_t(std::lround(image.dpiY() / kMetresPerInch)));
    Put32(out, paletteBytes ? 256 : 0);
    Put32(out, 0);
    // Each palette colour is written low byte first (blue, green, red) with a zero fourth byte.
    for (unsigned i = 0; i < paletteBytes / 4; ++i) {
        const uint32_t c = image.paletteColor(i);
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c >> 16));
        out.push_back(0);
    }
    // Only width times bytes per pixel come from the image; the rest of each padded row is zeros.
    const size_t used = size_t(width) * (bits / 8);
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t *row = image.scanLine(y);
        out.insert(out.end(), row, row + used);
        out.insert(out.end(), rowBytes - used, 0);
    }
    return ImageStatus::Ok;
}

} // namespace zenolo::imaging
