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
// needs, given the picture's full size). A JPEG is decoded at the smallest DCT scale in eighths
// (JpegEighthsCovering) whose size still covers that; other formats are decoded whole.
// fullWidth and fullHeight receive the picture's real size either way. nullptr on any failure.
// region (when given) receives the part of the returned picture that shows the whole photo, in
// its pixels: a reduced decode's last column and row show only a fraction of a pixel of the photo
// (the rest is the file's padding), and turned upright they may come first. A scaler that maps
// the wanted size onto that region, not onto the whole picture, neither stretches nor moves it.
using CoverSize = std::pair<int, int> (*)(int fullWidth, int fullHeight, const void *context);
struct PictureRegion
{
    double x = 0, y = 0, width = 0, height = 0;
};
std::unique_ptr<Image> DecodeImageDataCovering(const uint8_t *data, size_t size, CoverSize cover,
                                               const void *context, int &fullWidth,
                                               int &fullHeight, std::string *error = nullptr,
                                               PictureRegion *region = nullptr);
// The same from a file. A JPEG is read through a small window as the decoder goes, never held
// whole (a photo of several megabytes costs no buffer of its size); other formats are read whole.
std::unique_ptr<Image> DecodeImageFileCovering(const std::filesystem::path &file, CoverSize cover,
                                               const void *context, int &fullWidth,
                                               int &fullHeight, std::string *error = nullptr,
                                               PictureRegion *region = nullptr);

// The DCT scale, in eighths (1 to 8), at which a JPEG of width x height is decoded for a caller
// that needs at least coverWidth x coverHeight: the smallest whose output covers both. 8 (the
// whole picture) when no smaller one covers or no cover is asked (a side not positive). The one
// rule the decoder and whoever estimates its memory follow.
int JpegEighthsCovering(int width, int height, int coverWidth, int coverHeight);
// A side of a JPEG decoded at that many eighths, as the decoder makes it (rounded up).
int JpegScaledSide(int side, int eighths);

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
// What the hook answers for a write of file (0: no hook, or the write may go). Every other
// way a picture file is written (a prepared photo linked or copied into place) asks it too.
int InjectedWriteFailure(const std::filesystem::path &file);
// The same for a file named by the system's path (resolved only when a hook is set).
int InjectedWriteFailureAt(std::wstring_view path);

} // namespace zenolo
