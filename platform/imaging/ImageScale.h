#pragma once
// Area-averaging reduction of a picture, for thumbnails and previews. Not the import's
// resampler (that one lives in the framework and keeps its own filters and numbers).

#include "platform/imaging/Image.h"

#include <memory>

namespace zenolo {

// A 32-bit BGRA picture of the given size. Each target pixel is the average of the source area
// it covers (alpha-weighted, so transparent pixels do not darken their neighbours); enlarging
// repeats pixels. nullptr when a size is not positive or memory runs out.
std::unique_ptr<Image> ScaleImageToBgra(const Image &source, int width, int height);
// The same from the region of the source that starts at x, y and is regionWidth x regionHeight
// pixels large (fractions of a pixel count by their share; kept inside the picture).
std::unique_ptr<Image> ScaleRegionToBgra(const Image &source, double x, double y,
                                         double regionWidth, double regionHeight, int width,
                                         int height);

} // namespace zenolo
