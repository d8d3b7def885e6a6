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

} // namespace zenolo
