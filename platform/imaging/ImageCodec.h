#pragma once
// Decoding and encoding of picture files. Decoders are chosen by the file's own signature, so a
// misnamed file still loads; encoders are chosen by MIME type, as the framework asks for them.
//
// What a decoded file becomes (the framework's import picks the output's extension by it):
//   JPEG colour -> Bgr24; JPEG grey -> Indexed8 with a grey palette
//   PNG with a palette -> Indexed8 (transparency in the palette's alpha)
//   PNG with alpha -> Bgra32; PNG without alpha (grey or colour) -> Bgr24
//   GIF -> Indexed8 (first frame; the transparent colour's palette entry has alpha 0)
//   TIFF -> Bgra32
//   BMP -> Indexed8 (1, 4, 8 bits), Bgr24 (16, 24 bits), Bgra32 (32 bits)
// The file's resolution is kept where the format carries one.

#include "platform/imaging/Image.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zenolo {

// Result codes of the image layer. The numbers are those of the imaging library the callers
// were written against, so a caller that passes a status on keeps its meaning.
enum class ImageStatus : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    Win32Error = 7, // the file could not be written or renamed
    FileNotFound = 10,
    UnknownImageFormat = 13,
};

inline constexpr char kMimeGif[] = "image/gif";
inline constexpr char kMimeJpeg[] = "image/jpeg";
inline constexpr char kMimeBmp[] = "image/bmp";
inline constexpr char kMimeTiff[] = "image/tiff";
inline constexpr char kMimePng[] = "image/png";

// Decodes a whole file or a block of bytes. nullptr on any failure; error (when given) then
// receives the cause in the words of the library that failed.
std::unique_ptr<Image> DecodeImageFile(const std::filesystem::path &file,
                                       std::string *error = nullptr);
std::unique_ptr<Image> DecodeImageData(const uint8_t *data, size_t size,
                                       std::string *error = nullptr);

// A picture for a caller that will shrink it to cover(fullWidth, fullHeight) (the size it
// needs, given the picture's full size). A JPEG is decoded at the smallest DCT scale (1/8, 1/4,
// 1/2 or whole) whose size still covers that; other formats are decoded whole. fullWidth and
// fullHeight receive the picture's real size either way. nullptr on any failure.
using CoverSize = std::pair<int, int> (*)(int fullWidth, int fullHeight, const void *context);
std::unique_ptr<Image> DecodeImageDataCovering(const uint8_t *data, size_t size, CoverSize cover,
                                               const void *context, int &fullWidth,
                                               int &fullHeight, std::string *error = nullptr);

// True when an encoder for the MIME type exists (compared without regard to case).
bool HasImageEncoder(std::string_view mimeType);

// Encodes into memory. jpegQuality 0-100 sets the JPEG quality; -1 leaves the encoder's default
// (75). Other types ignore it. GIF quantises true-colour pictures to 256 colours.
ImageStatus EncodeImageData(const Image &image, std::string_view mimeType, int jpegQuality,
                            std::vector<uint8_t> &out, std::string *error = nullptr);

// Encodes into a temporary file beside the target and renames it over the target only when
// every byte was written: a failed save leaves the old file as it was and no stray file.
ImageStatus EncodeImageFile(const Image &image, const std::filesystem::path &file,
                            std::string_view mimeType, int jpegQuality,
                            std::string *error = nullptr);

// Writes bytes to a file by way of a temporary file in the same folder and a rename.
// Returns false (error filled) when anything fails; the old file is then untouched.
bool WriteFileReplacing(const std::filesystem::path &file, const uint8_t *data, size_t size,
                        std::string *error = nullptr);

// Tests make the writes above fail as a full disk would: the hook is asked before each write
// and a nonzero answer is the errno the write fails with (the file is then left as it was).
// nullptr: no hook.
using WriteFailureHook = int (*)(const std::filesystem::path &file);
void SetWriteFailureHook(WriteFailureHook hook);

} // namespace zenolo
