// Caption pictures for text items of the media list, drawn with Qt's painter.

#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "platform/imaging/Image.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstring>

namespace zenolo {

namespace {

constexpr int kCaptionWidth = 160;
constexpr int kCaptionHeight = 120;
// 8 points on a 96-dpi screen, as the caption font was always sized.
constexpr int kCaptionFontPixels = 11;

QString ToQString(std::wstring_view text)
{
    return QString::fromWCharArray(text.data(), qsizetype(text.size()));
}

} // namespace

std::unique_ptr<Image> RenderTextThumbnail(std::wstring_view text)
{
    QImage canvas(kCaptionWidth, kCaptionHeight, QImage::Format_ARGB32);
    if (canvas.isNull())
        return nullptr;
    canvas.fill(Qt::white);
    // Text needs the font database, which only a GUI application has; without one (a tool run
    // without a display) the caption stays blank rather than failing.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QPainter painter(&canvas);
        QFont font(QStringLiteral("Arial")); // fontconfig substitutes a metric-compatible face
        font.setPixelSize(kCaptionFontPixels);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, kCaptionWidth, kCaptionHeight),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, ToQString(text));
    }

    auto image = Image::Create(kCaptionWidth, kCaptionHeight, PixelFormat::Bgra32);
    if (!image)
        return nullptr;
    const double dpi = GetImageResolution();
    image->setResolution(dpi, dpi);
    // Format_ARGB32 words are 0xAARRGGBB, the same as ours: rows copy as they are.
    for (int y = 0; y < kCaptionHeight; ++y)
        std::memcpy(image->scanLine(y), canvas.constScanLine(y), size_t(kCaptionWidth) * 4);
    return image;
}

HRESULT QORMediaServer::SaveTextThumbnail(std::wstring_view text, std::wstring_view path)
{
    std::unique_ptr<Image> image = RenderTextThumbnail(text);
    if (!image)
        return E_FAIL;
    return SaveBitmap(image.get(), path) == S_OK ? S_OK : E_FAIL;
}

} // namespace zenolo
