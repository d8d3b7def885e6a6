// Telling a picture file that is exactly what the encoders write from one that decoding and
// encoding would change.

#include "platform/imaging/EncodedForm.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageMetadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zenolo;

namespace {

using Bytes = std::vector<uint8_t>;

// A test picture. Indexed8 gets a four-entry palette and 8×8 squares whose index cycles by (x/8 +
// y/8) % 4, so pixel (9, 17) holds (1 + 2) % 4 = 3. Other formats get a top byte of 0x80 on the
// left half and 0xFF on the right, a second byte rising with x, a third rising with y and a low
// byte of 0x30.
std::unique_ptr<Image> Picture(int width, int height, PixelFormat format)
{
    auto image = Image::Create(width, height, format);
    if (format == PixelFormat::Indexed8) {
        image->setPalette({0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu});
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->scanLine(y)[x] = uint8_t((x / 8 + y / 8) % 4);
        return image;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->setPixel(x, y, (x < width / 2 ? 0x80000000u : 0xFF000000u) |
                                      uint32_t(x * 255 / width) << 16 |
                                      uint32_t(y * 255 / height) << 8 | 0x30u);
    return image;
}

// An Indexed8 picture whose 256 palette entries each repeat g in the three low bytes. Each pixel
// is x ^ y cut to a byte, so every index lands in the palette: (5, 3) holds 6.
std::unique_ptr<Image> Grey(int width, int height)
{
    auto image = Image::Create(width, height, PixelFormat::Indexed8);
    std::vector<uint32_t> greys;
    for (uint32_t g = 0; g < 256; ++g)
        greys.push_back(0xFF000000u | g << 16 | g << 8 | g);
    image->setPalette(greys);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->scanLine(y)[x] = uint8_t(x ^ y);
    return image;
}

// Encodes with 85 as the third argument. A failed encode is recorded as a non-fatal failure, and
// the test goes on with whatever out holds.
Bytes Encode(const Image &image, const char *mime)
{
    Bytes out;
    EXPECT_EQ(EncodeImageData(image, mime, 85, out), ImageStatus::Ok);
    return out;
}

// Passes the bytes through WriteImageMetadata. Even an orientation of 1 with only a title makes
// the file differ from what the encoder wrote.
Bytes WithMetadata(const Bytes &jpeg, int orientation, const wchar_t *title)
{
    ImageMetadata metadata;
    metadata.orientation = orientation;
    metadata.title = title;
    Bytes out;
    EXPECT_TRUE(WriteImageMetadata(jpeg, metadata, out));
    return out;
}

// The first marker of that kind in a JPEG replaced by another (its segment kept).
Bytes Remarked(Bytes jpeg, uint8_t from, uint8_t to)
{
    // The search starts at 2, past the two-byte start mark, and i + 1 < size keeps the code byte
    // in range. Only the code byte changes, so the segment's length and body stay as they were.
    // The cases turn 0xC0 into 0xC2 and 0xC9. With no such marker the bytes come back unchanged.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == from) {
            jpeg[i + 1] = to;
            break;
        }
    return jpeg;
}

// A comment segment right after the start mark.
Bytes WithComment(const Bytes &jpeg)
{
    const std::string text = "made elsewhere";
    // The start mark is copied first, so the comment segment comes right after it.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    const size_t length = text.size() + 2;
    // The big-endian length counts its own two bytes but not the FF FE marker: "made elsewhere" is
    // 14 characters, so the length is 16 (0x00 0x10).
    out.insert(out.end(), {0xFF, 0xFE, uint8_t(length >> 8), uint8_t(length & 0xFF)});
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// A bitwise CRC-32 over the reflected polynomial 0xEDB88320, starting from all ones and inverted
// at the end. This is the checksum PNG chunks carry.
uint32_t Crc32(const uint8_t *data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only after a one bit is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A chunk (with its checksum right) right after IHDR, as a palette's transparency, gamma or a
// colour profile stand.
Bytes WithChunkAfterHeader(const Bytes &png, const std::string &type, const std::string &data)
{
    const std::string body = type + data;
    Bytes chunk;
    const uint32_t length = uint32_t(data.size());
    // The chunk is a 4-byte big-endian length that counts the data only, then the type and data,
    // then the CRC. The CRC skips the 4 length bytes. gAMA's 4 data bytes give a length of 00 00
    // 00 04.
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(uint8_t(length >> s));
    chunk.insert(chunk.end(), body.begin(), body.end());
    const uint32_t crc = Crc32(chunk.data() + 4, body.size());
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(uint8_t(crc >> s));
    // 8 signature bytes, then IHDR: 4 for its length, 4 for its type, 13 of data and 4 of CRC,
    // which is 25. The new chunk lands right behind IHDR.
    Bytes out(png.begin(), png.begin() + 8 + 25); // the signature and IHDR
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 8 + 25, png.end());
    return out;
}

// A text chunk (with its checksum right) just before IEND.
Bytes WithText(const Bytes &png)
{
    // A tEXt body is a keyword, a NUL and the text. Adding '\0' to a std::string appends the NUL
    // byte, so the data length is 7 + 1 + 5 = 13 (the body less its 4 type bytes).
    const std::string body = std::string("tEXt") + "Comment" + '\0' + "hello";
    Bytes chunk;
    const uint32_t length = uint32_t(body.size() - 4);
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(uint8_t(length >> s));
    chunk.insert(chunk.end(), body.begin(), body.end());
    const uint32_t crc = Crc32(chunk.data() + 4, body.size());
    for (int s = 24; s >= 0; s -= 8)
        chunk.push_back(uint8_t(crc >> s));
    // The last 12 bytes are IEND: a zero length, the type and the CRC, with no data. The text
    // chunk is inserted in front of them.
    Bytes out(png.begin(), png.end() - 12);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

// One byte of the pixel data changed: the chunk's checksum no longer holds.
Bytes Damaged(Bytes png)
{
    // at points at the first "IDAT" type, so at[10] is the sixth byte of that chunk's data. XOR
    // with 0x55 always changes it, and the stored CRC is left as it was.
    const auto at = std::search(png.begin(), png.end(), "IDAT", "IDAT" + 4);
    at[10] ^= 0x55;
    return png;
}

} // namespace

// Each case runs through ReadEncodedForm. Only bytes straight from EncodeImageData must be
// accepted, with their MIME type and size. A decode, re-encode and decode must then keep the
// width, height and pixel format.
TEST(EncodedForm, OnlyWhatTheEncodersWriteIsTheirForm)
{
    const Bytes jpeg = Encode(*Picture(320, 240, PixelFormat::Bgr24), kMimeJpeg);
    const Bytes png = Encode(*Picture(300, 200, PixelFormat::Bgra32), kMimePng);
    const Bytes rgbPng = Encode(*Picture(30, 20, PixelFormat::Bgr24), kMimePng);
    struct Case
    {
        const char *what;
        Bytes bytes;
        const char *mime; // null: not the form
        int width, height;
    };
    // Only the first four cases are accepted. Everything else must be refused: encoder output with
    // metadata added or a single marker changed, truncated or damaged files, other formats, empty
    // input, and eight bytes that only begin like JPEG and PNG.
    const std::vector<Case> cases = {
        {"our colour JPEG", jpeg, kMimeJpeg, 320, 240},
        {"our grey JPEG", Encode(*Grey(64, 48), kMimeJpeg), kMimeJpeg, 64, 48},
        {"our PNG with alpha", png, kMimePng, 300, 200},
        {"our PNG without alpha", rgbPng, kMimePng, 30, 20},
        {"a JPEG its camera turned", WithMetadata(jpeg, 6, L""), nullptr, 0, 0},
        {"a camera's JPEG, upright", WithMetadata(jpeg, 1, L"Beach"), nullptr, 0, 0},
        {"a JPEG with a comment", WithComment(jpeg), nullptr, 0, 0},
        {"a progressive JPEG", Remarked(jpeg, 0xC0, 0xC2), nullptr, 0, 0},
        {"an arithmetic-coded JPEG", Remarked(jpeg, 0xC0, 0xC9), nullptr, 0, 0},
        {"a JPEG cut short", Bytes(jpeg.begin(), jpeg.end() - 100), nullptr, 0, 0},
        {"a PNG with a palette", Encode(*Picture(30, 20, PixelFormat::Indexed8), kMimePng), nullptr,
         0, 0},
        {"a PNG with text", WithText(png), nullptr, 0, 0},
        {"a PNG with a transparent colour",
         WithChunkAfterHeader(rgbPng, "tRNS", std::string("\0\x30\0\x30\0\x30", 6)), nullptr, 0,
         0},
        {"a PNG with gamma", WithChunkAfterHeader(rgbPng, "gAMA", std::string("\0\0\xB1\x8F", 4)),
         nullptr, 0, 0},
        {"a PNG with a colour profile", WithChunkAfterHeader(rgbPng, "sRGB", std::string(1, '\0')),
         nullptr, 0, 0},
        {"a damaged PNG", Damaged(png), nullptr, 0, 0},
        {"a PNG cut short", Bytes(png.begin(), png.end() - 12), nullptr, 0, 0},
        {"a BMP", Encode(*Picture(30, 20, PixelFormat::Bgr24), kMimeBmp), nullptr, 0, 0},
        {"a GIF", Encode(*Picture(30, 20, PixelFormat::Indexed8), kMimeGif), nullptr, 0, 0},
        {"nothing", Bytes{}, nullptr, 0, 0},
        {"noise", Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0x89, 'P', 'N', 'G'}, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // Labels any failure in this pass with the case's name.
        SCOPED_TRACE(c.what);
        EncodedForm form;
        const bool found = ReadEncodedForm(c.bytes.data(), c.bytes.size(), form);
        EXPECT_EQ(found, c.mime != nullptr);
        if (!c.mime)
            continue;
        EXPECT_STREQ(form.mimeType, c.mime);
        EXPECT_EQ(form.width, c.width);
        EXPECT_EQ(form.height, c.height);
        // Decoded and encoded again, it is the same picture: what the form promises.
        auto image = DecodeImageData(c.bytes.data(), c.bytes.size());
        ASSERT_NE(image, nullptr);
        // Re-encoded as the same type the form reported.
        const Bytes reencoded = Encode(*image, c.mime);
        auto back = DecodeImageData(reencoded.data(), reencoded.size());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->width(), image->width());
        EXPECT_EQ(back->height(), image->height());
        EXPECT_EQ(back->format(), image->format());
    }
}

// A file's beginning tells a file that may be in the form; only the whole file tells it is.
TEST(EncodedForm, ABeginningTellsACandidateOnly)
{
    const Bytes jpeg = Encode(*Picture(320, 240, PixelFormat::Bgr24), kMimeJpeg);
    const Bytes png = Encode(*Picture(300, 200, PixelFormat::Bgra32), kMimePng);
    for (const Bytes *file : {&jpeg, &png}) {
        // All but its end.
        const Bytes head(file->begin(), file->end() - 20);
        EncodedForm form;
        // With false, the 20 missing bytes at the end don't count against it. With true, the whole
        // file is judged, so the same head is refused.
        EXPECT_TRUE(ReadEncodedForm(head.data(), head.size(), form, false));
        EXPECT_FALSE(ReadEncodedForm(head.data(), head.size(), form, true));
    }
    // The metadata sits near the start of the file, so even the looser check refuses it.
    const Bytes turned = WithMetadata(jpeg, 6, L"");
    EncodedForm form;
    EXPECT_FALSE(ReadEncodedForm(turned.data(), turned.size(), form, false));
}
