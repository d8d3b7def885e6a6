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

// True when the orientation turns the picture by a quarter (its width and height swap).
bool OrientationSwapsSides(int orientation);

// The picture as it is to be seen: turned and mirrored as the orientation says. The same picture
// for orientation 1 (or an invalid value); nullptr only when memory runs out.
std::unique_ptr<Image> ApplyOrientation(std::unique_ptr<Image> image, int orientation);

// A copy of a JPEG file's bytes with an EXIF block holding the metadata in place of any it had
// (orientation 1 and an empty title are written as well). False when the bytes are no JPEG.
bool WriteImageMetadata(const std::vector<uint8_t> &jpeg, const ImageMetadata &metadata,
                        std::vector<uint8_t> &out);

} // namespace zenolo
