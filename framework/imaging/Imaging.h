#pragma once
// The framework's image functions: start and end of the imaging side, the settings photo
// preparation changes and the supported file names. Imports take no process-wide lock: each
// works on its own pictures, so photos are imported on several threads at once. Loading, saving, thumbnails,
// import and resampling are members of QORMediaServer (framework/QORMediaServer.h).

#include "platform/base/Result.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace zenolo {

class Image;

// The import's success code for a photo below the minimum size: callers read it as "imported,
// but small".
constexpr HRESULT kSmallPhotoFlag = 0x20000004;
// A save's (and so an import's) answer when the disk had no room for the file (the platform's
// "disk full" error as an HRESULT): the caller can keep what it has and try again later.
constexpr HRESULT kDiskFullResult = HRESULT(0x80070070u);

// Defaults of the settings below.
constexpr int kDefaultJpegQuality = 85;
constexpr double kDefaultImageResolution = 300.0;
constexpr int kDefaultMinimumImageWidth = 256;
constexpr int kDefaultMinimumImageHeight = 256;

// Creates LocalMediaServer, expands the cabinet tool's folder ("//qor_localhost/Bin") in place
// and appends the server, client and host root records to MediaServerList, in that order.
// Called once by the framework's start, after the path roots are expanded.
void InitializeImaging();
// Puts the settings back to their defaults. The records themselves go with
// ShutdownMediaServers; call this just before it.
void TerminateImaging();

// JPEG quality 0-100 for saved JPEG files; -1 saves without a quality parameter (the
// encoder's default). Changed by the parts that prepare photos before they save them.
// ImportImage's default: the process-wide quality below.
constexpr int kUseGlobalJpegQuality = -1000;
int GetJpegQuality();
void SetJpegQuality(int quality);
// Dots per inch given to saved surfaces and caption pictures.
double GetImageResolution();
void SetImageResolution(double dpi);
// Below these an imported photo is flagged small.
int GetMinimumImageWidth();
int GetMinimumImageHeight();
void SetMinimumImageSize(int width, int height);

// The size an import shrinks a picture of width x height to so that it fits maxWidth x
// maxHeight, keeping its aspect in single precision as stored results were made (4000 x 3000 into
// 1600 gives 1600 x 1200). False (and 0 x 0) when the picture already fits: it is kept as it is.
bool ShrunkSizeForImport(int width, int height, int maxWidth, int maxHeight, int &newWidth,
                         int &newHeight);

// The one rule for the transparent parts of a person's photo: they show white, as the photo
// printed on paper does. Every picture made of a photo takes it: its prepared copy (which the
// previews, the customise page and the order all take) and its thumbnails (the media list and
// the zones). In place: the picture keeps its format and size, every pixel opaque.
constexpr std::uint32_t kPhotoBackground = 0xFFFFFFFF;
void PutPhotoOnBackground(Image &image);

// True when the name ends with "bmp", "gif", "jpg", "jpeg", "png", "tif" or "tiff"
// (case-insensitive).
bool IsSupportedImageFile(std::wstring_view name);

// A caption picture (160 x 120, black text on white, word-wrapped) of the text, made in memory;
// blank where no font can be had. Null when the picture cannot be made.
std::unique_ptr<Image> RenderTextThumbnail(std::wstring_view text);

// The pixels of a read-back surface (32-bit BGRA rows, pitch bytes apart) saved through
// QORMediaServer::SaveBitmap with the resolution setting; 0 or E_FAIL. SaveSurface reads the
// surface and comes here, so this can be used wherever pixels come from.
HRESULT SaveSurfacePixels(const std::uint8_t *bits, int width, int height, int pitch,
                          std::wstring_view path);

} // namespace zenolo
