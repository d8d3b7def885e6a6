#pragma once
// Private to platform/imaging: one decoder and one encoder per file format. Each source file
// alone includes its library's headers.

#include "platform/imaging/ImageCodec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zenolo::imaging {

// Decoders refuse pictures above this many pixels: a crafted header must not make us reserve
// gigabytes before the first row is read.
inline constexpr int64_t kMaxDecodedPixels = int64_t(1) << 28;

bool SizeAcceptable(int64_t width, int64_t height, std::string &error);

std::unique_ptr<Image> DecodeJpeg(const uint8_t *data, size_t size, std::string &error);
std::unique_ptr<Image> DecodeJpegCovering(const uint8_t *data, size_t size, CoverSize cover,
                                          const void *context, int &fullWidth, int &fullHeight,
                                          std::string &error);
std::unique_ptr<Image> DecodePng(const uint8_t *data, size_t size, std::string &error);
std::unique_ptr<Image> DecodeGif(const uint8_t *data, size_t size, std::string &error);
std::unique_ptr<Image> DecodeTiff(const uint8_t *data, size_t size, std::string &error);
std::unique_ptr<Image> DecodeBmp(const uint8_t *data, size_t size, std::string &error);

ImageStatus EncodeJpeg(const Image &image, int quality, std::vector<uint8_t> &out,
                       std::string &error);
ImageStatus EncodePng(const Image &image, std::vector<uint8_t> &out, std::string &error);
ImageStatus EncodeGif(const Image &image, std::vector<uint8_t> &out, std::string &error);
ImageStatus EncodeTiff(const Image &image, std::vector<uint8_t> &out, std::string &error);
ImageStatus EncodeBmp(const Image &image, std::vector<uint8_t> &out, std::string &error);

// One row of any format as blue, green, red bytes (palette looked up, alpha dropped).
void RowToBgr(const Image &image, int y, uint8_t *bgr);

// A grey ramp palette, as a grey JPEG decodes to.
std::vector<uint32_t> GreyPalette();

} // namespace zenolo::imaging
