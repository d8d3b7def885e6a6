#pragma once
// Private to platform/imaging: one decoder and one encoder per file format. Each source file
// alone includes its library's headers.

#include "platform/imaging/ImageCodec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zenolo::imaging {

// Decoders refuse pictures above this many pixels (134 megapixels: more than the largest
// cameras make), judged by the size the file's header claims before any decoding starts: a
// crafted header must not make us reserve gigabytes before the first row is read.
inline constexpr int64_t kMaxDecodedPixels = int64_t(1) << 27;

// What the JPEG decoder may allocate for one picture. A progressive or multi-scan file keeps
// the coefficients of the whole picture (two bytes each, whatever scale it is decoded at); this
// takes such a file of kMaxDecodedPixels with subsampled colour, and refuses more.
inline constexpr long kMaxJpegDecoderMemory = 512L << 20;

// A progressive JPEG may hold this many scans at most (a real one has about ten): each scan
// makes the decoder pass over the whole picture's coefficients again.
inline constexpr int kMaxJpegScans = 256;

// The most a compressed stream can expand: deflate (PNG) at most 1032 times; LZW (GIF) codes of
// w bits stand for at most 2^w bytes, so at most 4096 x 8 / 12 (2731) times, taken with room to
// spare. A file too short for the pixels its header claims is refused before they are
// allocated.
inline constexpr int64_t kMaxDeflateRatio = 1032;
inline constexpr int64_t kMaxLzwRatio = 4096;

// True when size bytes compressed with at most ratio can hold rawBytes; error tells otherwise.
bool DataCanHold(size_t size, int64_t ratio, int64_t rawBytes, std::string &error);

// The largest single allocation the TIFF library may make while reading a file's tags and
// strips (the picture's own pixels are ours, judged by kMaxDecodedPixels).
inline constexpr int64_t kMaxTiffAllocation = int64_t(256) << 20;

bool SizeAcceptable(int64_t width, int64_t height, std::string &error);

std::unique_ptr<Image> DecodeJpeg(const uint8_t *data, size_t size, std::string &error);
// eighths receives the DCT scale the picture was decoded at (8: whole).
std::unique_ptr<Image> DecodeJpegCovering(const uint8_t *data, size_t size, CoverSize cover,
                                          const void *context, int &fullWidth, int &fullHeight,
                                          int &eighths, std::string &error);
// The same read from an open file descriptor through a small window (the caller closes it).
std::unique_ptr<Image> DecodeJpegFileCovering(int fd, CoverSize cover, const void *context,
                                              int &fullWidth, int &fullHeight, int &eighths,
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
