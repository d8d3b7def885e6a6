/*
 * Backs each picture with one byte vector of rows padded to four bytes. Create and CreateToFill
 * share Make, which checks the sides, works out the stride and allocates, cleared or not.
 * Allocation failure gives nullptr rather than an exception. pixel and setPixel convert between
 * the blue-green-red(-alpha) bytes in memory and 0xAARRGGBB words.
 */
#include "platform/imaging/Image.h"

#include <cstring>
#include <new>

namespace zenolo {

int BytesPerPixel(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Indexed8:
        return 1;
    case PixelFormat::Bgr24:
        return 3;
    case PixelFormat::Bgra32:
        return 4;
    }
    // Reached only for a value outside the enum's three formats.
    return 4;
}

int BitsPerPixel(PixelFormat format)
{
    return BytesPerPixel(format) * 8;
}

Image::Image(int width, int height, PixelFormat format, int stride)
    : m_width(width)
    , m_height(height)
    , m_format(format)
    , m_stride(stride)
{}

std::unique_ptr<Image> Image::Create(int width, int height, PixelFormat format)
{
    return Make(width, height, format, true);
}

std::unique_ptr<Image> Image::CreateToFill(int width, int height, PixelFormat format)
{
    return Make(width, height, format, false);
}

std::unique_ptr<Image> Image::Make(int width, int height, PixelFormat format, bool clear)
{
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    const int64_t rowBytes = int64_t(width) * BytesPerPixel(format);
    // The stride is rounded up to a multiple of 4. Example: width 5 in Bgr24 gives 15 row bytes
    // and a stride of 16.
    const int64_t stride = (rowBytes + 3) & ~int64_t(3);
    if (stride > INT32_MAX)
        return nullptr;
    std::unique_ptr<Image> image(new (std::nothrow) Image(width, height, format, int(stride)));
    if (!image)
        return nullptr;
    try {
        if (clear) {
            // assign writes every byte as 0. resize with the uncleared allocator leaves the bytes
            // as they were, so only the padding after each row's pixels is zeroed.
            image->m_pixels.assign(size_t(stride) * size_t(height), 0);
        } else {
            image->m_pixels.resize(size_t(stride) * size_t(height));
            if (stride > rowBytes)
                for (int y = 0; y < height; ++y)
                    std::memset(image->scanLine(y) + rowBytes, 0, size_t(stride - rowBytes));
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    } catch (const std::length_error &) {
        return nullptr;
    }
    return image;
}

void Image::setPalette(std::vector<uint32_t> palette)
{
    // Cut to 256 entries, because an Indexed8 pixel can only address that many.
    if (palette.size() > 256)
        palette.resize(256);
    m_palette = std::move(palette);
}

void Image::setResolution(double dpiX, double dpiY)
{
    // A value of 0 or below leaves that axis's resolution unchanged.
    if (dpiX > 0)
        m_dpiX = dpiX;
    if (dpiY > 0)
        m_dpiY = dpiY;
}

uint32_t Image::pixel(int x, int y) const
{
    // Coordinates outside the picture read as 0 (black, transparent).
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    const uint8_t *p = scanLine(y) + size_t(x) * bytesPerPixel();
    switch (m_format) {
    case PixelFormat::Indexed8:
        return paletteColor(p[0]);
    case PixelFormat::Bgr24:
        return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case PixelFormat::Bgra32:
        return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    return 0;
}

void Image::setPixel(int x, int y, uint32_t argb)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || m_format == PixelFormat::Indexed8)
        return;
    uint8_t *p = scanLine(y) + size_t(x) * bytesPerPixel();
    // Example: argb 0x80112233 stores p[0]=0x33, p[1]=0x22, p[2]=0x11 and, for Bgra32, p[3]=0x80.
    p[0] = uint8_t(argb);
    p[1] = uint8_t(argb >> 8);
    p[2] = uint8_t(argb >> 16);
    if (m_format == PixelFormat::Bgra32)
        p[3] = uint8_t(argb >> 24);
}

std::unique_ptr<Image> Image::clone() const
{
    // Not cleared, because the memcpy overwrites every byte. Both buffers have the same sides and
    // format, so the sizes match.
    auto copy = CreateToFill(m_width, m_height, m_format);
    if (!copy)
        return nullptr;
    std::memcpy(copy->bits(), bits(), m_pixels.size());
    copy->m_palette = m_palette;
    copy->m_dpiX = m_dpiX;
    copy->m_dpiY = m_dpiY;
    copy->m_title = m_title;
    return copy;
}

} // namespace zenolo
