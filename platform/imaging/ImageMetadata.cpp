// The one source of the imaging layer that speaks to libexif: the EXIF block of a JPEG file is
// found by walking the file's segments, and only that block (at most 64 KB) is handed to the
// library.
#include "platform/imaging/ImageMetadata.h"

#include <libexif/exif-data.h>
#include <libexif/exif-entry.h>
#include <libexif/exif-mem.h>
#include <libexif/exif-utils.h>

#include <cstdlib>
#include <cstring>

namespace zenolo {

namespace {

constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr size_t kTitleLimit = 2047; // characters of an attribute value

// The APP1 segment that carries EXIF: where its marker starts and ends, and its payload
// ("Exif\0\0" and the TIFF block). False when the file has none before its picture data.
struct Segment
{
    size_t begin = 0, end = 0;       // the whole segment, marker included
    size_t payload = 0, length = 0;  // after the segment's length field
};

bool FindExifSegment(const uint8_t *data, size_t size, Segment &found)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return false;
        const uint8_t marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // the picture data (or the end) begins
            return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            return false;
        if (marker == 0xE1 && length >= 2 + sizeof kExifHeader &&
            std::memcmp(data + pos + 4, kExifHeader, sizeof kExifHeader) == 0) {
            found.begin = pos;
            found.end = pos + 2 + length;
            found.payload = pos + 4;
            found.length = length - 2;
            return true;
        }
        pos += 2 + length;
    }
    return false;
}

// UTF-16, little-endian (as the property is always written), up to its first 0.
std::wstring FromUtf16Le(const unsigned char *bytes, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < size && text.size() < kTitleLimit; i += 2) {
        char32_t unit = char32_t(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < size) {
            const char32_t low = char32_t(bytes[i + 2] | bytes[i + 3] << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                unit = 0xFFFD;
            }
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        text += wchar_t(unit);
    }
    return text;
}

std::vector<unsigned char> ToUtf16Le(const std::wstring &text)
{
    std::vector<unsigned char> bytes;
    auto put = [&](unsigned unit) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (wchar_t c : text) {
        const auto code = static_cast<char32_t>(c);
        if (code >= 0x10000 && code <= 0x10FFFF) {
            put(unsigned(0xD800 + ((code - 0x10000) >> 10)));
            put(unsigned(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            put(unsigned(code > 0xFFFF ? 0xFFFD : code));
        }
    }
    put(0);
    return bytes;
}

struct ExifDataDeleter
{
    void operator()(ExifData *data) const { exif_data_unref(data); }
};

} // namespace

ImageMetadata ReadImageMetadata(const uint8_t *data, size_t size)
{
    ImageMetadata metadata;
    Segment segment;
    if (!FindExifSegment(data, size, segment))
        return metadata;
    std::unique_ptr<ExifData, ExifDataDeleter> exif(exif_data_new());
    if (!exif)
        return metadata;
    // Tags are read as written: nothing is dropped or "fixed" on the way in.
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), data + segment.payload, unsigned(segment.length));
    const ExifByteOrder order = exif_data_get_byte_order(exif.get());
    ExifContent *ifd0 = exif->ifd[EXIF_IFD_0];
    if (ExifEntry *entry = exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION)) {
        if (entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2 &&
            entry->data) {
            const int value = exif_get_short(entry->data, order);
            if (value >= 1 && value <= 8)
                metadata.orientation = value;
        }
    }
    if (ExifEntry *entry = exif_content_get_entry(ifd0, EXIF_TAG_XP_TITLE)) {
        if (entry->data && entry->size >= 2)
            metadata.title = FromUtf16Le(entry->data, entry->size);
    }
    return metadata;
}

bool ReadExifThumbnail(const uint8_t *data, size_t size, std::vector<uint8_t> &thumbnail,
                       int &orientation)
{
    thumbnail.clear();
    orientation = 1;
    Segment segment;
    if (!FindExifSegment(data, size, segment))
        return false;
    std::unique_ptr<ExifData, ExifDataDeleter> exif(exif_data_new());
    if (!exif)
        return false;
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(exif.get(), data + segment.payload, unsigned(segment.length));
    const ExifByteOrder order = exif_data_get_byte_order(exif.get());
    if (ExifEntry *entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION)) {
        if (entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2 &&
            entry->data) {
            const int value = exif_get_short(entry->data, order);
            if (value >= 1 && value <= 8)
                orientation = value;
        }
    }
    // Only a JPEG thumbnail (the old uncompressed kind is rare and not worth a decoder).
    if (!exif->data || exif->size < 4 || exif->data[0] != 0xFF || exif->data[1] != 0xD8)
        return false;
    thumbnail.assign(exif->data, exif->data + exif->size);
    return true;
}

bool ReadJpegFrameSize(const uint8_t *data, size_t size, int &width, int &height)
{
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return false;
        const uint8_t marker = data[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
        if (length < 2)
            return false;
        // Start of frame: every SOFn but the Huffman (C4), arithmetic (CC) tables and JPG (C8).
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            if (length < 7 || pos + 9 > size)
                return false;
            height = int(data[pos + 5]) << 8 | data[pos + 6];
            width = int(data[pos + 7]) << 8 | data[pos + 8];
            return width > 0 && height > 0;
        }
        pos += 2 + length;
    }
    return false;
}

bool OrientationSwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

std::unique_ptr<Image> ApplyOrientation(std::unique_ptr<Image> image, int orientation)
{
    if (!image || orientation <= 1 || orientation > 8)
        return image;
    const int w = image->width(), h = image->height();
    const bool swap = OrientationSwapsSides(orientation);
    auto upright = Image::Create(swap ? h : w, swap ? w : h, image->format());
    if (!upright)
        return nullptr;
    upright->setPalette(image->palette());
    if (swap)
        upright->setResolution(image->dpiY(), image->dpiX());
    else
        upright->setResolution(image->dpiX(), image->dpiY());
    upright->setTitle(image->title());
    const int bpp = image->bytesPerPixel();
    // For each pixel (x, y) of the upright picture, the stored pixel it shows.
    for (int y = 0; y < upright->height(); ++y) {
        uint8_t *row = upright->scanLine(y);
        for (int x = 0; x < upright->width(); ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                 // mirrored
            case 3: sx = w - 1 - x; sy = h - 1 - y; break; // upside down
            case 4: sy = h - 1 - y; break;                 // mirrored upside down
            case 5: sx = y; sy = x; break;                 // mirrored and turned
            case 6: sx = y; sy = h - 1 - x; break;         // to be turned clockwise
            case 7: sx = w - 1 - y; sy = h - 1 - x; break; // mirrored and turned
            case 8: sx = w - 1 - y; sy = x; break;         // to be turned counter-clockwise
            default: break;
            }
            std::memcpy(row + size_t(x) * size_t(bpp), image->scanLine(sy) + size_t(sx) * size_t(bpp),
                        size_t(bpp));
        }
    }
    return upright;
}

bool WriteImageMetadata(const std::vector<uint8_t> &jpeg, const ImageMetadata &metadata,
                        std::vector<uint8_t> &out)
{
    return WriteImageMetadata(jpeg, metadata, {}, out);
}

bool WriteImageMetadata(const std::vector<uint8_t> &jpeg, const ImageMetadata &metadata,
                        const std::vector<uint8_t> &thumbnail, std::vector<uint8_t> &out)
{
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    std::unique_ptr<ExifData, ExifDataDeleter> exif(exif_data_new());
    if (!exif)
        return false;
    ExifMem *memory = exif_mem_new_default(); // the entries hold their own references
    if (!memory)
        return false;
    exif_data_set_byte_order(exif.get(), EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(exif.get(), EXIF_DATA_TYPE_COMPRESSED);
    exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    ExifContent *ifd0 = exif->ifd[EXIF_IFD_0];

    ExifEntry *orientation = exif_entry_new_mem(memory);
    exif_content_add_entry(ifd0, orientation);
    exif_entry_initialize(orientation, EXIF_TAG_ORIENTATION);
    exif_set_short(orientation->data, EXIF_BYTE_ORDER_INTEL, ExifShort(metadata.orientation));
    exif_entry_unref(orientation);

    if (!metadata.title.empty()) {
        const std::vector<unsigned char> utf16 = ToUtf16Le(metadata.title);
        ExifEntry *title = exif_entry_new_mem(memory);
        title->data = static_cast<unsigned char *>(exif_mem_alloc(memory, ExifLong(utf16.size())));
        if (title->data) {
            std::memcpy(title->data, utf16.data(), utf16.size());
            title->size = unsigned(utf16.size());
            title->components = utf16.size();
            title->format = EXIF_FORMAT_BYTE;
            title->tag = EXIF_TAG_XP_TITLE;
            exif_content_add_entry(ifd0, title);
        }
        exif_entry_unref(title);
    }
    // A directory is written only with an entry: the small picture's says it is a JPEG.
    if (!thumbnail.empty()) {
        ExifEntry *compression = exif_entry_new_mem(memory);
        exif_content_add_entry(exif->ifd[EXIF_IFD_1], compression);
        exif_entry_initialize(compression, EXIF_TAG_COMPRESSION);
        exif_set_short(compression->data, EXIF_BYTE_ORDER_INTEL, 6);
        exif_entry_unref(compression);
    }
    exif_mem_unref(memory);
    // The small picture goes into the block's second directory, which libexif writes with its
    // offset and length; it keeps the bytes until the block is freed.
    if (!thumbnail.empty()) {
        if (thumbnail.size() > 60000)
            return false;
        exif->data = static_cast<unsigned char *>(malloc(thumbnail.size()));
        if (!exif->data)
            return false;
        std::memcpy(exif->data, thumbnail.data(), thumbnail.size());
        exif->size = unsigned(thumbnail.size());
    }

    unsigned char *block = nullptr;
    unsigned int blockSize = 0;
    exif_data_save_data(exif.get(), &block, &blockSize);
    if (!block || blockSize + 2 > 0xFFFF) {
        free(block);
        return false;
    }
    // The new segment goes where the old one was, else right after the JFIF segment (which
    // must stay first) or the start of the file.
    size_t insert = 2, resume = 2;
    Segment old;
    if (FindExifSegment(jpeg.data(), jpeg.size(), old)) {
        insert = old.begin;
        resume = old.end;
    } else if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) {
        const size_t length = size_t(jpeg[4]) << 8 | jpeg[5];
        if (4 + length <= jpeg.size())
            insert = resume = 4 + length;
    }
    out.assign(jpeg.begin(), jpeg.begin() + long(insert));
    const size_t length = blockSize + 2;
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length & 0xFF));
    out.insert(out.end(), block, block + blockSize);
    out.insert(out.end(), jpeg.begin() + long(resume), jpeg.end());
    free(block);
    return true;
}

} // namespace zenolo
