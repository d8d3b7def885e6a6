#pragma once
// The system's own picture: a block of pixel rows in one of the three formats the framework
// works with, a palette for the indexed format and the resolution a saved file carries.
//
// Channel order in memory is that of the Windows bitmaps the design was made for: blue, green,
// red (and alpha), so a 32-bit pixel read as a little-endian word is 0xAARRGGBB. Rows are
// padded to a multiple of four bytes and run from the top of the picture down.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zenolo {

enum class PixelFormat {
    Indexed8, // one byte per pixel, an index into the palette
    Bgr24,    // 3 bytes: blue, green, red
    Bgra32,   // 4 bytes: blue, green, red, alpha (not premultiplied)
};

int BytesPerPixel(PixelFormat format);
int BitsPerPixel(PixelFormat format);

class Image
{
public:
    // Largest side accepted: beyond it a row could not be addressed with 32-bit strides.
    static constexpr int kMaxSide = 1 << 20;

    // A new picture with every byte 0 (black, transparent), 96 dpi. Returns nullptr when a
    // side is not positive, too large, or the memory cannot be had.
    static std::unique_ptr<Image> Create(int width, int height, PixelFormat format);
    // As Create, for a caller that writes every pixel of every row before anything reads the
    // picture (a decoder filling it row by row, a copy): the pixels are not cleared first, only
    // the padding at the rows' ends is.
    static std::unique_ptr<Image> CreateToFill(int width, int height, PixelFormat format);

    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat format() const { return m_format; }
    int bytesPerPixel() const { return BytesPerPixel(m_format); }
    // Bytes from the start of one row to the start of the next.
    int stride() const { return m_stride; }

    uint8_t *bits() { return m_pixels.data(); }
    const uint8_t *bits() const { return m_pixels.data(); }
    uint8_t *scanLine(int y) { return m_pixels.data() + size_t(y) * size_t(m_stride); }
    const uint8_t *scanLine(int y) const { return m_pixels.data() + size_t(y) * size_t(m_stride); }
    size_t byteCount() const { return m_pixels.size(); }

    // Palette of the indexed format, entries 0xAARRGGBB. It may hold fewer than 256 entries:
    // an index beyond it reads as 0 (see paletteColor).
    const std::vector<uint32_t> &palette() const { return m_palette; }
    void setPalette(std::vector<uint32_t> palette);
    uint32_t paletteColor(unsigned index) const
    {
        return index < m_palette.size() ? m_palette[index] : 0u;
    }

    // Dots per inch written into saved files that can carry it.
    double dpiX() const { return m_dpiX; }
    double dpiY() const { return m_dpiY; }
    void setResolution(double dpiX, double dpiY);

    // The title the file gives the picture (its "XPTitle" property); empty when none.
    const std::wstring &title() const { return m_title; }
    void setTitle(std::wstring title) { m_title = std::move(title); }

    // The pixel as 0xAARRGGBB whatever the format (palette looked up; 24-bit pixels opaque).
    uint32_t pixel(int x, int y) const;
    void setPixel(int x, int y, uint32_t argb); // indexed pictures: not supported, ignored

    // A deep copy (nullptr when memory runs out).
    std::unique_ptr<Image> clone() const;

private:
    Image(int width, int height, PixelFormat format, int stride);

    int m_width;
    int m_height;
    PixelFormat m_format;
    int m_stride;
    // Grows without clearing: Create clears, CreateToFill leaves the pixels to its caller.
    template <class T>
    struct UnclearedAllocator : std::allocator<T>
    {
        template <class U>
        struct rebind
        {
            using other = UnclearedAllocator<U>;
        };
        UnclearedAllocator() = default;
        template <class U>
        UnclearedAllocator(const UnclearedAllocator<U> &) noexcept
        {}
        template <class U>
        void construct(U *p) noexcept
        {
            ::new (static_cast<void *>(p)) U;
        }
        template <class U, class... Args>
        void construct(U *p, Args &&...args)
        {
            ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
        }
    };
    static std::unique_ptr<Image> Make(int width, int height, PixelFormat format, bool clear);

    std::vector<uint8_t, UnclearedAllocator<uint8_t>> m_pixels;
    std::vector<uint32_t> m_palette;
    double m_dpiX = 96.0;
    double m_dpiY = 96.0;
    std::wstring m_title;
};

} // namespace zenolo
