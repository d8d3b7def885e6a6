/*
 * Implements drawing on Qt. Bitmap holds one or more premultiplied ARGB32 QImage frames, one delay
 * per frame and an active frame; every image access goes through the active frame, and a null
 * Bitmap answers with a shared empty QImage. Graphics wraps a QPainter: it either paints into a
 * Bitmap with a painter it owns, or onto a widget with a painter borrowed from a paint event, as
 * DeviceContext does. Colours arrive as ARGB words and fonts go through detail::ToQFont on each
 * call. Text is either clipped to a single line or word-wrapped, with overflowing wrapped text
 * ending in an ellipsis.
 */
#include "platform/ui/Graphics.h"

#include "platform/ui/QtFont_p.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zenolo {

namespace {

QImage NewImage(int width, int height)
{
    // A zero or negative size gives a null image, which Bitmap treats as null.
    if (width <= 0 || height <= 0)
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // Allocation can fail for a huge size; the fill is then skipped and the null image returned.
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

QColor ToQColor(ARGB colour)
{
    // Alpha is the top byte; example: 0x80FF0000 gives red 255, green 0, blue 0, alpha 128.
    return QColor(int((colour >> 16) & 0xFF), int((colour >> 8) & 0xFF), int(colour & 0xFF),
                  int(colour >> 24));
}

Qt::Alignment ToQtAlignment(TextAlign horizontal, TextAlign vertical)
{
    Qt::Alignment flags;
    switch (horizontal) {
    case TextAlign::Near:
        flags |= Qt::AlignLeft;
        break;
    case TextAlign::Center:
        flags |= Qt::AlignHCenter;
        break;
    case TextAlign::Far:
        flags |= Qt::AlignRight;
        break;
    }
    switch (vertical) {
    case TextAlign::Near:
        flags |= Qt::AlignTop;
        break;
    case TextAlign::Center:
        flags |= Qt::AlignVCenter;
        break;
    case TextAlign::Far:
        flags |= Qt::AlignBottom;
        break;
    }
    return flags;
}

// The delay of each frame of a GIF file as the file gives it (hundredths of a second, 0 where a
// frame has none). Qt's reader puts its own default in place of a missing or zero delay, so the
// file's own numbers are read here. Empty when the bytes are not a GIF or end early.
std::vector<std::uint32_t> GifFrameDelays(const std::string &bytes)
{
    std::vector<std::uint32_t> delays;
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const size_t n = bytes.size();
    // The first 13 bytes are the GIF header and logical screen descriptor; shorter input, or input
    // without the GIF signature, gives no delays.
    if (n < 13 || bytes.compare(0, 3, "GIF") != 0)
        return {};
    size_t at = 13;
    // A global colour table follows when the top bit of the descriptor's flags is set; it takes 3
    // bytes times 2^(N+1), N being the low three bits. Example: N = 7 gives 3 * 256 = 768 bytes.
    if (p[10] & 0x80)
        at += 3u * (1u << ((p[10] & 7) + 1));
    // Skips a chain of sub-blocks, each prefixed by its length byte, up to and past the
    // zero-length terminator; running off the end leaves pos past n, which ends the main loop.
    auto skipBlocks = [&](size_t &pos) {
        while (pos < n && p[pos] != 0)
            pos += size_t(p[pos]) + 1;
        ++pos;
    };
    // Holds the delay of the latest graphic control extension until the image it applies to is
    // reached; an image with none gets 0.
    std::uint32_t pending = 0;
    while (at < n) {
        const std::uint8_t kind = p[at++];
        // The trailer byte ends the stream.
        if (kind == 0x3B)
            break;
        if (kind == 0x21) {
            if (at >= n)
                return {};
            const std::uint8_t label = p[at++];
            // The delay is the little-endian 16-bit value two bytes into the extension's first
            // sub-block, which must be at least 4 bytes long.
            if (label == 0xF9 && at + 4 < n && p[at] >= 4)
                pending = std::uint32_t(p[at + 2]) | (std::uint32_t(p[at + 3]) << 8);
            skipBlocks(at);
        } else if (kind == 0x2C) {
            // An image descriptor has 9 more bytes after its introducer; fewer means the file is
            // cut short.
            if (at + 9 > n)
                return {};
            const std::uint8_t flags = p[at + 8];
            at += 9;
            // A local colour table follows the same rule as the global one.
            if (flags & 0x80)
                at += 3u * (1u << ((flags & 7) + 1));
            ++at; // LZW minimum code size
            skipBlocks(at);
            delays.push_back(pending);
            pending = 0;
        } else {
            // Any other block type means the bytes are not a well-formed GIF, so no delay is kept.
            return {};
        }
    }
    return delays;
}

// Returned by image() for a null bitmap, so callers always receive a reference.
QImage Empty;
const std::vector<std::uint32_t> NoDelays;

} // namespace

ARGB GetSysColor(int index)
{
    // The classic dialog colours the skinned controls expect.
    switch (index) {
    case COLOR_HIGHLIGHT:
        return 0xFF3399FF;
    case COLOR_HIGHLIGHTTEXT:
        return 0xFFFFFFFF;
    case COLOR_BTNFACE:
        return 0xFFF0F0F0;
    case COLOR_BTNSHADOW:
        return 0xFFA0A0A0;
    case COLOR_BTNHIGHLIGHT:
        return 0xFFFFFFFF;
    default:
        return 0xFF000000;
    }
}

// ---- Bitmap --------------------------------------------------------------------------------

struct Bitmap::Data
{
    // frames and delays have the same length; active indexes frames and starts at the first.
    std::vector<QImage> frames;
    std::vector<std::uint32_t> delays;
    int active = 0;
};

Bitmap::Bitmap() = default;

Bitmap::Bitmap(int width, int height)
{
    QImage image = NewImage(width, height);
    if (!image.isNull()) {
        // When the image could not be made, d stays empty and the bitmap is null.
        d = std::make_unique<Data>();
        d->frames.push_back(std::move(image));
        d->delays.push_back(0);
    }
}

Bitmap::~Bitmap() = default;
Bitmap::Bitmap(Bitmap &&) noexcept = default;
Bitmap &Bitmap::operator=(Bitmap &&) noexcept = default;

Bitmap Bitmap::FromBgra(const std::uint8_t *bits, int width, int height, int stride,
                        bool hasAlpha)
{
    Bitmap bitmap;
    // Stride is bytes per row and must hold 4 bytes per pixel; example: width 10 needs a stride of
    // at least 40.
    if (!bits || width <= 0 || height <= 0 || stride < width * 4)
        return bitmap;
    // The rows are blue, green, red, alpha: a little-endian 0xAARRGGBB word, Qt's ARGB32.
    QImage view(bits, width, height, stride,
                hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The view wraps the caller's bytes without copying; the conversion makes an owned
    // premultiplied image, so the bits need only live for this call.
    QImage image = view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return bitmap;
    bitmap.d = std::make_unique<Data>();
    bitmap.d->frames.push_back(std::move(image));
    bitmap.d->delays.push_back(0);
    return bitmap;
}

Bitmap Bitmap::Decode(const std::string &bytes)
{
    Bitmap bitmap;
    QByteArray data(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    auto out = std::make_unique<Data>();
    // Reads frames until the reader fails; a format without animation stops after the first frame.
    for (;;) {
        QImage frame;
        if (!reader.read(&frame))
            break;
        out->frames.push_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // The delay read with this frame, in the hundredths the picture stores.
        const int ms = reader.nextImageDelay();
        // Qt gives milliseconds, stored as hundredths; example: 70 ms becomes 7. A negative delay
        // counts as 0.
        out->delays.push_back(std::uint32_t(std::max(ms, 0) / 10));
        if (!reader.supportsAnimation() || !reader.canRead())
            break;
    }
    // For an animation or any GIF, the file's own delays replace Qt's when the parser found at
    // least one per decoded frame; extra parsed entries are dropped.
    if (out->frames.size() > 1 || bytes.compare(0, 3, "GIF") == 0) {
        const std::vector<std::uint32_t> own = GifFrameDelays(bytes);
        if (own.size() >= out->frames.size())
            out->delays.assign(own.begin(), own.begin() + std::ptrdiff_t(out->frames.size()));
    }
    // Bytes that decode to no frame leave d empty, so the result is null.
    if (!out->frames.empty())
        bitmap.d = std::move(out);
    return bitmap;
}

bool Bitmap::IsNull() const
{
    return !d || d->frames.empty();
}

int Bitmap::width() const
{
    // A bitmap's size is that of its first frame.
    return IsNull() ? 0 : d->frames[0].width();
}

int Bitmap::height() const
{
    return IsNull() ? 0 : d->frames[0].height();
}

ARGB Bitmap::pixel(int x, int y) const
{
    if (IsNull() || x < 0 || y < 0 || x >= width() || y >= height())
        return 0;
    const QImage &img = image();
    // Pixels are stored premultiplied; reading unpremultiplies and setPixel premultiplies, so
    // callers see straight alpha.
    return ARGB(qUnpremultiply(img.pixel(x, y)));
}

void Bitmap::setPixel(int x, int y, ARGB colour)
{
    if (IsNull() || x < 0 || y < 0 || x >= width() || y >= height())
        return;
    image().setPixel(x, y, qPremultiply(QRgb(colour)));
}

Bitmap Bitmap::Clone() const
{
    Bitmap copy;
    if (!IsNull()) {
        copy.d = std::make_unique<Data>();
        // copy() gives each frame pixels of its own, so drawing into the clone leaves this bitmap
        // unchanged.
        for (const QImage &frame : d->frames)
            copy.d->frames.push_back(frame.copy());
        copy.d->delays = d->delays;
        copy.d->active = d->active;
    }
    return copy;
}

Bitmap Bitmap::Share() const
{
    Bitmap copy;
    if (!IsNull()) {
        copy.d = std::make_unique<Data>();
        copy.d->frames = d->frames; // QImage shares its pixels until written
        copy.d->delays = d->delays;
        copy.d->active = d->active;
    }
    return copy;
}

int Bitmap::frameCount() const
{
    return IsNull() ? 0 : int(d->frames.size());
}

const std::vector<std::uint32_t> &Bitmap::frameDelays() const
{
    return d ? d->delays : NoDelays;
}

int Bitmap::activeFrame() const
{
    return d ? d->active : 0;
}

bool Bitmap::SelectActiveFrame(int index)
{
    if (IsNull() || index < 0 || index >= int(d->frames.size()))
        return false;
    d->active = index;
    return true;
}

QImage &Bitmap::image()
{
    // The active frame is the one drawn, drawn into and read by pixel().
    return IsNull() ? Empty : d->frames[size_t(d->active)];
}

const QImage &Bitmap::image() const
{
    return IsNull() ? Empty : d->frames[size_t(d->active)];
}

// ---- Graphics ------------------------------------------------------------------------------

Graphics::Graphics(Bitmap &target)
{
    if (!target.IsNull()) {
        // The owned painter draws into the target's active frame; text antialiasing starts off
        // until SetTextRenderingHint turns it on.
        m_owned = std::make_unique<QPainter>(&target.image());
        m_painter = m_owned.get();
        m_painter->setRenderHint(QPainter::TextAntialiasing, false);
    }
}

// The painter is borrowed, not owned; m_onWidget makes FillSolid and Copy blend with the window's
// contents rather than replace pixels.
Graphics::Graphics(QPainter *painter)
    : m_painter(painter)
    , m_onWidget(true)
{}

Graphics::~Graphics() = default;

void Graphics::SetTextRenderingHint(int hint)
{
    // Any hint other than the system default turns text antialiasing on.
    if (m_painter)
        m_painter->setRenderHint(QPainter::TextAntialiasing, hint != TextRenderingHintSystemDefault);
}

void Graphics::FillRectangle(ARGB colour, int x, int y, int width, int height)
{
    if (m_painter && width > 0 && height > 0)
        m_painter->fillRect(x, y, width, height, ToQColor(colour));
}

void Graphics::Clear(ARGB colour)
{
    if (!m_painter)
        return;
    const auto mode = m_painter->compositionMode();
    // Source mode writes the colour, alpha included, instead of blending, so a transparent colour
    // clears pixels; the previous mode is put back afterwards.
    m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    m_painter->fillRect(QRect(0, 0, m_painter->device()->width(), m_painter->device()->height()),
                       ToQColor(colour));
    m_painter->setCompositionMode(mode);
}

void Graphics::FillSolid(ARGB colour, int x, int y, int width, int height)
{
    if (!m_painter || width <= 0 || height <= 0)
        return;
    const auto mode = m_painter->compositionMode();
    // On a widget the fill blends with what is shown; in a bitmap it replaces the pixels, alpha
    // included.
    if (!m_onWidget)
        m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    m_painter->fillRect(x, y, width, height, ToQColor(colour));
    m_painter->setCompositionMode(mode);
}

void Graphics::DrawLine(ARGB colour, int x1, int y1, int x2, int y2)
{
    if (!m_painter)
        return;
    m_painter->setPen(QPen(ToQColor(colour), 1));
    m_painter->drawLine(x1, y1, x2, y2);
}

void Graphics::DrawImage(const Bitmap &image, int x, int y)
{
    if (m_painter && !image.IsNull())
        m_painter->drawImage(QPoint(x, y), image.image());
}

void Graphics::DrawImage(const Bitmap &image, int x, int y, int width, int height)
{
    if (m_painter && !image.IsNull() && width > 0 && height > 0) {
        // Scaled draws use smooth filtering; the hint stays set on the painter after the call.
        m_painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        m_painter->drawImage(QRect(x, y, width, height), image.image());
    }
}

void Graphics::DrawImage(const Bitmap &image, int x, int y, int width, int height, int srcX,
                         int srcY, int srcWidth, int srcHeight)
{
    if (m_painter && !image.IsNull() && width > 0 && height > 0 && srcWidth > 0 &&
        srcHeight > 0) {
        m_painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        m_painter->drawImage(QRect(x, y, width, height), image.image(),
                             QRect(srcX, srcY, srcWidth, srcHeight));
    }
}

void Graphics::Copy(const Bitmap &source, int x, int y, int width, int height, int srcX, int srcY)
{
    if (!m_painter || source.IsNull() || width <= 0 || height <= 0)
        return;
    const auto mode = m_painter->compositionMode();
    // On a window the copy lands on what the window shows; into a bitmap it replaces pixels.
    if (!m_onWidget)
        m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    // The source rectangle has the destination's size, so nothing is scaled.
    m_painter->drawImage(QPoint(x, y), source.image(), QRect(srcX, srcY, width, height));
    m_painter->setCompositionMode(mode);
}

QFont detail::ToQFont(const Font &font, double defaultPoints)
{
    // An empty family falls back to Arial, and a size of 0 or less to defaultPoints.
    QFont qfont(QString::fromStdWString(font.family().empty() ? L"Arial" : font.family()));
    qfont.setStyleHint(QFont::SansSerif);
    qfont.setPointSizeF(font.points() > 0 ? font.points() : defaultPoints);
    qfont.setBold(font.style() & FontStyleBold);
    qfont.setItalic(font.style() & FontStyleItalic);
    qfont.setUnderline(font.style() & FontStyleUnderline);
    return qfont;
}

Size Graphics::MeasureString(std::wstring_view text, const Font &font)
{
    const QFontMetrics metrics(detail::ToQFont(font));
    const QString line = QString::fromWCharArray(text.data(), qsizetype(text.size()));
    // The width is the advance of the text laid out as one line; the height is one line's height
    // whatever the text holds.
    return {metrics.horizontalAdvance(line), metrics.height()};
}

void Graphics::DrawString(std::wstring_view text, const Font &font, int x, int y, int width,
                          int height, TextAlign horizontal, TextAlign vertical, ARGB colour,
                          bool wrap)
{
    if (!m_painter || text.empty() || width <= 0 || height <= 0)
        return;
    std::wstring lines(text);
    // Carriage returns are dropped, so CRLF becomes a single line break.
    std::erase(lines, L'\r');
    m_painter->setFont(detail::ToQFont(font));
    m_painter->setPen(ToQColor(colour));
    if (!wrap) {
        m_painter->save();
        // Single-line text is clipped to its box; save and restore put the caller's clip back.
        m_painter->setClipRect(QRect(x, y, width, height), Qt::IntersectClip);
        m_painter->drawText(QRect(x, y, width, height),
                            int(ToQtAlignment(horizontal, vertical)) | Qt::TextSingleLine,
                            QString::fromStdWString(lines));
        m_painter->restore();
        return;
    }
    // Wrapped text is not clipped; it is shortened beforehand to the lines the box holds.
    const std::wstring shown = FitWrappedText(lines, font, width, height);
    m_painter->drawText(QRect(x, y, width, height),
                        int(ToQtAlignment(horizontal, vertical)) | Qt::TextWordWrap,
                        QString::fromStdWString(shown));
}

std::wstring Graphics::FitWrappedText(std::wstring_view text, const Font &font, int width,
                                      int height)
{
    std::wstring plain(text);
    std::erase(plain, L'\r');
    if (plain.empty() || width <= 0 || height <= 0)
        return plain;
    // Text that needs more lines than the box holds ends in an ellipsis on the last line that
    // fits, rather than being cut through the middle of a line.
    const QFont qfont = detail::ToQFont(font);
    const QFontMetrics metrics(qfont);
    QString all = QString::fromStdWString(plain);
    // Text whose wrapped height already fits the box is returned unchanged.
    if (metrics.boundingRect(QRect(0, 0, width, 1000000), Qt::TextWordWrap, all).height() <=
        height)
        return plain;
    // Qt's layout treats LineSeparator as a forced break, so paragraph breaks survive inside the
    // single layout.
    all.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // Example: height 50 with line spacing 16 gives 3 lines; at least one line is always kept.
    const int fitting = std::max(1, height / std::max(1, metrics.lineSpacing()));
    QStringList shown;
    QTextLayout layout(all, qfont);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The line at index fitting-1 takes all the remaining text, whitespace collapsed, elided
        // to the width.
        if (int(shown.size()) == fitting - 1) {
            // The last line that fits takes the rest, shortened to an ellipsis.
            const QString rest = all.mid(line.textStart()).simplified();
            shown << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        shown << all.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n')).toStdWString();
}

void Graphics::FillLinearGradient(int x, int y, int width, int height, ARGB from, ARGB to,
                                  double angle, bool scaled)
{
    if (!m_painter || width <= 0 || height <= 0)
        return;
    // The angle is in degrees.
    const double radians = angle * 3.14159265358979323846 / 180.0;
    // The gradient's parameter grows along (cos, sin); scaled, that direction is taken in a unit
    // square stretched over the rectangle.
    const double sx = scaled ? 1.0 / width : 1.0;
    const double sy = scaled ? 1.0 / height : 1.0;
    const double a = std::cos(radians) * sx;
    const double b = std::sin(radians) * sy;
    // A direction of zero length would divide by zero below, so nothing is drawn.
    if (std::abs(a) < 1e-12 && std::abs(b) < 1e-12)
        return;
    // The corners that see the lowest and the highest value are where the colours sit.
    double low = 0, high = 0;
    bool first = true;
    // Example: angle 0, unscaled, width 100 gives a = 1 and b = 0, corner values 0 and 100, so the
    // colours run from x to x+100. Scaled, angle 90, height 200 gives b = 1/200, norm = 1/40000,
    // and the gradient runs from y to y+200.
    for (int cx : {0, width})
        for (int cy : {0, height}) {
            const double v = a * cx + b * cy;
            if (first || v < low)
                low = v;
            if (first || v > high)
                high = v;
            first = false;
        }
    const double norm = a * a + b * b;
    const double span = high - low;
    // Start: the point of the lowest value on the gradient's line through the origin; end: the
    // point one span further along it.
    const QPointF start(x + a * low / norm, y + b * low / norm);
    const QPointF end(start.x() + a * span / norm, start.y() + b * span / norm);
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0, ToQColor(from));
    gradient.setColorAt(1, ToQColor(to));
    gradient.setSpread(QGradient::RepeatSpread);
    m_painter->fillRect(QRect(x, y, width, height), gradient);
}

void Graphics::SetClip(const Rect &rect)
{
    if (m_painter)
        m_painter->setClipRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()));
}

void Graphics::ResetClip()
{
    // Turns clipping off entirely rather than restoring an earlier clip.
    if (m_painter)
        m_painter->setClipping(false);
}

// Paints through the borrowed painter of a paint event, and keeps the window being painted and the
// rectangle to repaint.
DeviceContext::DeviceContext(QPainter *painter, WindowHandle window, const Rect &paintRect)
    : Graphics(painter)
    , m_window(window)
    , m_paintRect(paintRect)
{}

} // namespace zenolo
