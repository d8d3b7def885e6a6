#pragma once
// Drawing for the window layer: bitmaps (the off-screen surfaces and the pictures of the skin),
// fonts, and one drawing object for both a bitmap and a window's paint. It stands in for the GDI
// device contexts and the GDI+ Graphics the toolkit draws with: solid fills with alpha, pictures
// drawn whole, stretched or in part, copies that replace pixels, text laid out in a rectangle
// with alignment, lines and clipping.
//
// Colours are 0xAARRGGBB. COLORREF values of the skin (0x00BBGGRR, red in the low byte) are
// turned into them with ArgbFromColorRef.

#include "platform/ui/Geometry.h"
#include "platform/ui/Message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QImage;
class QPainter;

namespace zenolo {

using ARGB = std::uint32_t;
using COLORREF = std::uint32_t;

constexpr ARGB ArgbFromColorRef(COLORREF colour, unsigned alpha = 255)
{
    return (ARGB(alpha & 0xFF) << 24) | ((colour & 0xFF) << 16) | (colour & 0xFF00) |
           ((colour >> 16) & 0xFF);
}

// System colours the toolkit draws with (the button face of a dialog, its 3D edges).
enum SystemColour {
    COLOR_HIGHLIGHT = 13,
    COLOR_HIGHLIGHTTEXT = 14,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_BTNHIGHLIGHT = 20
};
ARGB GetSysColor(int index);

// Font style bits, as the skin's font names give them.
constexpr unsigned FontStyleBold = 1;
constexpr unsigned FontStyleItalic = 2;
constexpr unsigned FontStyleUnderline = 4;

// A font by family, size in points and style bits. A family the system does not know falls back
// to the generic sans-serif family.
class Font
{
public:
    Font() = default;
    Font(std::wstring family, double points, unsigned style = 0)
        : m_family(std::move(family))
        , m_points(points)
        , m_style(style)
    {}
    bool IsNull() const { return m_family.empty() || m_points <= 0; }
    const std::wstring &family() const { return m_family; }
    double points() const { return m_points; }
    unsigned style() const { return m_style; }

private:
    std::wstring m_family;
    double m_points = 0;
    unsigned m_style = 0;
};

// A picture in memory, 32-bit ARGB. An animated picture holds several frames, one of them
// active; the delays are those of its frames in hundredths of a second. Move-only: copies are
// made with Clone.
class Bitmap
{
public:
    Bitmap();
    // A transparent bitmap; a null one when a side is not positive.
    Bitmap(int width, int height);
    ~Bitmap();
    Bitmap(Bitmap &&) noexcept;
    Bitmap &operator=(Bitmap &&) noexcept;
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;

    // From rows of blue, green, red, alpha bytes (alpha not premultiplied); with hasAlpha false
    // every pixel is opaque.
    static Bitmap FromBgra(const std::uint8_t *bits, int width, int height, int stride,
                           bool hasAlpha);
    // Decodes a picture file held in memory, every frame of an animated one with its delay.
    // A null bitmap when it does not decode.
    static Bitmap Decode(const std::string &bytes);

    bool IsNull() const;
    int width() const;
    int height() const;
    Size size() const { return {width(), height()}; }
    // 0xAARRGGBB, not premultiplied; 0 outside the picture.
    ARGB pixel(int x, int y) const;
    void setPixel(int x, int y, ARGB colour);
    Bitmap Clone() const;
    // Another bitmap over the same pixels (no copy until one of them is drawn into or changed):
    // a thumbnail kept by a cache, a list and a zone at once is held once.
    Bitmap Share() const;

    int frameCount() const;
    // One delay per frame, hundredths of a second.
    const std::vector<std::uint32_t> &frameDelays() const;
    int activeFrame() const;
    // Makes a frame the one that is drawn; false when there is no such frame.
    bool SelectActiveFrame(int index);

    // The platform's picture of the active frame (the layer's own use).
    QImage &image();
    const QImage &image() const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// Horizontal and vertical placement of text in its layout rectangle.
enum class TextAlign { Near, Center, Far };

constexpr int TextRenderingHintSystemDefault = 0;
constexpr int TextRenderingHintAntiAlias = 4;

// Draws into a bitmap, or (as a DeviceContext) into a window during its paint.
class Graphics
{
public:
    explicit Graphics(Bitmap &target);
    virtual ~Graphics();
    Graphics(const Graphics &) = delete;
    Graphics &operator=(const Graphics &) = delete;

    bool IsValid() const { return m_painter != nullptr; }
    void SetTextRenderingHint(int hint);

    // Fills with the colour blended over what is there.
    void FillRectangle(ARGB colour, int x, int y, int width, int height);
    // Replaces the pixels (alpha included).
    void Clear(ARGB colour);
    void FillSolid(ARGB colour, int x, int y, int width, int height);
    void DrawLine(ARGB colour, int x1, int y1, int x2, int y2);
    // A linear gradient over the rectangle from one colour to the other, along an angle in
    // degrees measured clockwise from the x axis (0: from the left edge to the right, 90: from
    // the top down). With scaled the angle is taken in the rectangle's own proportions, so the
    // colours always meet its opposite corners; the pattern repeats past its ends.
    void FillLinearGradient(int x, int y, int width, int height, ARGB from, ARGB to,
                            double angle, bool scaled = true);

    // Pictures are blended over what is there (alpha respected).
    void DrawImage(const Bitmap &image, int x, int y);
    void DrawImage(const Bitmap &image, int x, int y, int width, int height);
    void DrawImage(const Bitmap &image, int x, int y, int width, int height, int srcX, int srcY,
                   int srcWidth, int srcHeight);
    // Copies a part of a bitmap unchanged (the block transfer of the original platform): the
    // pixels of the destination are replaced, alpha included.
    void Copy(const Bitmap &source, int x, int y, int width, int height, int srcX, int srcY);

    // Text in the rectangle, wrapped at word boundaries; "\r\n" and "\n" break lines. Text that
    // needs more lines than the rectangle holds ends in an ellipsis on the last line that fits.
    // With wrap false the text stays on one line and is cut at the rectangle's edges.
    void DrawString(std::wstring_view text, const Font &font, int x, int y, int width, int height,
                    TextAlign horizontal, TextAlign vertical, ARGB colour, bool wrap = true);

    // The text as DrawString shows it wrapped in a box of width by height: unchanged when it fits,
    // else the lines that fit, the last one ending in an ellipsis ("\u2026").
    static std::wstring FitWrappedText(std::wstring_view text, const Font &font, int width,
                                       int height);

    // The width and height one line of text takes in the font.
    static Size MeasureString(std::wstring_view text, const Font &font);

    void SetClip(const Rect &rect);
    void ResetClip();

    QPainter *painter() const { return m_painter; }

protected:
    explicit Graphics(QPainter *painter);

private:
    std::unique_ptr<QPainter> m_owned;
    QPainter *m_painter = nullptr;
    bool m_onWidget = false;
};

// The drawing object of a window's paint: WM_ERASEBKGND gets it as wParam, and WM_PAINT handlers
// get it from Window::BeginPaint. Drawing is clipped to the region being painted.
class DeviceContext : public Graphics
{
public:
    DeviceContext(QPainter *painter, WindowHandle window, const Rect &paintRect);
    WindowHandle window() const { return m_window; }
    // The part of the client area being painted.
    const Rect &paintRect() const { return m_paintRect; }

private:
    WindowHandle m_window;
    Rect m_paintRect;
};

} // namespace zenolo
