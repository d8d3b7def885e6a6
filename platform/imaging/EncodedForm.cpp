/*
 * Recognises whether a buffer is a narrowly restricted JPEG or PNG and reports its width, height,
 * PNG alpha and MIME type, without decoding pixels. Each reader walks the file's segments or
 * chunks in order and rejects any kind it does not list, so only plain JFIF baseline or extended
 * frames and 8-bit RGB or RGBA non-interlaced PNGs pass. The whole flag asks for the complete
 * file: the JPEG end marker must close it, or the PNG must end exactly at IEND; without it, JPEG
 * stops at the scan and PNG at its first IDAT. ReadEncodedForm tries JPEG and then PNG.
 */
#include "platform/imaging/EncodedForm.h"

#include "platform/imaging/ImageCodec.h"

#include <cstring>

#include <zlib.h>

namespace zenolo {

namespace {

// Both formats store multi-byte fields most significant byte first.
uint32_t BigEndian32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t BigEndian16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

bool ReadJpegForm(const uint8_t *data, size_t size, EncodedForm &form, bool whole)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 ||
        (whole && (data[size - 2] != 0xFF || data[size - 1] != 0xD9)))
        return false;
    bool frame = false, jfif = false;
    size_t at = 2;
    // Four bytes are needed for a marker and its length; running out before the scan fails.
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return false;
        const uint8_t marker = data[at + 1];
        // A second 0xFF is a fill byte, so the walk moves one byte and looks again.
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // The length counts its own two bytes but not the marker, so the next marker is at at + 2
        // + length.
        const size_t length = BigEndian16(data + at + 2);
        if (length < 2 || at + 2 + length > size)
            return false;
        const uint8_t *segment = data + at + 4;
        const size_t bytes = length - 2;
        switch (marker) {
        case 0xE0: // APP0: a JFIF block, once (a JFXX thumbnail is not ours)
            if (jfif || bytes < 5 || std::memcmp(segment, "JFIF\0", 5) != 0)
                return false;
            jfif = true;
            break;
        case 0xDB: // quantisation tables
        case 0xC4: // Huffman tables
        case 0xDD: // restart interval
            break;
        case 0xC0: // baseline frame
        case 0xC1: { // extended sequential frame, Huffman
            // Only 8-bit precision and a single frame are accepted.
            if (frame || bytes < 6 || segment[0] != 8)
                return false;
            const int height = BigEndian16(segment + 1), width = BigEndian16(segment + 3);
            const int components = segment[5];
            // The frame must be exactly 6 bytes plus 3 per component, 15 bytes for three
            // components.
            if (width <= 0 || height <= 0 || (components != 1 && components != 3) ||
                bytes != size_t(6 + 3 * components))
                return false;
            form.width = width;
            form.height = height;
            frame = true;
            break;
        }
        case 0xDA: // the scan: all that matters lies before it
            // The scan is accepted only after both a frame and the JFIF block were seen.
            if (!frame || !jfif)
                return false;
            form.mimeType = kMimeJpeg;
            return true;
        default: // EXIF and other application blocks, comments, other kinds of frame
            return false;
        }
        at += 2 + length;
    }
    return false;
}

bool ReadPngForm(const uint8_t *data, size_t size, EncodedForm &form, bool whole)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(data, signature, 8) != 0)
        return false;
    bool header = false, pixels = false;
    size_t at = 8;
    while (at + 12 <= size) {
        const uint32_t length = BigEndian32(data + at);
        const uint8_t *type = data + at + 4;
        // Without whole, the first IDAT after the header is enough; its length and CRC are not
        // checked.
        if (!whole && header && std::memcmp(type, "IDAT", 4) == 0) {
            form.mimeType = kMimePng;
            return true;
        }
        // Written as a subtraction against the 12 bytes of length, type and CRC, which the loop
        // guarantees remain, so a huge length cannot overflow.
        if (length > size - at - 12)
            return false;
        const uint8_t *body = type + 4;
        // The CRC covers the type and body but not the length.
        const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), type, uInt(length + 4)));
        if (crc != BigEndian32(body + length))
            return false;
        auto is = [&](const char *name) { return std::memcmp(type, name, 4) == 0; };
        if (!header) {
            // IHDR first: 8 bits, RGB (2) or RGBA (6), deflate, adaptive filters, no interlace.
            if (!is("IHDR") || length != 13 || body[8] != 8 || (body[9] != 2 && body[9] != 6) ||
                body[10] != 0 || body[11] != 0 || body[12] != 0)
                return false;
            const uint32_t width = BigEndian32(body), height = BigEndian32(body + 4);
            if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
                return false;
            form.width = int(width);
            form.height = int(height);
            form.alpha = body[9] == 6;
            header = true;
        } else if (is("IDAT")) {
            pixels = true;
        } else if (is("IEND")) {
            // IEND must follow at least one IDAT and end the buffer exactly.
            if (!pixels || at + 12 + length != size)
                return false;
            form.mimeType = kMimePng;
            return true;
        } else if (!is("pHYs")) {
            return false;
        }
        at += 12 + length;
    }
    return false;
}

} // namespace

// The caller's form is cleared first and receives the found values only on success, so on failure
// it holds defaults rather than fields a reader set before giving up.
bool ReadEncodedForm(const uint8_t *data, size_t size, EncodedForm &form, bool whole)
{
    form = {};
    if (!data)
        return false;
    EncodedForm found;
    if (!ReadJpegForm(data, size, found, whole) && !ReadPngForm(data, size, found, whole))
        return false;
    form = found;
    return true;
}

} // namespace zenolo
