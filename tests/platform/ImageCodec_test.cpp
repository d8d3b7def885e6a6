// The picture codecs: what each format decodes to, round trips of the three pixel formats,
// resolution and JPEG quality in the written files, and clear failures on broken input.

#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/ImageScale.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

using namespace zenolo;

namespace {

// A picture with known, smooth pixels (JPEG keeps them close) in the given format.
std::unique_ptr<Image> MakePicture(PixelFormat format, int width = 48, int height = 32)
{
    // The pixel patterns below are chosen so that neighbours differ only a little, which keeps
    // lossy codecs close to them.
    auto image = Image::Create(width, height, format);
    if (format == PixelFormat::Indexed8) {
        std::vector<uint32_t> palette;
        for (uint32_t i = 0; i < 16; ++i)
            palette.push_back(0xFF000000u | (i * 16) << 16 | (255 - i * 16) << 8 | 0x40);
        image->setPalette(palette);
    }
    for (int y = 0; y < height; ++y) {
        uint8_t *row = image->scanLine(y);
        for (int x = 0; x < width; ++x) {
            switch (format) {
            case PixelFormat::Indexed8:
                // Indices run in 4 x 4 blocks: pixel (5, 9) lies in block (1, 2) and gets index 3.
                row[x] = uint8_t((x / 4 + y / 4) % 16);
                break;
            case PixelFormat::Bgr24:
            case PixelFormat::Bgra32: {
                uint8_t *p = row + x * image->bytesPerPixel();
                p[0] = uint8_t(x * 5);
                p[1] = uint8_t(y * 7);
                // In the default 48 x 32 picture, red stays within 97..175 and blue (x * 5) and
                // green (y * 7) stay below 256, so the uint8_t casts never wrap there.
                p[2] = uint8_t(128 + x - y);
                if (format == PixelFormat::Bgra32)
                    p[3] = uint8_t(x < width / 2 ? 255 : 128);
                break;
            }
            }
        }
    }
    return image;
}

// Mean difference per channel, for lossy formats (JPEG, quantised GIF).
double MeanChannelDifference(const Image &a, const Image &b)
{
    // Compares pixel() values, 32-bit ARGB, one byte at a time, so alpha counts as a fourth
    // channel; b must be at least as large as a.
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int s = 0; s < 32; s += 8)
                total += std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF));
        }
    // Dividing by 4 channels times the pixel count gives the mean difference per channel.
    return total / (4.0 * a.width() * a.height());
}

int MaxChannelDifference(const Image &a, const Image &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int s = 0; s < 32; s += 8)
                worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)));
        }
    // The worst single channel difference over all pixels, alpha included; 0 means the pixels are
    // the same.
    return worst;
}

// Encodes, then decodes the bytes. A failure is recorded with EXPECT and gives back null, so each
// caller ASSERTs on the result before using it. Quality -1 passes no quality.
std::unique_ptr<Image> RoundTrip(const Image &image, const char *mime, int quality = -1)
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_EQ(EncodeImageData(image, mime, quality, bytes, &error), ImageStatus::Ok) << error;
    auto decoded = DecodeImageData(bytes.data(), bytes.size(), &error);
    EXPECT_TRUE(decoded) << mime << ": " << error;
    return decoded;
}

struct RoundTripCase
{
    const char *mime;
    PixelFormat in;
    PixelFormat out;
    // For lossy cases tolerance bounds MeanChannelDifference; otherwise it bounds
    // MaxChannelDifference.
    double tolerance; // per channel: the largest difference, or the mean one when lossy
    bool lossy = false;
};

class ImageRoundTrip : public testing::TestWithParam<RoundTripCase>
{
};

TEST_P(ImageRoundTrip, DecodesToTheFormatsFormatWithTheSamePixels)
{
    const RoundTripCase &c = GetParam();
    auto image = MakePicture(c.in);
    auto decoded = RoundTrip(*image, c.mime, 95);
    ASSERT_TRUE(decoded);
    // The decoded format is the one the codec gives back, which can differ from what went in; for
    // example, JPEG turns Indexed8 into Bgr24.
    EXPECT_EQ(decoded->format(), c.out);
    ASSERT_EQ(decoded->width(), image->width());
    ASSERT_EQ(decoded->height(), image->height());
    Image *compare = image.get();
    std::unique_ptr<Image> opaque;
    // An opaque copy is made only when alpha went in and the format came back without it.
    if (c.in == PixelFormat::Bgra32 && c.out != PixelFormat::Bgra32) {
        // Formats without alpha drop it.
        opaque = image->clone();
        for (int y = 0; y < opaque->height(); ++y)
            for (int x = 0; x < opaque->width(); ++x)
                opaque->scanLine(y)[4 * x + 3] = 255;
        compare = opaque.get();
    }
    if (c.lossy)
        EXPECT_LE(MeanChannelDifference(*compare, *decoded), c.tolerance);
    else
        EXPECT_LE(MaxChannelDifference(*compare, *decoded), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImageRoundTrip,
    testing::Values(RoundTripCase{kMimeJpeg, PixelFormat::Bgr24, PixelFormat::Bgr24, 2, true},
                    RoundTripCase{kMimeJpeg, PixelFormat::Indexed8, PixelFormat::Bgr24, 6, true},
                    RoundTripCase{kMimePng, PixelFormat::Indexed8, PixelFormat::Indexed8, 0},
                    RoundTripCase{kMimePng, PixelFormat::Bgr24, PixelFormat::Bgr24, 0},
                    RoundTripCase{kMimePng, PixelFormat::Bgra32, PixelFormat::Bgra32, 0},
                    RoundTripCase{kMimeGif, PixelFormat::Indexed8, PixelFormat::Indexed8, 0},
                    RoundTripCase{kMimeGif, PixelFormat::Bgr24, PixelFormat::Indexed8, 8, true},
                    RoundTripCase{kMimeTiff, PixelFormat::Indexed8, PixelFormat::Bgra32, 0},
                    // An RGB TIFF without alpha stays a 24-bit picture.
                    RoundTripCase{kMimeTiff, PixelFormat::Bgr24, PixelFormat::Bgr24, 0},
                    RoundTripCase{kMimeTiff, PixelFormat::Bgra32, PixelFormat::Bgra32, 1},
                    RoundTripCase{kMimeBmp, PixelFormat::Indexed8, PixelFormat::Indexed8, 0},
                    RoundTripCase{kMimeBmp, PixelFormat::Bgr24, PixelFormat::Bgr24, 0},
                    RoundTripCase{kMimeBmp, PixelFormat::Bgra32, PixelFormat::Bgra32, 0}));

TEST(ImageCodec, GreyJpegDecodesToIndexedGrey)
{
    // A 256-entry grey palette with indices 0, 16, …, 240 across each row.
    auto grey = Image::Create(16, 8, PixelFormat::Indexed8);
    std::vector<uint32_t> ramp;
    for (uint32_t i = 0; i < 256; ++i)
        ramp.push_back(0xFF000000u | i * 0x010101u);
    grey->setPalette(ramp);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            grey->scanLine(y)[x] = uint8_t(x * 16);
    auto decoded = RoundTrip(*grey, kMimeJpeg, 100);
    ASSERT_TRUE(decoded);
    // A grey JPEG comes back as a palette picture, not as 24-bit.
    EXPECT_EQ(decoded->format(), PixelFormat::Indexed8);
    EXPECT_LE(MaxChannelDifference(*grey, *decoded), 4);
}

TEST(ImageCodec, GifKeepsTheTransparentColour)
{
    auto image = MakePicture(PixelFormat::Indexed8);
    std::vector<uint32_t> palette = image->palette();
    // Clearing the alpha byte of entry 3 marks it as the transparent colour.
    palette[3] &= 0x00FFFFFF;
    image->setPalette(palette);
    auto decoded = RoundTrip(*image, kMimeGif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->paletteColor(3) >> 24, 0u);
    // Only the marked entry loses its alpha; entry 4 stays opaque.
    EXPECT_EQ(decoded->paletteColor(4) >> 24, 255u);
}

TEST(ImageCodec, ResolutionIsWrittenByEveryFormatThatCarriesOne)
{
    // GIF is left out because it has no resolution field. The 0.05 tolerance allows for how each
    // format stores resolution.
    for (const char *mime : {kMimeJpeg, kMimePng, kMimeTiff, kMimeBmp}) {
        auto image = MakePicture(PixelFormat::Bgr24);
        image->setResolution(300, 150);
        auto decoded = RoundTrip(*image, mime);
        ASSERT_TRUE(decoded);
        EXPECT_NEAR(decoded->dpiX(), 300, 0.05) << mime;
        EXPECT_NEAR(decoded->dpiY(), 150, 0.05) << mime;
    }
}

TEST(ImageCodec, JpegQualityIsHonoured)
{
    auto image = MakePicture(PixelFormat::Bgr24, 256, 256);
    std::vector<uint8_t> low, high, none, standard;
    ASSERT_EQ(EncodeImageData(*image, kMimeJpeg, 10, low), ImageStatus::Ok);
    ASSERT_EQ(EncodeImageData(*image, kMimeJpeg, 95, high), ImageStatus::Ok);
    ASSERT_EQ(EncodeImageData(*image, kMimeJpeg, -1, none), ImageStatus::Ok);
    ASSERT_EQ(EncodeImageData(*image, kMimeJpeg, 75, standard), ImageStatus::Ok);
    // Quality 10 must give less than half the bytes of quality 95.
    EXPECT_LT(low.size() * 2, high.size());
    // Byte-identical output shows that -1 leaves the encoder at its default.
    EXPECT_EQ(none, standard); // no quality parameter: the encoder's own 75
}

TEST(ImageCodec, BrokenInputFailsWithACause)
{
    std::string error;
    const uint8_t noise[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Ten bytes that match no format fail with a cause naming them as unknown.
    EXPECT_FALSE(DecodeImageData(noise, sizeof noise, &error));
    EXPECT_NE(error.find("unknown"), std::string::npos) << error;

    auto image = MakePicture(PixelFormat::Bgr24);
    for (const char *mime : {kMimePng, kMimeGif, kMimeTiff, kMimeBmp}) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(EncodeImageData(*image, mime, -1, bytes), ImageStatus::Ok);
        // Each format is cut to a third of its length, and each must fail with some cause.
        bytes.resize(bytes.size() / 3);
        error.clear();
        EXPECT_FALSE(DecodeImageData(bytes.data(), bytes.size(), &error)) << mime;
        EXPECT_FALSE(error.empty()) << mime;
    }

    test::TempDir dir;
    error.clear();
    EXPECT_FALSE(DecodeImageFile(dir.file("missing.jpg"), &error));
    // For a file that cannot be read, the cause names the file.
    EXPECT_NE(error.find("missing.jpg"), std::string::npos) << error;
}

namespace {

// CRC-32 computed bit by bit, starting from all ones and inverted at the end.
// PngWithShortPixelData uses it to rebuild the checksum of each chunk it shortens.
uint32_t Crc32(const uint8_t *data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Writes value as four big-endian bytes at bytes[at], which must already exist.
void PutBig32(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

// A PNG whose chunks are all whole and checked, but whose pixel data stops halfway.
std::vector<uint8_t> PngWithShortPixelData(const std::vector<uint8_t> &png)
{
    // The 8-byte signature is copied as is; after it, each chunk is a 4-byte length, a 4-byte
    // type, the data and a 4-byte CRC, so 12 + length bytes in all.
    std::vector<uint8_t> out(png.begin(), png.begin() + 8);
    // The loop stops once fewer than 12 bytes remain, the size of a chunk with no data.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                                uint32_t(png[at + 2]) << 8 | png[at + 3];
        const bool pixels = std::memcmp(&png[at + 4], "IDAT", 4) == 0;
        // Only IDAT chunks are halved. A 1000-byte IDAT becomes a 512-byte chunk holding 500 bytes
        // of data, while the input moves on by the full 1012.
        const uint32_t kept = pixels ? length / 2 : length;
        const size_t start = out.size();
        out.resize(start + 12 + kept);
        PutBig32(out, start, kept);
        std::memcpy(&out[start + 4], &png[at + 4], 4 + kept);
        // The CRC covers the type and the kept data, so every chunk still checks and the only
        // fault is missing pixel data.
        PutBig32(out, start + 8 + kept, Crc32(&out[start + 4], 4 + kept));
        at += 12 + length;
    }
    return out;
}

// An uncompressed RGB TIFF of width x height in strips of eight rows, its directory before its
// pixels (as cameras and scanners write it), so that a file cut short still opens and its first
// strips still read.
std::vector<uint8_t> TiffDirectoryFirst(int width, int height)
{
    // A little-endian header ("II", 42) whose first directory begins at offset 8, right after it.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const uint32_t rows = 8, strips = uint32_t((height + 7) / 8);
    const uint32_t stripBytes = uint32_t(width) * rows * 3;
    // Layout: the directory is a 2-byte count, 9 entries of 12 bytes and a 4-byte next-directory
    // link, so bitsAt = 122. The three 16-bit depths follow, so offsetsAt = 128, then the strip
    // offsets and the strip counts. For 64 x 48 there are 6 strips: countsAt = 152, dataAt = 176,
    // and the file is 176 + 9216 = 9392 bytes.
    const uint32_t entries = 9, bitsAt = 8 + 2 + entries * 12 + 4, offsetsAt = bitsAt + 6,
                   countsAt = offsetsAt + 4 * strips, dataAt = countsAt + 4 * strips;
    const uint32_t dataBytes = uint32_t(width * height * 3);
    u16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        // A single 16-bit value sits in the first two bytes of the 4-byte value field, padded with
        // zeros; anything else is stored as 32 bits (for arrays, their offset).
        if (type == 3 && count == 1) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    entry(256, 3, 1, uint32_t(width));
    entry(257, 3, 1, uint32_t(height));
    entry(258, 3, 3, bitsAt); // 8, 8, 8 bits
    entry(259, 3, 1, 1);      // no compression
    entry(262, 3, 1, 2);      // RGB
    entry(273, 4, strips, offsetsAt);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, rows);
    entry(279, 4, strips, countsAt);
    // Zero next-directory link: this directory is the only one.
    u32(0);
    u16(8);
    u16(8);
    u16(8);
    for (uint32_t i = 0; i < strips; ++i)
        u32(dataAt + i * stripBytes);
    for (uint32_t i = 0; i < strips; ++i)
        u32(std::min(stripBytes, dataBytes - i * stripBytes));
    for (uint32_t i = 0; i < dataBytes; ++i)
        b.push_back(uint8_t(40 + i % 97));
    return b;
}

} // namespace

// A picture whose data ends early, or that does not decode whole, is refused with its cause in
// every format: never a picture grey (or black) where its data is missing. In memory and read
// from a file through the reading window alike.
TEST(ImageCodec, APictureThatEndsEarlyOrDoesNotDecodeWholeIsRefused)
{
    auto picture = MakePicture(PixelFormat::Bgr24, 400, 300);
    std::vector<uint8_t> jpeg, png, gif;
    ASSERT_EQ(EncodeImageData(*picture, kMimeJpeg, 90, jpeg), ImageStatus::Ok);
    ASSERT_EQ(EncodeImageData(*MakePicture(PixelFormat::Bgra32, 400, 300), kMimePng, -1, png),
              ImageStatus::Ok);
    ASSERT_EQ(EncodeImageData(*picture, kMimeGif, -1, gif), ImageStatus::Ok);
    // A progressive JPEG read from the seed files.
    const std::vector<uint8_t> progressive =
        [] {
            std::ifstream in(test::SourceDir() / "fuzz" / "seeds" / "image" / "progressive.jpg",
                             std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
    ASSERT_GT(progressive.size(), 100u);
    const std::vector<uint8_t> tiff = TiffDirectoryFirst(64, 48);
    {
        // The whole files decode: what the cut ones lack is only their end.
        std::string error;
        // Every whole file decodes first, so each failure below can only come from the damage done
        // to it.
        for (const std::vector<uint8_t> *whole : std::initializer_list<const std::vector<uint8_t> *>{&jpeg, &png, &gif, &progressive, &tiff})
            EXPECT_TRUE(DecodeImageData(whole->data(), whole->size(), &error)) << error;
    }
    auto half = [](const std::vector<uint8_t> &bytes) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
    };
    // The first half of the JPEG followed by its end marker, 0xFF 0xD9, so the file looks
    // complete.
    std::vector<uint8_t> markedEnd = half(jpeg);
    markedEnd.push_back(0xFF);
    markedEnd.push_back(0xD9);
    // Its form and its end mark whole, its scan overwritten in the middle.
    std::vector<uint8_t> damagedMiddle = jpeg;
    // 256 bytes of 0xFF are written over the middle of the scan data, while the header and the end
    // stay intact.
    std::fill_n(damagedMiddle.begin() + std::ptrdiff_t(jpeg.size() / 2), 256, uint8_t(0xFF));
    // Planes one after another (its photometric entry made a planar-configuration one), its
    // first strip claiming 4 GB of a 9 KB file: the library reads on with a complaint, and what
    // it reads is not the picture the file claims.
    std::vector<uint8_t> overlongStrip = tiff;
    // Entries begin at offset 10, so entry 4 (tag 262) begins at 10 + 48 = 58. The first strip
    // count is at countsAt = 152 for these 6 strips.
    const size_t photometricTag = 8 + 2 + 4 * 12, firstCount = 8 + 2 + 9 * 12 + 4 + 6 + 4 * 6;
    ASSERT_EQ(overlongStrip[photometricTag], uint8_t(262 & 0xFF));
    // 262 and 284 share their high byte, so rewriting the low byte changes the tag, and its value
    // 2 now names separate planes.
    overlongStrip[photometricTag] = uint8_t(284 & 0xFF);
    ASSERT_EQ(overlongStrip[firstCount + 3], 0);
    // The top byte of the little-endian count 1536 (0x00000600) becomes 0xF2, giving 0xF2000600,
    // about 4 GB.
    overlongStrip[firstCount + 3] = 0xF2;
    const struct
    {
        const char *name;
        std::vector<uint8_t> bytes;
        // The text the cause must contain. An empty cause matches every error, since find("")
        // returns 0, so for those cases only a non-empty error is checked.
        const char *cause;
    } cases[] = {
        {"cut.jpg", half(jpeg), "ends early"},
        {"cut-with-end-mark.jpg", markedEnd, "damaged"},
        {"damaged-middle.jpg", damagedMiddle, "damaged"},
        {"cut-progressive.jpg", half(progressive), "ends early"},
        {"cut.png", half(png), ""},
        {"short-pixels.png", PngWithShortPixelData(png), ""},
        {"cut.gif", half(gif), ""},
        // A few hundred bytes short: within what the size check allows for headers.
        {"cut.tif", std::vector<uint8_t>(tiff.begin(), tiff.end() - 300), "damaged or ends early"},
        {"overlong-strip.tif", overlongStrip, "damaged or ends early"},
    };
    test::TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // In memory first, then written to a file and decoded twice through the file path, and
        // each route must give the same cause.
        EXPECT_FALSE(DecodeImageData(c.bytes.data(), c.bytes.size(), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        const std::filesystem::path file = dir.file(c.name);
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char *>(c.bytes.data()),
                      std::streamsize(c.bytes.size()));
        }
        // Decoded at an eighth (400 x 300 shrunk to cover 40 x 30): every coded block is still
        // read.
        const std::pair<int, int> small{40, 30};
        int width = 0, height = 0;
        error.clear();
        // The lambda ignores its context and always asks for 40 x 30, so &small only satisfies the
        // signature.
        EXPECT_FALSE(DecodeImageFileCovering(
            file, [](int, int, const void *) { return std::pair<int, int>(40, 30); }, &small,
            width, height, &error));
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        error.clear();
        EXPECT_FALSE(DecodeImageFile(file, &error));
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    }
}

TEST(ImageCodec, HugeDeclaredSizeIsRefusedBeforeAllocating)
{
    // A bitmap header claiming 60000 x 60000 pixels with no pixel data behind it.
    auto image = MakePicture(PixelFormat::Bgr24, 4, 4);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(EncodeImageData(*image, kMimeBmp, -1, bytes), ImageStatus::Ok);
    const uint32_t side = 60000;
    for (int offset : {18, 22})
        for (int i = 0; i < 4; ++i)
            bytes[size_t(offset + i)] = uint8_t(side >> (8 * i));
    std::string error;
    EXPECT_FALSE(DecodeImageData(bytes.data(), bytes.size(), &error));
    EXPECT_FALSE(error.empty());
}

TEST(ImageCodec, ShortPaletteReadsZeroBeyondItsEnd)
{
    // One palette entry, while pixel 1 uses index 7, past its end.
    auto image = Image::Create(2, 1, PixelFormat::Indexed8);
    image->setPalette({0xFFFF0000u});
    image->scanLine(0)[0] = 0;
    image->scanLine(0)[1] = 7;
    EXPECT_EQ(image->pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image->pixel(1, 0), 0u);
    auto decoded = RoundTrip(*image, kMimePng);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixel(0, 0), 0xFFFF0000u);
    // Only the colour is checked for the pixel past the palette; its alpha after the round trip is
    // not.
    EXPECT_EQ(decoded->pixel(1, 0) & 0x00FFFFFFu, 0u);
}

TEST(ImageCodec, FailedSaveLeavesTheOldFileAndNoStrayFile)
{
    test::TempDir dir;
    const auto target = dir.file("picture.gif");
    test::WriteFile(target, "old contents");
    // GIF cannot hold a picture wider than 65535 pixels.
    auto wide = Image::Create(70000, 1, PixelFormat::Indexed8);
    ASSERT_TRUE(wide);
    std::string error;
    EXPECT_NE(EncodeImageFile(*wide, target, kMimeGif, -1, &error), ImageStatus::Ok);
    EXPECT_EQ(test::ReadFile(target), "old contents");
    // The directory still holds only the target, so a failed save leaves no partly written file
    // beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    auto small = MakePicture(PixelFormat::Bgr24);
    ASSERT_EQ(EncodeImageFile(*small, target, kMimeGif, -1, &error), ImageStatus::Ok) << error;
    EXPECT_TRUE(DecodeImageFile(target));
    // A successful save replaces the old contents and still leaves a single file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ImageScale, AveragesTheCoveredAreaAndKeepsTransparencyFromDarkening)
{
    auto image = Image::Create(2, 2, PixelFormat::Bgra32);
    image->setPixel(0, 0, 0xFFFFFFFFu);
    image->setPixel(1, 0, 0xFF000000u);
    image->setPixel(0, 1, 0xFFFFFFFFu);
    image->setPixel(1, 1, 0x00000000u); // transparent
    // Two opaque white pixels, one opaque black and one fully transparent, averaged into a single
    // pixel.
    auto scaled = ScaleImageToBgra(*image, 1, 1);
    ASSERT_TRUE(scaled);
    const uint32_t p = scaled->pixel(0, 0);
    // Alpha is the plain average: (255 + 255 + 255 + 0) / 4 = 191.25, giving 191.
    EXPECT_EQ(p >> 24, 191u);  // three of four opaque
    // Colour is weighted by alpha: (255 + 255 + 0) / 3 = 170 from the three opaque pixels. An
    // unweighted average would have counted the transparent black pixel and given 127.
    EXPECT_EQ(p & 0xFF, 170u); // two white, one black among the opaque
}

} // namespace

namespace {

std::pair<int, int> CoverFromContext(int, int, const void *context)
{
    // context must point to a std::pair<int, int>, the size to cover; the picture's own size is
    // ignored.
    return *static_cast<const std::pair<int, int> *>(context);
}

} // namespace

TEST(ImageCodec, AJpegIsDecodedAtTheSmallestScaleThatCoversTheWantedSize)
{
    auto picture = MakePicture(PixelFormat::Bgr24, 800, 600);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(EncodeImageData(*picture, kMimeJpeg, 90, bytes), ImageStatus::Ok);
    struct Case
    {
        std::pair<int, int> cover;
        int width, height;
    } cases[] = {
        {{100, 75}, 100, 75},  // 1/8
        {{101, 75}, 200, 150}, // 2/8
        {{200, 1}, 200, 150},
        {{201, 150}, 300, 225}, // 3/8
        {{400, 300}, 400, 300}, // 4/8
        {{400, 301}, 500, 375}, // 5/8
        {{600, 450}, 600, 450}, // 6/8
        {{601, 1}, 700, 525},   // 7/8
        {{701, 525}, 800, 600}, // whole
        {{900, 700}, 800, 600}, // more than the picture: whole
        {{0, 0}, 800, 600},     // nothing wanted: whole
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cover.first << "x" << c.cover.second);
        int fullWidth = 0, fullHeight = 0;
        auto image = DecodeImageDataCovering(bytes.data(), bytes.size(), CoverFromContext,
                                             &c.cover, fullWidth, fullHeight);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_EQ(image->format(), PixelFormat::Bgr24);
        // The full size is reported whatever scale was used.
        EXPECT_EQ(fullWidth, 800);
        EXPECT_EQ(fullHeight, 600);
    }

    // Other formats are decoded whole, with their size reported.
    std::vector<uint8_t> png;
    ASSERT_EQ(EncodeImageData(*picture, kMimePng, -1, png), ImageStatus::Ok);
    const std::pair<int, int> small{100, 75};
    int fullWidth = 0, fullHeight = 0;
    auto whole = DecodeImageDataCovering(png.data(), png.size(), CoverFromContext, &small,
                                         fullWidth, fullHeight);
    ASSERT_TRUE(whole);
    // PNG ignores the wanted size and comes back at 800 wide.
    EXPECT_EQ(whole->width(), 800);
    EXPECT_EQ(fullWidth, 800);
    EXPECT_EQ(fullHeight, 600);
}

namespace {

// A bitmap file written byte by byte as other programs write them: a 40-byte info header, an
// optional palette (B, G, R, 0) or bit masks, then rows padded to four bytes, bottom-up unless
// the height is negative.
struct BmpFile
{
    int bits = 24;
    int width = 3;
    int height = 2; // negative: top-down
    uint32_t compression = 0;
    std::vector<uint32_t> palette;   // 0x00RRGGBB
    std::vector<uint32_t> masks;     // after the header, with compression 3
    std::vector<uint32_t> rows;      // pixel values in file order, width per row

    // Builds a file whose pixels are given in file order, so for a positive height the first row
    // of rows is the bottom one.
    std::vector<uint8_t> Bytes() const
    {
        auto put16 = [](std::vector<uint8_t> &v, uint32_t x) {
            v.push_back(uint8_t(x));
            v.push_back(uint8_t(x >> 8));
        };
        auto put32 = [&](std::vector<uint8_t> &v, uint32_t x) {
            put16(v, x & 0xFFFF);
            put16(v, x >> 16);
        };
        const int rowCount = height < 0 ? -height : height;
        // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits are 9 bytes plus 3 of
        // padding, and 3 pixels at 1 bit fill one byte padded to 4.
        const size_t rowBytes = ((size_t(width) * bits + 31) / 32) * 4;
        std::vector<uint8_t> pixels;
        for (int y = 0; y < rowCount; ++y) {
            std::vector<uint8_t> row(rowBytes, 0);
            for (int x = 0; x < width; ++x) {
                const uint32_t v = rows[size_t(y) * width + x];
                switch (bits) {
                // 1-bit pixels fill each byte from its top bit down; 4-bit pixels put the first
                // pixel in the high nibble.
                case 1: row[x / 8] |= uint8_t(v << (7 - x % 8)); break;
                case 4: row[x / 2] |= uint8_t(v << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = uint8_t(v); break;
                case 16: row[2 * x] = uint8_t(v); row[2 * x + 1] = uint8_t(v >> 8); break;
                case 24:
                    for (int i = 0; i < 3; ++i)
                        row[3 * x + i] = uint8_t(v >> (8 * i));
                    break;
                case 32:
                    for (int i = 0; i < 4; ++i)
                        row[4 * x + i] = uint8_t(v >> (8 * i));
                    break;
                }
            }
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
        // The pixels begin after the 14-byte file header, the 40-byte info header and then the
        // palette or masks, four bytes per entry.
        const uint32_t offset = uint32_t(14 + 40 + 4 * palette.size() + 4 * masks.size());
        std::vector<uint8_t> out{'B', 'M'};
        put32(out, uint32_t(offset + pixels.size()));
        put32(out, 0);
        put32(out, offset);
        put32(out, 40);
        put32(out, uint32_t(width));
        // A negative height is written in two's complement, which marks the rows as top-down.
        put32(out, uint32_t(height));
        put16(out, 1);
        put16(out, uint32_t(bits));
        put32(out, compression);
        put32(out, uint32_t(pixels.size()));
        put32(out, 2835);
        put32(out, 2835);
        // The colours-used field is the palette's length, and 0 marks every colour as important.
        put32(out, uint32_t(palette.size()));
        put32(out, 0);
        for (uint32_t c : palette)
            put32(out, c & 0x00FFFFFF);
        for (uint32_t m : masks)
            put32(out, m);
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

// A 5- or 6-bit channel widened as every bitmap reader does: rounded to the nearest of 0..255.
constexpr uint32_t Widen(uint32_t v, uint32_t max) { return (v * 255 + max / 2) / max; }

constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

} // namespace

TEST(ImageCodec, BitmapsOfEveryDepthAndRowOrderDecodeToTheirPixels)
{
    struct Case
    {
        const char *name;
        BmpFile file;
        std::vector<uint32_t> expected; // 0xAARRGGBB from the top row down
    };
    const uint32_t red5 = 31u << 10, green5 = 31u << 5, grey5 = 10u << 10 | 20u << 5 | 3u;
    const uint32_t grey565 = 10u << 11 | 40u << 5 | 3u;
    std::vector<uint32_t> ramp;
    for (uint32_t i = 0; i < 256; ++i)
        ramp.push_back(i << 16 | (255 - i) << 8 | i / 2);
    auto rampAt = [&](uint32_t i) { return 0xFF000000u | ramp[i]; };
    const Case cases[] = {
        {"1 bit, bottom-up",
         {1, 3, 2, 0, {0x102030, 0xF0E0D0}, {}, {1, 0, 1, /* top: */ 0, 0, 1}},
         {0xFF102030, 0xFF102030, 0xFFF0E0D0, 0xFFF0E0D0, 0xFF102030, 0xFFF0E0D0}},
        {"4 bits, bottom-up",
         {4, 3, 2, 0,
          {0x000000, 0x111111, 0x222222, 0x333333, 0x444444, 0x550000, 0x006600, 0x000077, 0, 0,
           0, 0, 0, 0, 0, 0xABCDEF},
          {},
          {15, 7, 6, /* top: */ 1, 5, 15}},
         {0xFF111111, 0xFF550000, 0xFFABCDEF, 0xFFABCDEF, 0xFF000077, 0xFF006600}},
        {"8 bits, top-down",
         {8, 3, -2, 0, ramp, {}, {0, 199, 3, 100, 2, 255}},
         {rampAt(0), rampAt(199), rampAt(3), rampAt(100), rampAt(2), rampAt(255)}},
        {"16 bits 5-5-5, bottom-up",
         {16, 3, 2, 0, {}, {}, {grey5, 0, 0x7FFF, /* top: */ red5, green5, 31}},
         {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, Argb(255, Widen(10, 31), Widen(20, 31), Widen(3, 31)),
          0xFF000000, 0xFFFFFFFF}},
        {"16 bits 5-6-5 with masks",
         {16, 3, -2, 3, {}, {0xF800, 0x07E0, 0x001F}, {0xF800, 0x07E0, 0x001F, grey565, 0, 0xFFFF}},
         {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, Argb(255, Widen(10, 31), Widen(40, 63), Widen(3, 31)),
          0xFF000000, 0xFFFFFFFF}},
        {"24 bits, bottom-up",
         {24, 3, 2, 0, {}, {}, {0x010203, 0x040506, 0x070809, 0xA0B0C0, 0xD0E0F0, 0x112233}},
         {0xFFA0B0C0, 0xFFD0E0F0, 0xFF112233, 0xFF010203, 0xFF040506, 0xFF070809}},
        {"24 bits, top-down",
         {24, 3, -2, 0, {}, {}, {0x010203, 0x040506, 0x070809, 0xA0B0C0, 0xD0E0F0, 0x112233}},
         {0xFF010203, 0xFF040506, 0xFF070809, 0xFFA0B0C0, 0xFFD0E0F0, 0xFF112233}},
        {"32 bits with alpha",
         {32, 3, -2, 0, {}, {}, {0x80102030, 0xFF405060, 0x00708090, 1, 2, 0x01000003}},
         {0x80102030, 0xFF405060, 0x00708090, 1, 2, 0x01000003}},
        {"32 bits whose fourth byte is all zero: opaque",
         {32, 3, 2, 0, {}, {}, {0x102030, 0x405060, 0x708090, 1, 2, 3}},
         {0xFF000001, 0xFF000002, 0xFF000003, 0xFF102030, 0xFF405060, 0xFF708090}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.file.Bytes();
        std::string error;
        auto image = DecodeImageData(bytes.data(), bytes.size(), &error);
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->width(), 3);
        ASSERT_EQ(image->height(), 2);
        // Pixel i is at (i % 3, i / 3), from the top row down, the order expected uses.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(image->pixel(i % 3, i / 3), c.expected[size_t(i)])
                << "pixel " << i % 3 << "," << i / 3 << std::hex << " got "
                << image->pixel(i % 3, i / 3) << " want " << c.expected[size_t(i)];
    }
}

namespace {

std::vector<uint8_t> ReadBytes(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file; a file that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a decode did in a child process of its own: whether the picture came back, the cause
// when it did not, and how far the child's peak resident memory rose above what it began with.
struct ChildDecode
{
    bool decoded = false;
    bool coveringDecoded = false;
    // In kilobytes, the unit ru_maxrss uses on Linux.
    long peakGrowthKb = 0;
    char cause[200] = {};
};

// Each decode runs in a forked child, so its peak memory is measured apart from the test runner's
// and a crash in it cannot end the run. A pipe failure is reported and gives a default result
// (nothing decoded).
ChildDecode DecodeInChild(const std::vector<uint8_t> &bytes)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        // A forked process starts with its peak at what it has now.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        ChildDecode result;
        std::string error;
        result.decoded = DecodeImageData(bytes.data(), bytes.size(), &error) != nullptr;
        std::snprintf(result.cause, sizeof result.cause, "%s", error.c_str());
        int width = 0, height = 0;
        // The reduced decode asks for 160 x 120 and passes no context.
        result.coveringDecoded =
            DecodeImageDataCovering(
                bytes.data(), bytes.size(),
                [](int, int, const void *) { return std::pair<int, int>(160, 120); }, nullptr,
                width, height) != nullptr;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        result.peakGrowthKb = after.ru_maxrss - before.ru_maxrss;
        const bool sent = ::write(fds[1], &result, sizeof result) == ssize_t(sizeof result);
        // _exit leaves without running the test framework's exit handling inside the child; its
        // status tells whether the whole result was sent.
        _exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    ChildDecode result;
    const bool read = ::read(fds[0], &result, sizeof result) == ssize_t(sizeof result);
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The result counts only if the child sent all of it and exited with status 0.
    EXPECT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
    return result;
}

} // namespace

TEST(ImageCodec, HeadersClaimingMoreThanTheFileHoldsAreRefusedInLittleMemory)
{
    // A few hundred bytes each, whose headers claim 65500 x 65500 pixels (beyond any camera),
    // or 11000 x 11000 behind far fewer bytes than the format's compression could expand to
    // that. Each is refused with its cause, by the whole decoder and by the thumbnail's reduced
    // one, before the decoder reserves memory for the picture.
    const std::filesystem::path seeds = test::SourceDir() / "fuzz" / "seeds" / "image";
    struct Case
    {
        std::filesystem::path file;
        const char *cause;
    };
    const Case cases[] = {
        {test::SourceDir() / "fuzz" / "regressions" / "image" / "progressive-65500x65500.jpg",
         "too large (65500 x 65500 pixels)"},
        {seeds / "huge-baseline.jpg", "too large (65500 x 65500 pixels)"},
        {seeds / "huge.png", "65500"},
        {seeds / "huge.gif", "too large (65535 x 65535 pixels)"},
        {seeds / "huge.tif", "too large (65500 x 65500 pixels)"},
        {seeds / "huge.bmp", "too large (65500 x 65500 pixels)"},
        {seeds / "large16.png", "too short"},
        {seeds / "large.gif", "too short"},
        {seeds / "large.tif", "too short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const std::vector<uint8_t> bytes = ReadBytes(c.file);
        ASSERT_GT(bytes.size(), 16u);
        // Every file is small, so any large allocation would come from trusting its header.
        ASSERT_LT(bytes.size(), 1000u);
        const ChildDecode result = DecodeInChild(bytes);
        EXPECT_FALSE(result.decoded);
        EXPECT_FALSE(result.coveringDecoded);
        EXPECT_NE(std::strstr(result.cause, c.cause), nullptr) << result.cause;
        // Peak growth must stay under 100 MB.
        EXPECT_LT(result.peakGrowthKb, 100 * 1024);
    }
}

// Large plain (one-frame) GIFs, from one colour (the most an LZW stream compresses) to many
// colours: each decodes whole, to its own pixels, into an 8-bit picture, and the decoder's
// memory grows by little more than that picture.
TEST(ImageCodec, ALargePlainGifDecodesToItsPixelsInLittleMoreThanItsPicture)
{
    struct Case
    {
        const char *name;
        int width, height;
        // Gives the palette index of each pixel, so each case defines its picture.
        uint8_t (*index)(int x, int y);
    };
    const Case cases[] = {
        {"one colour", 4800, 3200, [](int, int) { return uint8_t(3); }},
        {"two colours in stripes", 2400, 1600, [](int x, int) { return uint8_t(x % 2); }},
        {"bands of every colour", 2048, 1536,
         [](int x, int y) { return uint8_t((x / 16 + y / 12) & 0xFF); }},
        {"one row unlike the rest", 4800, 3200,
         [](int x, int y) { return uint8_t(y == 3199 ? 200 + x % 7 : 9); }},
    };
    std::vector<uint32_t> palette;
    for (unsigned i = 0; i < 256; ++i)
        palette.push_back(0xFF000000u | (i * 37 & 0xFF) << 16 | (i * 101 & 0xFF) << 8 | (255 - i));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto image = Image::Create(c.width, c.height, PixelFormat::Indexed8);
        ASSERT_TRUE(image);
        image->setPalette(palette);
        for (int y = 0; y < c.height; ++y) {
            uint8_t *row = image->scanLine(y);
            for (int x = 0; x < c.width; ++x)
                row[x] = c.index(x, y);
        }
        std::vector<uint8_t> bytes;
        ASSERT_EQ(EncodeImageData(*image, kMimeGif, -1, bytes), ImageStatus::Ok);
        std::string error;
        auto decoded = DecodeImageData(bytes.data(), bytes.size(), &error);
        ASSERT_TRUE(decoded) << error << " (" << bytes.size() << " bytes)";
        EXPECT_EQ(decoded->format(), PixelFormat::Indexed8);
        ASSERT_EQ(decoded->width(), c.width);
        ASSERT_EQ(decoded->height(), c.height);
        for (unsigned i = 0; i < 256; ++i)
            ASSERT_EQ(decoded->paletteColor(i), palette[i]) << "colour " << i;
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            if (std::memcmp(decoded->scanLine(y), image->scanLine(y), size_t(c.width)) != 0 &&
                ++wrong <= 3)
                ADD_FAILURE() << "row " << y << " differs";
        EXPECT_EQ(wrong, 0);
        // The pictures are freed here so the child starts without them.
        decoded.reset();
        image.reset();
        const ChildDecode child = DecodeInChild(bytes);
        EXPECT_TRUE(child.decoded) << child.cause;
        EXPECT_TRUE(child.coveringDecoded) << child.cause;
        // For example, 4800 x 3200 is 15000 kB, so that case may grow by at most 2 x 15000 + 16384
        // = 46384 kB.
        const long pictureKb = long(c.width) * c.height / 1024;
        EXPECT_LT(child.peakGrowthKb, 2 * pictureKb + 16 * 1024);
    }
}

// A GIF's logical screen may be far larger than its one frame (a small picture placed on a large
// canvas): the file then holds only the frame's few codes, and decodes to the whole canvas, the
// frame's pixels where it is placed and the background colour around it.
TEST(ImageCodec, ASmallGifFrameOnALargeCanvasDecodesToTheCanvas)
{
    struct Case
    {
        const char *name;
        int screenWidth, screenHeight, left, top;
        int width, height; // what the picture decodes to
    };
    const Case cases[] = {
        {"the frame is the canvas", 4, 2, 0, 0, 4, 2},
        {"a small frame on a large canvas", 4000, 3000, 0, 0, 4000, 3000},
        {"a small frame far inside a larger canvas", 6000, 4000, 5000, 3000, 6000, 4000},
        {"a frame beyond the canvas widens it", 10, 10, 20, 30, 24, 32},
    };
    auto frame = Image::Create(4, 2, PixelFormat::Indexed8);
    ASSERT_TRUE(frame);
    frame->setPalette({0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            frame->scanLine(y)[x] = uint8_t(1 + (x + y) % 3);
    std::vector<uint8_t> plain;
    ASSERT_EQ(EncodeImageData(*frame, kMimeGif, -1, plain), ImageStatus::Ok);
    ASSERT_GT(plain.size(), 13u);
    // The image descriptor: after the header, the global colour table and any extensions.
    size_t at = 13 + ((plain[10] & 0x80) ? 3u << ((plain[10] & 7) + 1) : 0u);
    // Each extension (0x21) has an introducer and a label, then length-prefixed sub-blocks ending
    // with a zero byte, all of which are skipped.
    while (at < plain.size() && plain[at] == 0x21) {
        at += 2;
        while (at < plain.size() && plain[at] != 0)
            at += plain[at] + 1u;
        ++at;
    }
    ASSERT_LT(at + 9, plain.size());
    // The image descriptor: 0x2C, then the frame's left and top as 16-bit little-endian values at
    // +1 and +3.
    ASSERT_EQ(plain[at], 0x2C);
    auto put16 = [](std::vector<uint8_t> &b, size_t i, int v) {
        b[i] = uint8_t(v & 0xFF);
        b[i + 1] = uint8_t(v >> 8);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = plain;
        // The logical screen's width and height, at bytes 6 and 8.
        put16(bytes, 6, c.screenWidth);
        put16(bytes, 8, c.screenHeight);
        bytes[11] = 0; // the background: colour 0
        put16(bytes, at + 1, c.left);
        put16(bytes, at + 3, c.top);
        std::string error;
        auto decoded = DecodeImageData(bytes.data(), bytes.size(), &error);
        ASSERT_TRUE(decoded) << error;
        ASSERT_EQ(decoded->width(), c.width);
        ASSERT_EQ(decoded->height(), c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            const uint8_t *row = decoded->scanLine(y);
            for (int x = 0; x < c.width; ++x) {
                const bool inFrame = x >= c.left && x < c.left + 4 && y >= c.top && y < c.top + 2;
                // Outside the frame, every pixel must be the background index 0.
                const uint8_t want = inFrame ? frame->scanLine(y - c.top)[x - c.left] : 0;
                if (row[x] != want && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(row[x])
                                  << ", not " << int(want);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A valid progressive JPEG of 316 scans (each coefficient of a grey picture sent in five
// passes): far more than any encoder makes, and each scan makes the decoder walk the whole
// picture again.
std::vector<uint8_t> ManyScansJpeg()
{
    // Built with libjpeg directly, since EncodeImageData offers no choice of scans.
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> scans;
    scans.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    // One DC scan, then for each of the 63 AC coefficients a first pass at bit 4 and four
    // refinements down to bit 0: 1 + 63 x 5 = 316 scans.
    for (int k = 1; k < 64; ++k) {
        scans.push_back({1, {0, 0, 0, 0}, k, k, 0, 4});
        for (int al = 3; al >= 0; --al)
            scans.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
    }
    c.scan_info = scans.data();
    c.num_scans = int(scans.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            row[size_t(x)] = JSAMPLE((x * 16 + y * 7) & 0xff);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&c);
    // jpeg_mem_dest allocated the buffer, which is freed here once it has been copied.
    std::free(out);
    return bytes;
}

TEST(ImageCodec, AJpegOfMoreScansThanAnyEncoderMakesIsRefused)
{
    const std::vector<uint8_t> bytes = ManyScansJpeg();
    // At least eight bytes per scan, so all 316 scans were written.
    ASSERT_GT(bytes.size(), 316u * 8);
    // Run in a child, so a decoder that did walk all the scans cannot hold up the run or bring it
    // down.
    const ChildDecode result = DecodeInChild(bytes);
    EXPECT_FALSE(result.decoded);
    EXPECT_NE(std::strstr(result.cause, "too many scans"), nullptr) << result.cause;
}

TEST(ImageCodec, OddButRealFilesDecode)
{
    // Progressive, arithmetic-coded and CMYK JPEGs; 16-bit PNGs (one interlaced) and TIFFs.
    const std::filesystem::path seeds = test::SourceDir() / "fuzz" / "seeds" / "image";
    struct Case
    {
        const char *name;
        int width, height;
        PixelFormat format;
    };
    const Case cases[] = {
        {"progressive.jpg", 40, 30, PixelFormat::Bgr24},
        {"arithmetic.jpg", 40, 30, PixelFormat::Bgr24},
        {"cmyk.jpg", 24, 16, PixelFormat::Bgr24},
        {"grey16.png", 20, 12, PixelFormat::Bgr24},
        {"rgba16-interlaced.png", 20, 12, PixelFormat::Bgra32},
        {"rgb16.tif", 20, 12, PixelFormat::Bgr24},
        {"rgba-deflate.tif", 20, 12, PixelFormat::Bgra32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = ReadBytes(seeds / c.name);
        std::string error;
        auto image = DecodeImageData(bytes.data(), bytes.size(), &error);
        ASSERT_NE(image, nullptr) << error;
        EXPECT_EQ(image->width(), c.width);
        EXPECT_EQ(image->height(), c.height);
        EXPECT_EQ(image->format(), c.format);
        // Not one flat colour: the rows were read.
        EXPECT_NE(image->pixel(0, 0), image->pixel(c.width - 1, c.height - 1));
    }
}

// The one rule the decoder and the preparation's memory estimate share: the smallest number of
// eighths whose rounded-up sides cover the wanted size.
TEST(ImageCodec, JpegScaleRuleInEighths)
{
    struct Case
    {
        int width, height, coverWidth, coverHeight, eighths;
    } cases[] = {
        {4000, 3000, 160, 120, 1},   {4000, 3000, 1024, 768, 3}, {4000, 3000, 1600, 1200, 4},
        {2000, 1500, 1024, 768, 5},  {4001, 3001, 501, 376, 1},  {4001, 3001, 502, 376, 2},
        {4000, 3000, 3501, 1, 8},    {4000, 3000, 0, 0, 8},      {4000, 3000, -5, 10, 8},
        {3000, 4000, 768, 1024, 3},  {17, 9, 3, 2, 1},           {17, 9, 4, 2, 2},
        {1, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.coverWidth
                                        << "x" << c.coverHeight);
        const int eighths = JpegEighthsCovering(c.width, c.height, c.coverWidth, c.coverHeight);
        EXPECT_EQ(eighths, c.eighths);
        // Below 8, the chosen scale must cover both wanted sides.
        if (eighths < 8) {
            EXPECT_GE(JpegScaledSide(c.width, eighths), c.coverWidth);
            EXPECT_GE(JpegScaledSide(c.height, eighths), c.coverHeight);
        }
        // The scale one eighth smaller must fail to cover one of them, so the chosen scale is the
        // smallest.
        if (eighths > 1 && c.coverWidth > 0 && c.coverHeight > 0)
            EXPECT_FALSE(JpegScaledSide(c.width, eighths - 1) >= c.coverWidth &&
                         JpegScaledSide(c.height, eighths - 1) >= c.coverHeight);
    }
    // 4001 x 3 / 8 = 1500.375, rounded up to 1501.
    EXPECT_EQ(JpegScaledSide(4001, 3), 1501);
    EXPECT_EQ(JpegScaledSide(4000, 8), 4000);
}

// A file decoded through the reading window gives the picture the whole file in memory gives,
// for every kind of JPEG (turned by its orientation, progressive, arithmetic-coded, CMYK, grey)
// and for the other formats (read whole); a file that is not there or not a file
// gives none, with a cause.
TEST(ImageCodec, AFileDecodedThroughAWindowEqualsTheWholeFileDecoded)
{
    test::TempDir dir;
    const std::filesystem::path seeds = test::SourceDir() / "fuzz" / "seeds" / "image";
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    auto picture = MakePicture(PixelFormat::Bgr24, 300, 200);
    std::vector<uint8_t> jpeg, turned, png, grey;
    ASSERT_EQ(EncodeImageData(*picture, kMimeJpeg, 90, jpeg), ImageStatus::Ok);
    ImageMetadata upright;
    // Orientation 6 is written into the JPEG's metadata, without re-encoding the pixels.
    upright.orientation = 6;
    ASSERT_TRUE(WriteImageMetadata(jpeg, upright, turned));
    auto alpha = MakePicture(PixelFormat::Bgra32, 300, 200);
    ASSERT_EQ(EncodeImageData(*alpha, kMimePng, -1, png), ImageStatus::Ok);
    auto greyPicture = MakePicture(PixelFormat::Indexed8, 300, 200);
    std::vector<uint32_t> greys;
    // A grey palette, so this JPEG is the grey kind.
    for (uint32_t i = 0; i < 256; ++i)
        greys.push_back(0xFF000000u | i << 16 | i << 8 | i);
    greyPicture->setPalette(greys);
    ASSERT_EQ(EncodeImageData(*greyPicture, kMimeJpeg, 90, grey), ImageStatus::Ok);
    files.push_back({"plain.jpg", jpeg});
    files.push_back({"turned.jpg", turned});
    files.push_back({"alpha.png", png});
    files.push_back({"grey.jpg", grey});
    for (const char *seed : {"progressive.jpg", "arithmetic.jpg", "cmyk.jpg"})
        files.push_back({seed, ReadBytes(seeds / seed)});
    // Two reduced sizes and {0, 0}, the whole picture.
    const std::pair<int, int> covers[] = {{20, 15}, {100, 100}, {0, 0}};
    for (const auto &[name, bytes] : files) {
        const std::filesystem::path file = dir.file(name);
        {
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        }
        for (const auto &cover : covers) {
            SCOPED_TRACE(testing::Message() << name << " covering " << cover.first << "x"
                                            << cover.second);
            int memoryWidth = 0, memoryHeight = 0, fileWidth = 0, fileHeight = 0;
            auto inMemory = DecodeImageDataCovering(bytes.data(), bytes.size(), CoverFromContext,
                                                    &cover, memoryWidth, memoryHeight);
            std::string error;
            auto fromFile = DecodeImageFileCovering(file, CoverFromContext, &cover, fileWidth,
                                                    fileHeight, &error);
            ASSERT_TRUE(inMemory);
            ASSERT_TRUE(fromFile) << error;
            EXPECT_EQ(fileWidth, memoryWidth);
            EXPECT_EQ(fileHeight, memoryHeight);
            ASSERT_EQ(fromFile->width(), inMemory->width());
            ASSERT_EQ(fromFile->height(), inMemory->height());
            EXPECT_EQ(fromFile->format(), inMemory->format());
            // Equality is byte for byte, row by row, over width times bytes per pixel.
            for (int y = 0; y < inMemory->height(); ++y)
                ASSERT_EQ(std::memcmp(fromFile->scanLine(y), inMemory->scanLine(y),
                                      size_t(inMemory->width()) * inMemory->bytesPerPixel()),
                          0)
                    << "row " << y;
        }
    }
    // The orientation turned the picture and its full size.
    const std::pair<int, int> small{20, 15};
    int width = 0, height = 0;
    auto turnedImage =
        DecodeImageFileCovering(dir.file("turned.jpg"), CoverFromContext, &small, width, height);
    ASSERT_TRUE(turnedImage);
    // The 300 x 200 picture is reported as 200 x 300 full size, and it decodes taller than wide.
    EXPECT_EQ(width, 200);
    EXPECT_EQ(height, 300);
    EXPECT_LT(turnedImage->width(), turnedImage->height());
    // Neither a missing file nor a directory gives a picture, and each gives a cause.
    for (const std::filesystem::path &missing : {dir.file("none.jpg"), dir.path()}) {
        std::string error;
        EXPECT_FALSE(DecodeImageFileCovering(missing, CoverFromContext, &small, width, height,
                                             &error));
        EXPECT_FALSE(error.empty());
    }
}
