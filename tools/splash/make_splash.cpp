// make_splash: draws the intro window's splash bitmap (1000 by 698, 24 bits) once, when the
// program is built, and writes it as a C++ source that the framework compiles in, so the intro
// window shows it at once without starting the font machinery.
//
//   make_splash <output.cpp> <version text>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 698;

QImage DrawSplash(const QString &versionText)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kWidth, kHeight);
    gradient.setColorAt(0.0, QColor(12, 24, 58));
    gradient.setColorAt(0.6, QColor(18, 92, 120));
    gradient.setColorAt(1.0, QColor(236, 164, 72));
    painter.fillRect(image.rect(), gradient);

    // A film strip of frames across the lower third.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 110));
    painter.drawRect(0, 430, kWidth, 120);
    painter.setBrush(QColor(255, 255, 255, 60));
    for (int x = 20; x < kWidth; x += 140)
        painter.drawRoundedRect(x, 445, 110, 90, 6, 6);

    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::white);
    QFont title(QStringLiteral("Liberation Sans"), 54, QFont::Bold);
    painter.setFont(title);
    painter.drawText(QRect(0, 170, kWidth, 100), Qt::AlignCenter, QStringLiteral("Zenolo Studio"));
    QFont subtitle(QStringLiteral("Liberation Sans"), 18);
    painter.setFont(subtitle);
    painter.drawText(QRect(0, 270, kWidth, 40), Qt::AlignCenter,
                     QStringLiteral("Your photos and music, made into a movie, a book and a poster"));
    QFont small(QStringLiteral("Liberation Sans"), 12);
    painter.setFont(small);
    painter.drawText(QRect(0, 640, kWidth - 20, 30), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Starting\u2026  ") + versionText);
    painter.end();
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_splash <output.cpp> <version text>\n");
        return 2;
    }
    // No display is needed to draw into a picture.
    static char platformArg[] = "-platform";
    static char offscreen[] = "offscreen";
    char *qtArgs[] = {argv[0], platformArg, offscreen, nullptr};
    int qtArgc = 3;
    QGuiApplication app(qtArgc, qtArgs);
    const QImage image = DrawSplash(QString::fromLocal8Bit(argv[2]));

    const std::string path = argv[1];
    const std::string temporary = path + ".part";
    std::FILE *out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        std::perror(temporary.c_str());
        return 1;
    }
    std::fprintf(out, "// Made by make_splash when the program was built: the splash bitmap, "
                      "%d by %d, RGB, rows top down.\n"
                      "extern const unsigned char zenolo_splash_bitmap[];\n"
                      "alignas(16) const unsigned char zenolo_splash_bitmap[] =\n",
                 kWidth, kHeight);
    // A string literal per row: compilers read these far faster than lists of numbers.
    for (int y = 0; y < kHeight; ++y) {
        const uchar *row = image.constScanLine(y);
        std::fputc('"', out);
        for (int x = 0; x < kWidth * 3; ++x)
            std::fprintf(out, "\\x%02x", row[x]);
        std::fputs("\"\n", out);
    }
    std::fputs(";\n", out);
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    std::fclose(out);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
