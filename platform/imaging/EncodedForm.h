#pragma once
// Whether a picture file is exactly what this layer's encoders write, told from its bytes
// without decoding them: such a file, decoded and encoded again in the same format, would come
// back as the same picture. A prepared photo already in that form and size can then be taken as
// it is.
//
// The forms:
//   JPEG: a baseline (sequential Huffman) frame of 8-bit samples, colour (3 components) or grey
//         (1), with nothing before its scan but a JFIF block, tables and a restart interval, and
//         the end mark as its last bytes. A camera's EXIF block (and its orientation), a colour
//         profile, an Adobe block, comments, progressive or arithmetic frames are not.
//   PNG:  8-bit RGB or RGBA, not interlaced, with no chunk but IHDR, pHYs, IDAT and IEND, every
//         chunk's checksum right and IEND last. A palette, a transparency key, grey, 16-bit
//         samples, gamma, colour profiles and text are not.

#include <cstddef>
#include <cstdint>

namespace zenolo {

struct EncodedForm
{
    const char *mimeType = nullptr; // kMimeJpeg or kMimePng
    int width = 0;
    int height = 0;
    bool alpha = false; // an RGBA PNG (its pixels may be transparent)
};

// True (form filled) when the bytes are a whole file in one of the forms above. With whole
// false the bytes are a file's beginning, and only what lies before its pixels is judged: true
// tells a file that may be in the form once it is read whole.
bool ReadEncodedForm(const uint8_t *data, size_t size, EncodedForm &form, bool whole = true);

} // namespace zenolo
