// The framework's image functions: photo import with its size limit, extension rule and
// small-photo flag, thumbnails, the encoder chosen by the file name, quality and resolution in
// the written files, replacement of old files, caption pictures and the start of imaging.

#include "framework/cab/CabinetTool.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/app/Settings.h"
#include "platform/base/Text.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/ImageScale.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <QGuiApplication>

#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include <filesystem>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

using test::SystemPath;

std::unique_ptr<Image> Picture(int width, int height, PixelFormat format)
{
    auto image = Image::Create(width, height, format);
    if (format == PixelFormat::Indexed8) {
        std::vector<uint32_t> palette;
        for (uint32_t i = 0; i < 64; ++i)
            palette.push_back(0xFF000000u | (i * 4) << 16 | (255 - i * 4) << 8 | 0x80);
        image->setPalette(palette);
    }
    const int bpp = image->bytesPerPixel();
    for (int y = 0; y < height; ++y) {
        uint8_t *row = image->scanLine(y);
        for (int x = 0; x < width; ++x) {
            uint8_t *p = row + size_t(x) * bpp;
            if (format == PixelFormat::Indexed8) {
                p[0] = uint8_t((x / 16 + y / 16) % 64);
                continue;
            }
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t((x + y) / 2);
            if (bpp == 4)
                p[3] = 255;
        }
    }
    return image;
}

void WritePicture(const fs::path &file, int width, int height, PixelFormat format, const char *mime)
{
    auto image = Picture(width, height, format);
    std::string error;
    ASSERT_EQ(EncodeImageFile(*image, file, mime, 90, &error), ImageStatus::Ok) << error;
}

std::string Signature(const fs::path &file)
{
    return test::ReadFile(file).substr(0, 4);
}

class Imaging : public testing::Test
{
protected:
    void TearDown() override
    {
        SetJpegQuality(kDefaultJpegQuality);
        SetImageResolution(kDefaultImageResolution);
    }
    test::TempDir dir;
};

TEST_F(Imaging, LargePhotoIsScaledIntoTheLimitAndWrittenAsJpeg)
{
    WritePicture(dir.file("photo.jpg"), 4000, 3000, PixelFormat::Bgr24, kMimeJpeg);
    // Whatever extension the caller gave, a 24-bit photo is written as ".jpg".
    std::wstring destination = SystemPath(dir.file("out/001.png"));
    EXPECT_EQ(QORMediaServer::ImportImage(SystemPath(dir.file("photo.jpg")), destination, 1600,
                                          1600, false),
              S_OK);
    EXPECT_EQ(destination, SystemPath(dir.file("out/001.jpg")));
    EXPECT_FALSE(fs::exists(dir.file("out/001.png")));
    auto saved = DecodeImageFile(dir.file("out/001.jpg"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width(), 1600);
    EXPECT_EQ(saved->height(), 1200);
    EXPECT_EQ(saved->format(), PixelFormat::Bgr24);
    // The gradient survives the scaling: blue follows x / 2.5.
    EXPECT_NEAR(int(saved->scanLine(600)[3 * 40]), 100, 4);
}

TEST_F(Imaging, AnRgbTiffImportsAsAJpegPhoto)
{
    WritePicture(dir.file("scan.tif"), 2000, 1000, PixelFormat::Bgr24, kMimeTiff);
    std::wstring destination = SystemPath(dir.file("003.png"));
    EXPECT_EQ(QORMediaServer::ImportImage(SystemPath(dir.file("scan.tif")), destination, 1000,
                                          1000, false),
              S_OK);
    EXPECT_EQ(destination, SystemPath(dir.file("003.jpg")));
    EXPECT_EQ(Signature(dir.file("003.jpg")).substr(0, 2), "\xFF\xD8");
    auto saved = DecodeImageFile(dir.file("003.jpg"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->width(), 1000);
    EXPECT_EQ(saved->height(), 500);
}

TEST_F(Imaging, NarrowPhotoIsImportedAndFlaggedSmall)
{
    WritePicture(dir.file("tall.jpg"), 200, 3000, PixelFormat::Bgr24, kMimeJpeg);
    std::wstring destination = SystemPath(dir.file("002.jpg"));
    EXPECT_EQ(QORMediaServer::ImportImage(SystemPath(dir.file("tall.jpg")), destination, 1600, 1600,
                                          false),
              kSmallPhotoFlag);
    auto saved = DecodeImageFile(dir.file("002.jpg"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->height(), 1600);
    EXPECT_EQ(saved->width(), 106); // 1600 x (200 / 3000), cut
}

TEST_F(Imaging, ImportKeepsSizeFormatsAndFailures)
{
    // Keep size: saved as it is, extension untouched.
    WritePicture(dir.file("wide.png"), 2000, 300, PixelFormat::Bgr24, kMimePng);
    std::wstring kept = SystemPath(dir.file("kept.png"));
    EXPECT_EQ(QORMediaServer::ImportImage(SystemPath(dir.file("wide.png")), kept, 1024, 1024, true),
              S_OK);
    EXPECT_EQ(kept, SystemPath(dir.file("kept.png")));
    auto image = DecodeImageFile(dir.file("kept.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 2000);

    // 32-bit: ".png".
    WritePicture(dir.file("alpha.png"), 800, 400, PixelFormat::Bgra32, kMimePng);
    std::wstring alpha = SystemPath(dir.file("alpha.jpg"));
    EXPECT_EQ(
        QORMediaServer::ImportImage(SystemPath(dir.file("alpha.png")), alpha, 400, 400, false),
        S_OK);
    EXPECT_EQ(alpha, SystemPath(dir.file("alpha.png")));
    image = DecodeImageFile(dir.file("alpha.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 400);
    EXPECT_EQ(image->height(), 200);

    // 8-bit palette: resampled through the palette, extension kept.
    WritePicture(dir.file("indexed.gif"), 600, 300, PixelFormat::Indexed8, kMimeGif);
    std::wstring indexed = SystemPath(dir.file("indexed-out.gif"));
    EXPECT_EQ(
        QORMediaServer::ImportImage(SystemPath(dir.file("indexed.gif")), indexed, 300, 300, false),
        S_OK);
    EXPECT_EQ(indexed, SystemPath(dir.file("indexed-out.gif")));
    image = DecodeImageFile(dir.file("indexed-out.gif"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 300);
    EXPECT_EQ(image->height(), 150);

    // A missing or broken source.
    std::wstring none = SystemPath(dir.file("none.jpg"));
    EXPECT_EQ(
        QORMediaServer::ImportImage(SystemPath(dir.file("missing.jpg")), none, 100, 100, false),
        E_FAIL);
    test::WriteFile(dir.file("broken.jpg"), "\xFF\xD8\xFF garbage");
    EXPECT_EQ(
        QORMediaServer::ImportImage(SystemPath(dir.file("broken.jpg")), none, 100, 100, false),
        E_FAIL);
    EXPECT_FALSE(fs::exists(dir.file("none.jpg")));
}

namespace {

// A photo-like pattern whose detail the eye would miss if it were blurred or moved: waves of 64
// and 80 pixels, squares with hard edges, each channel its own phase.
std::unique_ptr<Image> WavePattern(int width, int height)
{
    auto image = Image::Create(width, height, PixelFormat::Bgr24);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = image->scanLine(y);
        for (int x = 0; x < width; ++x) {
            const double wave = std::sin(x * 2 * M_PI / 64) * std::cos(y * 2 * M_PI / 80);
            const int square = ((x / 200) + (y / 200)) % 2 ? 20 : -20;
            for (int c = 0; c < 3; ++c) {
                const int v = int(std::lround(128 + 70 * wave * (c == 1 ? -1 : 1) + square)) +
                              c * 10 - 10;
                row[3 * x + c] = uint8_t(std::clamp(v, 0, 255));
            }
        }
    }
    return image;
}

// The mean difference per channel between a picture and the reference, leaving out a border
// of two pixels (filters treat edges each their own way); dx moves the reference to the right.
double MeanDifference(const Image &picture, const Image &reference, int dx = 0)
{
    double sum = 0;
    int64_t count = 0;
    for (int y = 2; y < picture.height() - 2; ++y)
        for (int x = 2; x < picture.width() - 2; ++x) {
            const uint32_t a = picture.pixel(x, y), b = reference.pixel(x - dx, y);
            for (int shift : {0, 8, 16}) {
                sum += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                ++count;
            }
        }
    return count ? sum / double(count) : 1e9;
}

} // namespace

// However the photo is shrunk on its way (a reduced JPEG decode, then the resampler or the
// thumbnail's averaging), the result stays close to the exact area average of the whole photo:
// nothing is blurred away or moved. The same measure tells a reference moved by one pixel far
// apart, so it would see a shifted result.
TEST_F(Imaging, PreparedPhotosAndThumbnailsStayCloseToTheExactAverage)
{
    struct Case
    {
        int width, height;
    };
    for (const Case c : {Case{1600, 1200}, Case{1601, 1203}, Case{1203, 1601}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        auto pattern = WavePattern(c.width, c.height);
        const fs::path file = dir.file("wave" + std::to_string(c.width) + ".jpg");
        ASSERT_EQ(EncodeImageFile(*pattern, file, kMimeJpeg, 100), ImageStatus::Ok);

        const fs::path out = dir.file("out/w" + std::to_string(c.width) + ".jpg");
        std::wstring destination = SystemPath(out);
        ASSERT_EQ(QORMediaServer::ImportImage(SystemPath(file), destination, 500, 500, false, 100),
                  S_OK);
        auto prepared = DecodeImageFile(out);
        ASSERT_TRUE(prepared);
        ASSERT_EQ(std::max(prepared->width(), prepared->height()), 500);
        auto reference = ScaleImageToBgra(*pattern, prepared->width(), prepared->height());
        ASSERT_TRUE(reference);
        EXPECT_LT(MeanDifference(*prepared, *reference), 2.5);
        EXPECT_GT(MeanDifference(*prepared, *reference, 1), 3 * 2.5);

        auto thumb = QORMediaServer::LoadThumbnail(SystemPath(file));
        ASSERT_TRUE(thumb);
        auto small = ScaleImageToBgra(*pattern, thumb->width(), thumb->height());
        // The reduced decode averages blocks of eight pixels before the thumbnail's own
        // average: a touch softer than one exact average, never a pixel away.
        EXPECT_LT(MeanDifference(*thumb, *small), 3.5);
        EXPECT_GT(MeanDifference(*thumb, *small, 1), 3 * 3.5);
    }
}

// The same for a photo stored turned or mirrored, in each of the eight orientations a camera
// records: the reduced decode's padding sits at the stored picture's right and bottom, which
// turning brings to any side, and neither the prepared photo nor the thumbnail is moved or
// stretched by it.
TEST_F(Imaging, PreparedPhotosAndThumbnailsOfEveryOrientationStayCloseToTheExactAverage)
{
    // Sides that no scale in eighths divides: each reduced decode ends in a padded column and row.
    auto pattern = WavePattern(1601, 1203);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation);
        // Stored so that turning it as the orientation says shows the pattern.
        const int inverse = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
        auto stored = ApplyOrientation(pattern->clone(), inverse);
        ASSERT_TRUE(stored);
        std::vector<uint8_t> jpeg, turned;
        ASSERT_EQ(EncodeImageData(*stored, kMimeJpeg, 100, jpeg), ImageStatus::Ok);
        ImageMetadata metadata;
        metadata.orientation = orientation;
        ASSERT_TRUE(WriteImageMetadata(jpeg, metadata, turned));
        const fs::path file = dir.file("turned" + std::to_string(orientation) + ".jpg");
        test::WriteFile(file, std::string(turned.begin(), turned.end()));

        const fs::path out = dir.file("out/t" + std::to_string(orientation) + ".jpg");
        std::wstring destination = SystemPath(out);
        ASSERT_EQ(QORMediaServer::ImportImage(SystemPath(file), destination, 500, 500, false, 100),
                  S_OK);
        auto prepared = DecodeImageFile(out);
        ASSERT_TRUE(prepared);
        ASSERT_EQ(prepared->width(), 500);
        auto reference = ScaleImageToBgra(*pattern, prepared->width(), prepared->height());
        ASSERT_TRUE(reference);
        EXPECT_LT(MeanDifference(*prepared, *reference), 2.5);

        auto thumb = QORMediaServer::LoadThumbnail(SystemPath(file));
        ASSERT_TRUE(thumb);
        auto small = ScaleImageToBgra(*pattern, thumb->width(), thumb->height());
        EXPECT_LT(MeanDifference(*thumb, *small), 3.5);
    }
}

TEST_F(Imaging, ThePreparedCopyShowsTheTransparentPartsOfAPhotoOnWhite)
{
    // Left half fully transparent over a dark colour nobody should see; right half black at
    // half alpha.
    auto photo = Image::Create(64, 32, PixelFormat::Bgra32);
    for (int y = 0; y < 32; ++y) {
        uint8_t *p = photo->scanLine(y);
        for (int x = 0; x < 64; ++x, p += 4) {
            const bool hidden = x < 32;
            p[0] = hidden ? 0x30 : 0;
            p[1] = hidden ? 0x20 : 0;
            p[2] = hidden ? 0x10 : 0;
            p[3] = hidden ? 0 : 128;
        }
    }
    std::string error;
    ASSERT_EQ(EncodeImageFile(*photo, dir.file("logo.png"), kMimePng, 90, &error), ImageStatus::Ok)
        << error;
    std::wstring destination = SystemPath(dir.file("004.png"));
    ASSERT_EQ(
        QORMediaServer::ImportImage(SystemPath(dir.file("logo.png")), destination, 1600, 1600, true),
        kSmallPhotoFlag);
    auto saved = DecodeImageFile(dir.file("004.png"));
    ASSERT_TRUE(saved);
    const int bpp = saved->bytesPerPixel();
    ASSERT_GE(bpp, 3);
    for (const int x : {0, 31, 32, 63}) {
        const uint8_t *p = saved->scanLine(16) + size_t(x) * bpp;
        const int expected = x < 32 ? 255 : 127; // white; black half over white
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(p[c]), expected, 1) << "x " << x << " channel " << c;
        if (bpp == 4)
            EXPECT_EQ(int(p[3]), 255) << "x " << x;
    }
}

TEST_F(Imaging, ThumbnailSizes)
{
    struct Case
    {
        int width, height, thumbWidth, thumbHeight;
    };
    for (const Case &c :
         {Case{4000, 3000, 160, 120}, Case{100, 50, 100, 50}, Case{1000, 100, 160, 16},
          Case{300, 1200, 30, 120}, Case{160, 120, 160, 120}}) {
        auto image = Picture(c.width, c.height, PixelFormat::Bgr24);
        auto thumb = QORMediaServer::MakeThumbnail(image.get());
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->width(), c.thumbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(thumb->height(), c.thumbHeight) << c.width << "x" << c.height;
    }
    WritePicture(dir.file("t.bmp"), 640, 480, PixelFormat::Bgr24, kMimeBmp);
    auto thumb = QORMediaServer::LoadThumbnail(SystemPath(dir.file("t.bmp")));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 160);
    EXPECT_FALSE(QORMediaServer::LoadThumbnail(SystemPath(dir.file("nothing.bmp"))));
}

// A JPEG photo's thumbnail comes from a reduced decode: it has the size the whole picture's
// thumbnail has, and each quarter of it the colour of that quarter of the photo.
TEST_F(Imaging, JpegThumbnailsFromAReducedDecodeKeepSizeAndColours)
{
    struct Case
    {
        int width, height, thumbWidth, thumbHeight;
    };
    const uint32_t colours[4] = {0xFFD02020, 0xFF20C020, 0xFF2020D0, 0xFFE0E0E0};
    for (const Case &c :
         {Case{2000, 1500, 160, 120}, Case{1601, 1203, 159, 120}, Case{1000, 100, 160, 16},
          Case{300, 1200, 30, 120}, Case{100, 50, 100, 50}}) {
        auto image = Image::Create(c.width, c.height, PixelFormat::Bgr24);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                image->setPixel(x, y, colours[(x * 2 / c.width) + 2 * (y * 2 / c.height)]);
        const fs::path file = dir.file("q" + std::to_string(c.width) + ".jpg");
        ASSERT_EQ(EncodeImageFile(*image, file, kMimeJpeg, 95), ImageStatus::Ok);
        auto thumb = QORMediaServer::LoadThumbnail(SystemPath(file));
        ASSERT_TRUE(thumb) << c.width;
        EXPECT_EQ(thumb->width(), c.thumbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(thumb->height(), c.thumbHeight) << c.width << "x" << c.height;
        for (int q = 0; q < 4; ++q) {
            const int x = (q % 2) * thumb->width() / 2 + thumb->width() / 4;
            const int y = (q / 2) * thumb->height() / 2 + thumb->height() / 4;
            const uint32_t got = thumb->pixel(x, y);
            for (int shift : {0, 8, 16})
                EXPECT_NEAR(int((got >> shift) & 0xFF), int((colours[q] >> shift) & 0xFF), 12)
                    << c.width << " quarter " << q << " shift " << shift;
        }
    }
}

// A camera's photo carries a small picture of itself in its EXIF block: the thumbnail is made
// from it, turned as the photo's orientation says, when it has the photo's proportions and is
// at least as large as the thumbnail; otherwise from the photo itself.
TEST_F(Imaging, ThumbnailsComeFromThePictureACameraStoresWhenItServes)
{
    struct Case
    {
        const char *what;
        int storedWidth, storedHeight, orientation;
        int thumbWidth, thumbHeight;
        bool fromStored;
    };
    const uint32_t kPhoto = 0xFF2020D0, kTop = 0xFFD02020, kBottom = 0xFF20C020;
    for (const Case &c : {Case{"as stored", 160, 120, 1, 160, 120, true},
                          Case{"turned a quarter", 160, 120, 6, 90, 120, true},
                          Case{"upside down", 160, 120, 3, 160, 120, true},
                          Case{"too small", 80, 60, 1, 160, 120, false},
                          Case{"other proportions", 160, 90, 1, 160, 120, false}}) {
        SCOPED_TRACE(c.what);
        auto photo = Image::Create(2000, 1500, PixelFormat::Bgr24);
        for (int y = 0; y < 1500; ++y)
            for (int x = 0; x < 2000; ++x)
                photo->setPixel(x, y, kPhoto);
        // The stored picture as the sensor saw it: one colour over the other, so that it shows
        // which way it was turned.
        auto stored = Image::Create(c.storedWidth, c.storedHeight, PixelFormat::Bgr24);
        for (int y = 0; y < c.storedHeight; ++y)
            for (int x = 0; x < c.storedWidth; ++x)
                stored->setPixel(x, y, y < c.storedHeight / 2 ? kTop : kBottom);
        std::vector<uint8_t> jpeg, small, file;
        ASSERT_EQ(EncodeImageData(*photo, kMimeJpeg, 90, jpeg), ImageStatus::Ok);
        ASSERT_EQ(EncodeImageData(*stored, kMimeJpeg, 95, small), ImageStatus::Ok);
        ImageMetadata metadata;
        metadata.orientation = c.orientation;
        ASSERT_TRUE(WriteImageMetadata(jpeg, metadata, small, file));
        const fs::path path = dir.file("camera.jpg");
        ASSERT_TRUE(WriteFileReplacing(path, file.data(), file.size()));

        auto thumb = QORMediaServer::LoadThumbnail(SystemPath(path));
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->width(), c.thumbWidth);
        EXPECT_EQ(thumb->height(), c.thumbHeight);
        const int w = thumb->width(), h = thumb->height();
        // Where the stored picture's top half shows once turned, and where its bottom half.
        struct At
        {
            int x, y;
        };
        At top{w / 2, h / 4}, bottom{w / 2, 3 * h / 4};
        if (c.orientation == 6) // turned clockwise: the stored top is on the right
            top = {3 * w / 4, h / 2}, bottom = {w / 4, h / 2};
        if (c.orientation == 3)
            std::swap(top, bottom);
        const uint32_t atTop = thumb->pixel(top.x, top.y), atBottom = thumb->pixel(bottom.x, bottom.y);
        for (int shift : {0, 8, 16}) {
            EXPECT_NEAR(int((atTop >> shift) & 0xFF),
                        int(((c.fromStored ? kTop : kPhoto) >> shift) & 0xFF), 16);
            EXPECT_NEAR(int((atBottom >> shift) & 0xFF),
                        int(((c.fromStored ? kBottom : kPhoto) >> shift) & 0xFF), 16);
        }
    }
}

TEST_F(Imaging, LoadingThroughARecordWithACacheMirrorsTheFile)
{
    fs::create_directories(dir.file("server/styles"));
    WritePicture(dir.file("server/styles/a.png"), 40, 30, PixelFormat::Bgr24, kMimePng);
    QORMediaServer record(L"//styles", SystemPath(dir.file("server")));
    record.envReplacement = SystemPath(dir.file("server"));
    record.cacheIn = std::make_unique<std::wstring>(SystemPath(dir.file("cache")));
    auto image = LocalLoadBitmap(record, SystemPath(dir.file("server/styles/a.png")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(test::ReadFile(dir.file("cache/styles/a.png")),
              test::ReadFile(dir.file("server/styles/a.png")));
    // Nothing to load: nothing served, nothing mirrored.
    EXPECT_FALSE(LocalLoadBitmap(record, SystemPath(dir.file("server/styles/b.png"))));
    EXPECT_FALSE(fs::exists(dir.file("cache/styles/b.png")));
}

TEST_F(Imaging, EncoderFollowsTheLastComponentsExtension)
{
    auto image = Picture(32, 16, PixelFormat::Bgr24);
    struct Case
    {
        const char *name;
        const char *signature; // empty: refused
    };
    for (const Case &c :
         {Case{"photo.gif/photo.jpg", "\xFF\xD8\xFF"}, Case{"a.jpg.d/b.GIF", "GIF8"},
          Case{"c.JPEG", "\xFF\xD8\xFF"}, Case{"d.tiff", "II*"}, Case{"e.tif", "II*"},
          Case{"f.bmp", "BM"}, Case{"g.png", "\x89PNG"}, Case{"h.txt", ""}, Case{"i.jpgx", ""},
          Case{"png", ""}}) {
        const fs::path file = dir.file(c.name);
        fs::create_directories(file.parent_path());
        const HRESULT result = QORMediaServer::SaveBitmap(image.get(), SystemPath(file));
        if (*c.signature) {
            EXPECT_EQ(result, S_OK) << c.name;
            EXPECT_EQ(Signature(file).rfind(c.signature, 0), 0u) << c.name;
        } else {
            EXPECT_NE(result, S_OK) << c.name;
            EXPECT_FALSE(fs::is_regular_file(file)) << c.name;
        }
    }
    EXPECT_EQ(QORMediaServer::SaveBitmap(nullptr, SystemPath(dir.file("null.jpg"))), E_FAIL);
}

TEST_F(Imaging, JpegQualitySettingAndResolutionAreWritten)
{
    auto image = Picture(256, 256, PixelFormat::Bgr24);
    SetJpegQuality(10);
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(image.get(), SystemPath(dir.file("low.jpg"))), S_OK);
    SetJpegQuality(95);
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(image.get(), SystemPath(dir.file("high.jpg"))), S_OK);
    SetJpegQuality(-1);
    ASSERT_EQ(QORMediaServer::SaveBitmapFile(image.get(), SystemPath(dir.file("none.jpg"))), S_OK);
    std::vector<uint8_t> standard;
    ASSERT_EQ(EncodeImageData(*image, kMimeJpeg, 75, standard), ImageStatus::Ok);
    EXPECT_LT(fs::file_size(dir.file("low.jpg")) * 2, fs::file_size(dir.file("high.jpg")));
    EXPECT_EQ(test::ReadFile(dir.file("none.jpg")), std::string(standard.begin(), standard.end()));

    // Surfaces carry the resolution setting.
    std::vector<uint8_t> pixels(size_t(64) * 4 * 32, 0x80);
    SetImageResolution(300);
    ASSERT_EQ(SaveSurfacePixels(pixels.data(), 64, 32, 64 * 4, SystemPath(dir.file("page.jpg"))),
              S_OK);
    auto page = DecodeImageFile(dir.file("page.jpg"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width(), 64);
    EXPECT_DOUBLE_EQ(page->dpiX(), 300);
    EXPECT_DOUBLE_EQ(page->dpiY(), 300);
    EXPECT_EQ(SaveSurfacePixels(nullptr, 64, 32, 256, SystemPath(dir.file("no.jpg"))), E_FAIL);
    EXPECT_EQ(SaveSurfacePixels(pixels.data(), 64, 32, 256, SystemPath(dir.file("no.txt"))),
              E_FAIL);
}

TEST_F(Imaging, ImportQualityIsTheCallersNotTheGlobalSetting)
{
    WritePicture(dir.file("photo.jpg"), 800, 600, PixelFormat::Bgr24, kMimeJpeg);
    SetJpegQuality(95);
    std::wstring low = SystemPath(dir.file("low.jpg"));
    std::wstring high = SystemPath(dir.file("high.jpg"));
    ASSERT_EQ(QORMediaServer::ImportImage(SystemPath(dir.file("photo.jpg")), low, 400, 400, false,
                                          10),
              S_OK);
    ASSERT_EQ(QORMediaServer::ImportImage(SystemPath(dir.file("photo.jpg")), high, 400, 400, false),
              S_OK);
    EXPECT_LT(fs::file_size(dir.file("low.jpg")) * 2, fs::file_size(dir.file("high.jpg")));
    // The import's own quality did not leak into the setting.
    EXPECT_EQ(GetJpegQuality(), 95);
}

// A page saved from a surface holds every row of it as it was, whatever the surface's pitch
// (rows padded beyond their pixels, or not): read back from a lossless file, pixel for pixel.
TEST_F(Imaging, ASavedPageHoldsEveryRowOfTheSurface)
{
    struct Case
    {
        int width, height, pitch;
    };
    for (const Case c : {Case{64, 32, 64 * 4}, Case{33, 7, 33 * 4 + 12}, Case{1, 1, 4},
                         Case{5, 300, 5 * 4 + 4}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch);
        std::vector<uint8_t> pixels(size_t(c.pitch) * size_t(c.height), 0xEE);
        auto argb = [](int x, int y) {
            return 0xFF000000u | uint32_t(x * 7 + 1) << 16 | uint32_t(y * 5 + 3) << 8 |
                   uint32_t((x + y) & 0xFF);
        };
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const uint32_t v = argb(x, y);
                uint8_t *p = pixels.data() + size_t(y) * size_t(c.pitch) + size_t(x) * 4;
                p[0] = uint8_t(v);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v >> 16);
                p[3] = uint8_t(v >> 24);
            }
        const fs::path file = dir.file("page" + std::to_string(c.height) + ".png");
        ASSERT_EQ(SaveSurfacePixels(pixels.data(), c.width, c.height, c.pitch, SystemPath(file)),
                  S_OK);
        auto page = DecodeImageFile(file);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->width(), c.width);
        ASSERT_EQ(page->height(), c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(page->pixel(x, y), argb(x, y)) << "at " << x << "," << y;
    }
}

// A prepared photo taken as it is onto a disk with no room for it: the answer is the full disk,
// the photo that was there before is still there, whole, and nothing is left beside it. The disk
// is a small file system of the test's own (a mount namespace of its own), where the system lets
// a test make one.
TEST_F(Imaging, APreparedPhotoTakenOntoAFullDiskLeavesTheOldPhotoWhole)
{
    const fs::path small = dir.file("small");
    fs::create_directories(small);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("zenolo-small", small.c_str(), "tmpfs", 0, "size=128k,mode=0700") != 0)
        GTEST_SKIP() << "no small file system: " << std::strerror(errno);
    struct Unmount
    {
        fs::path folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{small};

    // Noise compresses badly: the prepared photo is larger than the whole small disk.
    auto noise = Image::Create(600, 400, PixelFormat::Bgr24);
    uint32_t seed = 12345;
    for (size_t i = 0; i < noise->byteCount(); ++i) {
        seed = seed * 1103515245u + 12345u;
        noise->bits()[i] = uint8_t(seed >> 24);
    }
    const fs::path prepared = dir.file("prepared.jpg");
    ASSERT_EQ(EncodeImageFile(*noise, prepared, kMimeJpeg, 100), ImageStatus::Ok);
    ASSERT_GT(fs::file_size(prepared), 128u * 1024);
    const fs::path old = small / "001.jpg";
    WritePicture(old, 64, 48, PixelFormat::Bgr24, kMimeJpeg);
    const std::string before = test::ReadFile(old);

    std::wstring destination = SystemPath(old);
    EXPECT_EQ(QORMediaServer::ImportOrLinkImage(SystemPath(prepared), destination, 1024, 768),
              kDiskFullResult);
    EXPECT_EQ(test::ReadFile(old), before);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(small))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"001.jpg"});
}

// A prepared photo is taken as it is only when it is whole and fits the box both ways; any other
// is imported again. A link that cannot be renamed into place leaves no second name behind.
TEST_F(Imaging, APreparedPhotoIsLinkedOnlyWhenWholeAndInsideTheBox)
{
    // Noise: a file larger than the head that is read before the rest.
    const auto noise = [](int width, int height) {
        auto image = Image::Create(width, height, PixelFormat::Bgr24);
        uint32_t seed = 99;
        for (size_t i = 0; i < image->byteCount(); ++i) {
            seed = seed * 1103515245u + 12345u;
            image->bits()[i] = uint8_t(seed >> 24);
        }
        return image;
    };
    struct Case
    {
        const char *what;
        int width, height;
        enum { None, Tail, Middle } damage;
        bool linked;
        int importedWidth, importedHeight;
    };
    const Case cases[] = {
        {"inside the box", 800, 600, Case::None, true, 800, 600},
        {"the box's size", 1024, 768, Case::None, true, 1024, 768},
        {"a pixel taller than the box", 700, 769, Case::None, false, 699, 768},
        {"a pixel wider than the box", 1025, 700, Case::None, false, 1024, 699},
        {"whole head, damaged tail", 800, 600, Case::Tail, false, 0, 0},
        // Its form and its end mark are whole: only decoding it shows the damage.
        {"damaged middle, end mark kept", 800, 600, Case::Middle, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path prepared = dir.file(std::string("prepared-") + c.what + ".jpg");
        ASSERT_EQ(EncodeImageFile(*noise(c.width, c.height), prepared, kMimeJpeg, 90),
                  ImageStatus::Ok);
        std::string bytes = test::ReadFile(prepared);
        if (c.damage == Case::Tail) {
            ASSERT_GT(bytes.size(), 2 * kExifHeadBytes);
            std::fill(bytes.end() - 4096, bytes.end(), '\0');
            test::WriteFile(prepared, bytes);
        } else if (c.damage == Case::Middle) {
            ASSERT_GT(bytes.size(), 2 * kExifHeadBytes);
            const auto middle = bytes.begin() + std::ptrdiff_t(bytes.size() / 2);
            std::fill(middle, middle + 256, '\xFF');
            test::WriteFile(prepared, bytes);
        }
        const fs::path target = dir.file(std::string("work-") + c.what) / "001.jpg";
        std::wstring destination = SystemPath(target);
        const HRESULT result =
            QORMediaServer::ImportOrLinkImage(SystemPath(prepared), destination, 1024, 768);
        if (c.linked) {
            EXPECT_EQ(result, S_OK);
            EXPECT_EQ(test::ReadFile(target), bytes);
        } else if (c.damage != Case::None) {
            EXPECT_TRUE(!fs::exists(target) || test::ReadFile(target) != bytes)
                << "a damaged photo was taken as it is";
            // Nor imported: its missing part would show grey.
            EXPECT_NE(result, S_OK);
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(result, S_OK);
            ASSERT_NE(test::ReadFile(target), bytes);
            auto image = QORMediaServer::LoadBitmap(destination);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->width(), c.importedWidth);
            EXPECT_EQ(image->height(), c.importedHeight);
        }
        if (fs::exists(target.parent_path()))
            for (const auto &entry : fs::directory_iterator(target.parent_path()))
                EXPECT_EQ(entry.path().filename(), "001.jpg");
    }

    // Judged whole once, then written again in place, the same size, damaged in the middle: it
    // is judged afresh, not taken on the strength of the first look.
    {
        const fs::path prepared = dir.file("prepared-written again.jpg");
        ASSERT_EQ(EncodeImageFile(*noise(800, 600), prepared, kMimeJpeg, 90), ImageStatus::Ok);
        std::wstring first = SystemPath(dir.file("work-first") / "001.jpg");
        ASSERT_EQ(QORMediaServer::ImportOrLinkImage(SystemPath(prepared), first, 1024, 768), S_OK);
        const auto written = fs::last_write_time(prepared);
        std::string bytes = test::ReadFile(prepared);
        const auto middle = bytes.begin() + std::ptrdiff_t(bytes.size() / 2);
        std::fill(middle, middle + 256, '\xFF');
        test::WriteFile(prepared, bytes);
        // Written a second later, as the clock of the file system may not tell a quick write.
        fs::last_write_time(prepared, written + std::chrono::seconds(1));
        const fs::path target = dir.file("work-again") / "001.jpg";
        std::wstring destination = SystemPath(target);
        EXPECT_NE(QORMediaServer::ImportOrLinkImage(SystemPath(prepared), destination, 1024, 768),
                  S_OK);
        EXPECT_FALSE(fs::exists(target)) << "a photo damaged since it was judged was taken";
    }

    // The name taken by a folder: the rename fails and the link made for it goes again.
    const fs::path prepared = dir.file("prepared-inside the box.jpg");
    const fs::path blocked = dir.file("blocked");
    test::WriteFile(blocked / "001.jpg" / "something", "in the way");
    std::wstring destination = SystemPath(blocked / "001.jpg");
    EXPECT_NE(QORMediaServer::ImportOrLinkImage(SystemPath(prepared), destination, 1024, 768),
              S_OK);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(blocked))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"001.jpg"});
    EXPECT_EQ(test::ReadFile(blocked / "001.jpg" / "something"), "in the way");
}

// A prepared photo goes under the name asked for, exactly: the same photo beside it under that
// name in another case is another name, and the one asked for is still made.
TEST_F(Imaging, APreparedPhotoIsTakenUnderTheNameAskedForWhateverLiesBesideIt)
{
    const fs::path prepared = dir.file("prepared.jpg");
    WritePicture(prepared, 800, 600, PixelFormat::Bgr24, kMimeJpeg);
    const std::string bytes = test::ReadFile(prepared);
    const fs::path work = dir.file("work");
    fs::create_directories(work);
    fs::create_hard_link(prepared, work / "001.JPG");

    std::wstring destination = SystemPath(work / "001.jpg");
    EXPECT_EQ(QORMediaServer::ImportOrLinkImage(SystemPath(prepared), destination, 1024, 768),
              S_OK);
    ASSERT_TRUE(fs::exists(work / "001.jpg")) << "the photo was not put under its name";
    EXPECT_EQ(test::ReadFile(work / "001.jpg"), bytes);
    EXPECT_EQ(test::ReadFile(work / "001.JPG"), bytes);

    // Under that very name already: nothing is written, and nothing else is left.
    EXPECT_EQ(QORMediaServer::ImportOrLinkImage(SystemPath(prepared), destination, 1024, 768),
              S_OK);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(work))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"001.JPG", "001.jpg"}));
}

TEST_F(Imaging, FailedSaveKeepsTheOldFile)
{
    const fs::path target = dir.file("keep.gif");
    test::WriteFile(target, "the old picture");
    auto tooWide = Picture(70000, 1, PixelFormat::Indexed8);
    EXPECT_NE(QORMediaServer::SaveBitmap(tooWide.get(), SystemPath(target)), S_OK);
    EXPECT_EQ(test::ReadFile(target), "the old picture");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST_F(Imaging, TextThumbnailIsACaptionOnWhite)
{
    SetImageResolution(300);
    ASSERT_EQ(QORMediaServer::SaveTextThumbnail(L"Summer holidays at the lake",
                                                SystemPath(dir.file("caption.png"))),
              S_OK);
    auto caption = DecodeImageFile(dir.file("caption.png"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->width(), 160);
    EXPECT_EQ(caption->height(), 120);
    EXPECT_NEAR(caption->dpiX(), 300, 0.01); // PNG stores dots per metre
    EXPECT_EQ(caption->pixel(0, 119), 0xFFFFFFFFu);
    int dark = 0, darkLeftOfCentre = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 160; ++x)
            if ((caption->pixel(x, y) & 0xFF) < 128) {
                ++dark;
                darkLeftOfCentre += x < 80;
            }
    EXPECT_GT(dark, 40);                   // text drawn near the top
    EXPECT_GT(darkLeftOfCentre, dark / 4); // centred, not all on one side
    EXPECT_LT(darkLeftOfCentre, dark * 3 / 4);
}

TEST(ImagingSupport, SupportedNamesAndStart)
{
    for (const wchar_t *yes :
         {L"a.jpg", L"B.JPEG", L"c.Tif", L"d.tiff", L"e.png", L"f.gif", L"g.bmp"})
        EXPECT_TRUE(IsSupportedImageFile(yes)) << yes;
    for (const wchar_t *no : {L"a.jpe", L"b.txt", L"c.png.txt", L""})
        EXPECT_FALSE(IsSupportedImageFile(no)) << no;

    test::TempDir dir;
    SetSetting(Setting::ServerRoot, SystemPath(dir.file("server")));
    SetSetting(Setting::ClientRoot, SystemPath(dir.file("client")));
    SetSetting(Setting::HostRoot, SystemPath(dir.file("host")));
    InitializeImaging();
    ASSERT_TRUE(LocalMediaServer);
    ASSERT_EQ(MediaServerList.size(), 3u);
    EXPECT_EQ(MediaServerList[0]->xmlToken, L"//qor_localserver");
    EXPECT_EQ(MediaServerList[1]->xmlToken, L"//qor_localclient");
    EXPECT_EQ(MediaServerList[2]->xmlToken, L"//qor_localhost");
    EXPECT_EQ(GetCabinetToolFolder(), SystemPath(dir.file("host")) + L"\\Bin");
    TerminateImaging();
    ShutdownMediaServers();
    EXPECT_EQ(GetCabinetToolFolder(), kDefaultCabinetToolFolder);
    ResetPathRoots();
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
