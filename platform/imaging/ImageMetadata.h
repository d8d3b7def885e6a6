#pragma once
// What a photo's file says about the photo beside its pixels: the camera's orientation tag and
// the title a person gave the picture in the file manager (the "XPTitle" property, 0x9c9b, UTF-16
// text). Read from the EXIF block of a JPEG file.
//
// Decoding honours the orientation (DecodeImageData, DecodeImageDataCovering): a portrait taken
// with the camera held upright decodes upright, whatever the decode's scale. Callers that read
// the metadata themselves only need the title.

#include "platform/imaging/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zenolo {

struct ImageMetadata
{
    // The EXIF orientation, 1 to 8: 1 upright, 3 upside down, 6 turned a quarter clockwise to
    // be seen upright, 8 a quarter counter-clockwise; 2, 4, 5 and 7 also mirrored. 1 when the
    // file has none or an invalid one.
    int orientation = 1;
    std::wstring title; // empty when the file has none
};

// The metadata of a JPEG file's bytes; defaults for other formats and for a damaged EXIF block.
ImageMetadata ReadImageMetadata(const uint8_t *data, size_t size);

// The small picture a camera stores in a JPEG file's EXIF block (the JPEG bytes of the thumbnail,
// commonly 160 x 120, stored as the sensor saw it: turn it by the file's orientation, which
// orientation receives). False when the file has none. The block sits before the picture data:
// the first 128 KB of the file are enough (kExifHeadBytes).
bool ReadExifThumbnail(const uint8_t *data, size_t size, std::vector<uint8_t> &thumbnail,
                       int &orientation);
inline constexpr size_t kExifHeadBytes = 128 * 1024;

// The stored size of a JPEG picture as its frame header gives it (before any orientation),
// found without decoding. False when the header does not lie within the bytes.
bool ReadJpegFrameSize(const uint8_t *data, size_t size, int &width, int &height);

// True when the orientation turns the picture by a quarter (its width and height swap).
bool OrientationSwapsSides(int orientation);

// The picture as it is to be seen: turned and mirrored as the orientation says. The same picture
// for orientation 1 (or an invalid value); nullptr only when memory runs out.
std::unique_ptr<Image> ApplyOrientation(std::unique_ptr<Image> image, int orientation);

// A copy of a JPEG file's bytes with an EXIF block holding the metadata in place of any it had
// (orientation 1 and an empty title are written as well). False when the bytes are no JPEG.
bool WriteImageMetadata(const std::vector<uint8_t> &jpeg, const ImageMetadata &metadata,
                        std::vector<uint8_t> &out);

// As WriteImageMetadata, with a small picture (JPEG bytes, at most some 60 KB) stored in the
// EXIF block as cameras store theirs.
bool WriteImageMetadata(const std::vector<uint8_t> &jpeg, const ImageMetadata &metadata,
                        const std::vector<uint8_t> &thumbnail, std::vector<uint8_t> &out);

} // namespace zenolo
