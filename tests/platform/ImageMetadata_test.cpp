// A photo's metadata: the camera's orientation tag turns every decode of it upright (the whole
// picture and the reduced decode for thumbnails and import), its title is read, and a damaged
// EXIF block changes nothing about the picture.

#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageMetadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace zenolo;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu,
                   kWhite = 0xFFFFFFFFu;

// A stored picture of four solid quarters: red, green above; blue, white below.
std::vector<uint8_t> Quarters(int width, int height)
{
    auto image = Image::Create(width, height, PixelFormat::Bgr24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->setPixel(x, y,
                            y < height / 2 ? (x < width / 2 ? kRed : kGreen)
                                           : (x < width / 2 ? kBlue : kWhite));
    std::vector<uint8_t> jpeg;
    EXPECT_EQ(EncodeImageData(*image, kMimeJpeg, 95, jpeg), ImageStatus::Ok);
    return jpeg;
}

std::vector<uint8_t> Tagged(const std::vector<uint8_t> &jpeg, int orientation,
                            const std::wstring &title = {})
{
    ImageMetadata metadata;
    metadata.orientation = orientation;
    metadata.title = title;
    std::vector<uint8_t> out;
    EXPECT_TRUE(WriteImageMetadata(jpeg, metadata, out));
    return out;
}

// The colour nearest to a pixel among the four (JPEG shifts them a little).
uint32_t Nearest(uint32_t pixel)
{
    uint32_t best = 0;
    int bestDistance = 1 << 30;
    for (uint32_t c : {kRed, kGreen, kBlue, kWhite}) {
        int d = 0;
        for (int s = 0; s < 24; s += 8)
            d += std::abs(int((pixel >> s) & 0xFF) - int((c >> s) & 0xFF));
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

struct Corners
{
    uint32_t topLeft, topRight, bottomLeft, bottomRight;
};

Corners CornersOf(const Image &image)
{
    const int w = image.width(), h = image.height();
    const int dx = std::max(1, w / 8), dy = std::max(1, h / 8);
    return {Nearest(image.pixel(dx, dy)), Nearest(image.pixel(w - 1 - dx, dy)),
            Nearest(image.pixel(dx, h - 1 - dy)), Nearest(image.pixel(w - 1 - dx, h - 1 - dy))};
}

struct OrientationCase
{
    int orientation;
    Corners upright; // what a person sees in the corners
};

// The stored picture is red green / blue white; each tag says how to turn it.
const OrientationCase kOrientations[] = {
    {1, {kRed, kGreen, kBlue, kWhite}},  {2, {kGreen, kRed, kWhite, kBlue}},
    {3, {kWhite, kBlue, kGreen, kRed}},  {4, {kBlue, kWhite, kRed, kGreen}},
    {5, {kRed, kBlue, kGreen, kWhite}},  {6, {kBlue, kRed, kWhite, kGreen}},
    {7, {kWhite, kGreen, kBlue, kRed}},  {8, {kGreen, kWhite, kRed, kBlue}},
};

void ExpectCorners(const Image &image, const Corners &expected, int orientation)
{
    const Corners seen = CornersOf(image);
    EXPECT_EQ(seen.topLeft, expected.topLeft) << "orientation " << orientation;
    EXPECT_EQ(seen.topRight, expected.topRight) << "orientation " << orientation;
    EXPECT_EQ(seen.bottomLeft, expected.bottomLeft) << "orientation " << orientation;
    EXPECT_EQ(seen.bottomRight, expected.bottomRight) << "orientation " << orientation;
}

TEST(ImageMetadata, EveryOrientationDecodesUpright)
{
    const std::vector<uint8_t> stored = Quarters(64, 32);
    for (const OrientationCase &c : kOrientations) {
        const std::vector<uint8_t> file = Tagged(stored, c.orientation);
        EXPECT_EQ(ReadImageMetadata(file.data(), file.size()).orientation, c.orientation);
        auto image = DecodeImageData(file.data(), file.size());
        ASSERT_TRUE(image) << c.orientation;
        const bool turned = c.orientation >= 5;
        EXPECT_EQ(image->width(), turned ? 32 : 64) << c.orientation;
        EXPECT_EQ(image->height(), turned ? 64 : 32) << c.orientation;
        ExpectCorners(*image, c.upright, c.orientation);
    }
}

// The reduced decode of thumbnails and import: the caller asks for an upright size and is told
// the upright full size, and the picture it gets is upright.
TEST(ImageMetadata, TheReducedDecodeIsUprightAndCountsInUprightSides)
{
    const std::vector<uint8_t> stored = Quarters(1024, 512);
    struct Asked
    {
        int fullWidth = 0, fullHeight = 0;
    };
    for (const OrientationCase &c : kOrientations) {
        const std::vector<uint8_t> file = Tagged(stored, c.orientation);
        Asked asked;
        // A box of 128 x 128 covered by the upright picture.
        auto cover = [](int w, int h, const void *context) -> std::pair<int, int> {
            auto *a = static_cast<Asked *>(const_cast<void *>(context));
            a->fullWidth = w;
            a->fullHeight = h;
            const double scale = std::max(128.0 / w, 128.0 / h);
            return {int(w * scale), int(h * scale)};
        };
        int fullWidth = 0, fullHeight = 0;
        auto image = DecodeImageDataCovering(file.data(), file.size(), cover, &asked, fullWidth,
                                             fullHeight);
        ASSERT_TRUE(image) << c.orientation;
        const bool turned = c.orientation >= 5;
        EXPECT_EQ(asked.fullWidth, turned ? 512 : 1024) << c.orientation;
        EXPECT_EQ(asked.fullHeight, turned ? 1024 : 512) << c.orientation;
        EXPECT_EQ(fullWidth, turned ? 512 : 1024) << c.orientation;
        EXPECT_EQ(fullHeight, turned ? 1024 : 512) << c.orientation;
        // 1/4 of the stored picture still covers 128 on the short side.
        EXPECT_EQ(image->width(), turned ? 128 : 256) << c.orientation;
        EXPECT_EQ(image->height(), turned ? 256 : 128) << c.orientation;
        ExpectCorners(*image, c.upright, c.orientation);
    }
}

TEST(ImageMetadata, TheTitleIsReadAndCarriedByTheDecodedPicture)
{
    const std::wstring title = L"Caf\u00e9 am See \u263e \U0001D11E";
    const std::vector<uint8_t> file = Tagged(Quarters(16, 16), 1, title);
    EXPECT_EQ(ReadImageMetadata(file.data(), file.size()).title, title);
    auto image = DecodeImageData(file.data(), file.size());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->title(), title);
    EXPECT_EQ(image->clone()->title(), title);
    const std::vector<uint8_t> plain = Quarters(16, 16);
    EXPECT_TRUE(ReadImageMetadata(plain.data(), plain.size()).title.empty());
    EXPECT_EQ(ReadImageMetadata(plain.data(), plain.size()).orientation, 1);
}

// EXIF blocks a damaged or odd file may carry: the picture decodes as stored.
TEST(ImageMetadata, ADamagedExifBlockLeavesThePictureAsStored)
{
    const std::vector<uint8_t> stored = Quarters(64, 32);
    const std::vector<uint8_t> tagged = Tagged(stored, 6, L"Title");
    auto segmentWith = [&](const std::string &payload) {
        std::vector<uint8_t> file(stored.begin(), stored.begin() + 2);
        const size_t length = payload.size() + 2;
        file.insert(file.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        file.insert(file.end(), payload.begin(), payload.end());
        file.insert(file.end(), stored.begin() + 2, stored.end());
        return file;
    };
    std::vector<std::vector<uint8_t>> files = {
        segmentWith(std::string("Exif\0\0", 6) + std::string(2000, '\xA5')),
        segmentWith(std::string("Exif\0\0", 6)),
        segmentWith(std::string("Exif\0\0II*\0\xff\xff\xff\x7f", 14)),
        Tagged(stored, 9),
        Tagged(stored, 0),
    };
    // The tagged file's EXIF block cut short at every length.
    for (size_t cut = 8; cut < 120; cut += 7) {
        std::vector<uint8_t> file = tagged;
        for (size_t i = 2 + 4 + cut; i < 2 + 4 + 128 && i < file.size(); ++i)
            file[i] = uint8_t(i * 37);
        files.push_back(std::move(file));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const ImageMetadata metadata = ReadImageMetadata(files[i].data(), files[i].size());
        EXPECT_GE(metadata.orientation, 1) << i;
        EXPECT_LE(metadata.orientation, 8) << i;
        auto image = DecodeImageData(files[i].data(), files[i].size());
        if (i < 5) {
            ASSERT_TRUE(image) << i;
            EXPECT_EQ(image->width(), 64) << i;
            ExpectCorners(*image, kOrientations[0].upright, 1);
        }
    }
}

TEST(ImageMetadata, TurningKeepsThePaletteAndSwapsTheResolution)
{
    auto image = Image::Create(3, 2, PixelFormat::Indexed8);
    image->setPalette({0xFF000000u, 0xFFFFFFFFu});
    image->scanLine(0)[0] = 1; // top left white
    image->setResolution(300, 150);
    auto turned = ApplyOrientation(std::move(image), 6);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width(), 2);
    EXPECT_EQ(turned->height(), 3);
    EXPECT_EQ(turned->pixel(1, 0), 0xFFFFFFFFu); // turned clockwise: now top right
    EXPECT_EQ(turned->pixel(0, 0), 0xFF000000u);
    EXPECT_DOUBLE_EQ(turned->dpiX(), 150);
    EXPECT_DOUBLE_EQ(turned->dpiY(), 300);
}

} // namespace
