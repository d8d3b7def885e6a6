// The picture decoders (JPEG, PNG, GIF, TIFF, BMP) on any bytes: whole, and at the reduced size
// a thumbnail asks for.

#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"

#include <cstdint>
#include <string>
#include <utility>

using namespace zenolo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    DecodeImageData(data, size, &error);
    int width = 0, height = 0;
    DecodeImageDataCovering(
        data, size,
        [](int w, int h, const void *) { return std::pair<int, int>(w / 5 + 1, h / 5 + 1); },
        nullptr, width, height);
    return 0;
}
