// Loading, saving, thumbnails and the import of photos.

#include "framework/imaging/Imaging.h"
#include "framework/imaging/Resample.h"
#include "framework/cab/CabinetTool.h"
#include "framework/app/PathRoots.h"
#include "framework/net/QORMediaServer.h"
#include "framework/app/Settings.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Path.h"
#include "platform/base/System.h"
#include "platform/base/Text.h"
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/EncodedForm.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/imaging/ImageScale.h"

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <utility>
#include <vector>

namespace zenolo {

namespace {

std::atomic<int> g_jpegQuality{kDefaultJpegQuality};
std::atomic<double> g_resolution{kDefaultImageResolution};
std::atomic<int> g_minimumWidth{kDefaultMinimumImageWidth};
std::atomic<int> g_minimumHeight{kDefaultMinimumImageHeight};

// Rows of a picture wider than this are refused by the import (the scaler's row buffers were
// sized for it).
constexpr int kMaxImportStride = 102399;

// Thumbnails fit into this box.
constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 120;

// The last component of a system path (after the last "\\" or "/").
std::wstring_view LastComponent(std::wstring_view path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

// The MIME type for a file name's extension; nullptr when no encoder fits. Only the last
// component counts: a ".gif" folder holding "photo.jpg" gives a JPEG file.
const char *EncoderForPath(std::wstring_view path)
{
    const std::wstring_view name = LastComponent(path);
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos)
        return nullptr;
    const std::wstring_view ext = name.substr(dot);
    struct Choice
    {
        const wchar_t *extension;
        const char *mime;
    };
    // Tested in the system's order: GIF, JPEG, BMP, TIFF, PNG.
    static const Choice choices[] = {
        {L".gif", kMimeGif},  {L".jpg", kMimeJpeg},  {L".jpeg", kMimeJpeg}, {L".bmp", kMimeBmp},
        {L".tif", kMimeTiff}, {L".tiff", kMimeTiff}, {L".png", kMimePng},
    };
    for (const Choice &choice : choices)
        if (EqualsNoCase(ext, choice.extension) && HasImageEncoder(choice.mime))
            return choice.mime;
    return nullptr;
}

// Replaces the extension of the destination's last component (from its last period), or adds
// one when the name has none.
void ReplaceExtension(std::wstring &path, std::wstring_view extension)
{
    const size_t nameStart = path.find_last_of(L"\\/");
    const size_t dot = path.rfind(L'.');
    if (dot != std::wstring::npos && (nameStart == std::wstring::npos || dot > nameStart))
        path.erase(dot);
    path += extension;
}

HRESULT SaveResult(HRESULT saved, HRESULT flag)
{
    return saved == S_OK ? flag : saved;
}

} // namespace

// ---- settings -------------------------------------------------------------------------------

// A quality handed to one import applies to the saves that import makes on its own thread,
// so a preparation thread never depends on a setting another thread may change meanwhile.
thread_local int t_importQuality = kUseGlobalJpegQuality;

int GetJpegQuality()
{
    if (t_importQuality != kUseGlobalJpegQuality)
        return t_importQuality;
    return g_jpegQuality.load();
}

void SetJpegQuality(int quality)
{
    g_jpegQuality.store(quality < 0 ? -1 : quality > 100 ? 100 : quality);
}

double GetImageResolution()
{
    return g_resolution.load();
}

void SetImageResolution(double dpi)
{
    if (dpi > 0)
        g_resolution.store(dpi);
}

int GetMinimumImageWidth()
{
    return g_minimumWidth.load();
}

int GetMinimumImageHeight()
{
    return g_minimumHeight.load();
}

void SetMinimumImageSize(int width, int height)
{
    g_minimumWidth.store(width);
    g_minimumHeight.store(height);
}

bool IsSupportedImageFile(std::wstring_view name)
{
    for (const wchar_t *ending : {L"bmp", L"gif", L"jpg", L"jpeg", L"png", L"tif", L"tiff"})
        if (EndsWithNoCase(name, ending))
            return true;
    return false;
}

// ---- start and end --------------------------------------------------------------------------

void InitializeImaging()
{
    // The codecs need no start-up; the encoders of all five types are always there. Photos
    // are decoded on several threads: their large blocks go back to the system when freed.
    ReturnLargeBlocksToTheSystem();
    LocalMediaServer = std::make_unique<QORMediaServer>(std::wstring_view{}, std::wstring_view{});
    SetCabinetToolFolder(ExpandPath(GetCabinetToolFolder()));
    MediaServerList.push_back(std::make_unique<QORMediaServer>(kServerRootForm, GetServerRoot()));
    MediaServerList.push_back(std::make_unique<QORMediaServer>(kClientRootForm, GetClientRoot()));
    MediaServerList.push_back(std::make_unique<QORMediaServer>(kHostRootForm, GetHostRoot()));
}

void TerminateImaging()
{
    g_jpegQuality.store(kDefaultJpegQuality);
    g_resolution.store(kDefaultImageResolution);
    g_minimumWidth.store(kDefaultMinimumImageWidth);
    g_minimumHeight.store(kDefaultMinimumImageHeight);
    ResetCabinetToolFolder();
}

// ---- operations of the table ----------------------------------------------------------------

std::unique_ptr<Image> LocalLoadBitmap(QORMediaServer &server, std::wstring_view path)
{
    if (path.empty())
        return nullptr;
    const std::string native = ResolveNativePath(path);
    auto image = DecodeImageFile(native);
    if (!image)
        return nullptr;
    // A record with a cache keeps a copy of what it served at the same relative place.
    if (server.cacheIn && !server.envReplacement.empty()) {
        const size_t at = FindServerLocation(path, server.envReplacement, true);
        if (at != std::wstring_view::npos) {
            const std::wstring copy =
                *server.cacheIn + std::wstring(path.substr(at + server.envReplacement.size()));
            QORMediaServer::CopyFile(path, copy);
        }
    }
    return image;
}

HRESULT LocalSaveBitmap(QORMediaServer &, const Image *image, std::wstring_view path)
{
    if (!image || !IsLocalWritePath(path))
        return E_FAIL; // never a file relative to wherever the process was started
    const char *mime = EncoderForPath(path);
    if (!mime)
        return E_FAIL;
    // Encoded whole into memory first, then written beside the target and renamed over it:
    // the old file stays until the new one is complete.
    std::vector<uint8_t> bytes;
    const ImageStatus status = EncodeImageData(*image, mime, GetJpegQuality(), bytes);
    if (status != ImageStatus::Ok)
        return HRESULT(status);
    errno = 0;
    if (!WriteFileReplacing(ResolveNativeTargetPath(path), bytes.data(), bytes.size())) {
        // A full disk (or quota) is told apart: nothing is wrong with the picture.
        return errno == ENOSPC || errno == EDQUOT ? kDiskFullResult : E_FAIL;
    }
    return S_OK;
}

// ---- QORMediaServer image functions ---------------------------------------------------------

HRESULT QORMediaServer::SaveBitmapFile(const Image *image, std::wstring_view path)
{
    if (LocalMediaServer)
        return LocalSaveBitmap(*LocalMediaServer, image, path);
    QORMediaServer local{std::wstring_view{}, std::wstring_view{}};
    return LocalSaveBitmap(local, image, path);
}

namespace {

// The thumbnail size of a picture of width x height: its own when it fits into 160 x 120, else
// both sides times the smaller of 160 / width and 120 / height, cut to integers (compared in
// integers so that 4000 x 3000 gives exactly 160 x 120).
std::pair<int, int> ThumbnailSize(int64_t w, int64_t h)
{
    int64_t tw = w, th = h;
    if (w > kThumbnailWidth || h > kThumbnailHeight) {
        if (kThumbnailWidth * h <= kThumbnailHeight * w) {
            tw = kThumbnailWidth;
            th = h * kThumbnailWidth / w;
        } else {
            th = kThumbnailHeight;
            tw = w * kThumbnailHeight / h;
        }
    }
    return {int(std::max<int64_t>(tw, 1)), int(std::max<int64_t>(th, 1))};
}

std::pair<int, int> ThumbnailCover(int width, int height, const void *)
{
    if (width <= 0 || height <= 0)
        return {0, 0};
    return ThumbnailSize(width, height);
}

// The file of a photo in a local folder (its system path), or false when the path is served by a
// record that does more than read a file (a network server, a cache mirror): LoadBitmap serves
// those.
bool LocalPhotoFile(std::wstring_view source, std::wstring &resolved)
{
    const QORMediaServer *record = ResolveServerPath(source, resolved);
    return !resolved.empty() &&
           !(record && (record->operations != &FolderOperations() || record->cacheIn));
}

// The whole file of a photo in a local folder (as LocalPhotoFile).
bool ReadLocalPhoto(std::wstring_view source, std::vector<uint8_t> &bytes)
{
    std::wstring resolved;
    std::string data;
    if (!LocalPhotoFile(source, resolved) || !ReadFileBytes(resolved, data) || data.size() < 4)
        return false;
    bytes.assign(data.begin(), data.end());
    return true;
}

// The first bytes of a photo in a local folder (as LocalPhotoFile).
bool ReadLocalPhotoHead(std::wstring_view source, size_t limit, std::string &head)
{
    std::wstring resolved;
    return LocalPhotoFile(source, resolved) && ReadFileHead(resolved, head, limit) &&
           head.size() >= 4;
}

// A photo of a local folder decoded for a caller that shrinks it to cover (a JPEG at the
// smallest DCT scale that still covers it, read through a small window; other formats whole).
// Null with local false when the path is not a local file (LoadBitmap serves it); local true
// and null when the file is there but does not decode: it is not decoded a second time, whole.
// region receives the part of the picture that shows the photo (see DecodeImageFileCovering).
std::unique_ptr<Image> LoadLocalCovering(std::wstring_view source, CoverSize cover,
                                         const void *context, int &fullWidth, int &fullHeight,
                                         PictureRegion &region, bool &local)
{
    std::wstring resolved;
    local = LocalPhotoFile(source, resolved) && IsFile(resolved);
    if (!local)
        return nullptr;
    const std::string native = ResolveNativePath(resolved);
    std::error_code error;
    if (!std::filesystem::is_regular_file(native, error)) {
        // A pipe or a device is read once, as it comes, and decoded from memory.
        std::vector<uint8_t> bytes;
        if (!ReadLocalPhoto(source, bytes))
            return nullptr;
        return DecodeImageDataCovering(bytes.data(), bytes.size(), cover, context, fullWidth,
                                       fullHeight, nullptr, &region);
    }
    return DecodeImageFileCovering(native, cover, context, fullWidth, fullHeight, nullptr,
                                   &region);
}

// The thumbnail made from the small picture a camera stores in the file, turned as the photo
// is: only when it is there, has the photo's proportions (some cameras pad it with bands) and
// covers the thumbnail's size. Null otherwise: the photo itself is then decoded.
std::unique_ptr<Image> StoredThumbnail(const std::string &head)
{
    const auto *data = reinterpret_cast<const uint8_t *>(head.data());
    std::vector<uint8_t> small;
    int orientation = 1, width = 0, height = 0;
    if (!ReadExifThumbnail(data, head.size(), small, orientation) ||
        !ReadJpegFrameSize(data, head.size(), width, height))
        return nullptr;
    // A small picture with an orientation of its own would be turned twice.
    if (ReadImageMetadata(small.data(), small.size()).orientation != 1)
        return nullptr;
    std::unique_ptr<Image> image = DecodeImageData(small.data(), small.size());
    if (!image)
        return nullptr;
    const int64_t sw = image->width(), sh = image->height();
    if (std::llabs(sw * height - sh * int64_t(width)) * 100 > sw * height)
        return nullptr;
    image = ApplyOrientation(std::move(image), orientation);
    if (!image)
        return nullptr;
    if (OrientationSwapsSides(orientation))
        std::swap(width, height);
    const auto [tw, th] = ThumbnailSize(width, height);
    if (image->width() < tw || image->height() < th)
        return nullptr;
    return ScaleImageToBgra(*image, tw, th);
}

} // namespace

void PutPhotoOnBackground(Image &image)
{
    // Each colour channel laid over the background's in the proportion of the pixel's alpha.
    const auto over = [](uint32_t colour, uint32_t alpha, uint32_t background) {
        return (colour * alpha + background * (255 - alpha) + 127) / 255;
    };
    const uint32_t br = (kPhotoBackground >> 16) & 0xFF, bg = (kPhotoBackground >> 8) & 0xFF,
                   bb = kPhotoBackground & 0xFF;
    if (image.format() == PixelFormat::Bgra32) {
        for (int y = 0; y < image.height(); ++y) {
            uint8_t *p = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x, p += 4) {
                const uint32_t a = p[3];
                if (a == 255)
                    continue;
                p[0] = uint8_t(over(p[0], a, bb));
                p[1] = uint8_t(over(p[1], a, bg));
                p[2] = uint8_t(over(p[2], a, br));
                p[3] = 255;
            }
        }
    } else if (image.format() == PixelFormat::Indexed8) {
        std::vector<uint32_t> palette = image.palette();
        bool changed = false;
        for (uint32_t &c : palette) {
            const uint32_t a = c >> 24;
            if (a == 255)
                continue;
            c = 0xFF000000u | over((c >> 16) & 0xFF, a, br) << 16 |
                over((c >> 8) & 0xFF, a, bg) << 8 | over(c & 0xFF, a, bb);
            changed = true;
        }
        if (changed)
            image.setPalette(std::move(palette));
    }
}

std::unique_ptr<Image> QORMediaServer::MakeThumbnail(const Image *image)
{
    if (!image)
        return nullptr;
    const auto [tw, th] = ThumbnailSize(image->width(), image->height());
    return ScaleImageToBgra(*image, tw, th);
}

std::unique_ptr<Image> QORMediaServer::LoadThumbnail(std::wstring_view path)
{
    // A camera's photo carries a small picture of itself: read from the file's first bytes, it
    // spares reading and decoding the megabytes of the photo.
    if (std::string head; !path.empty() && ReadLocalPhotoHead(path, kExifHeadBytes, head))
        if (auto stored = StoredThumbnail(head))
            return stored;
    // A JPEG of a local folder is decoded at the smallest DCT scale that still covers the
    // thumbnail: a 12-megapixel photo then decodes at an eighth of its sides.
    bool local = false;
    int fullWidth = 0, fullHeight = 0;
    PictureRegion region;
    auto image = path.empty() ? nullptr
                              : LoadLocalCovering(path, ThumbnailCover, nullptr, fullWidth,
                                                  fullHeight, region, local);
    if (local) {
        if (!image)
            return nullptr;
        // The size follows the picture's full size (a reduced decode rounds its sides up); a
        // picture the decoder turned upright swaps them.
        if (fullWidth > 0 && fullHeight > 0 &&
            (image->width() > image->height()) != (fullWidth > fullHeight) &&
            image->width() != image->height())
            std::swap(fullWidth, fullHeight);
        const auto [tw, th] = fullWidth > 0 && fullHeight > 0
                                  ? ThumbnailSize(fullWidth, fullHeight)
                                  : ThumbnailSize(image->width(), image->height());
        // Spread over the part that shows the photo: a reduced decode's padding would stretch
        // and move the thumbnail by up to a pixel.
        if (region.width > 0 && region.height > 0)
            return ScaleRegionToBgra(*image, region.x, region.y, region.width, region.height, tw,
                                     th);
        return ScaleImageToBgra(*image, tw, th);
    }
    image = LoadBitmap(path);
    if (!image)
        return nullptr;
    return MakeThumbnail(image.get());
}

namespace {

struct ImportBox
{
    int maxWidth;
    int maxHeight;
};

} // namespace

bool ShrunkSizeForImport(int width, int height, int maxWidth, int maxHeight, int &newWidth,
                         int &newHeight)
{
    newWidth = newHeight = 0;
    if (width <= maxWidth && height <= maxHeight)
        return false;
    const float aspect = float(width) / float(height);
    if (height - maxHeight < width - maxWidth) {
        newWidth = maxWidth;
        newHeight = static_cast<int>(float(maxWidth) / aspect);
    } else {
        newHeight = maxHeight;
        newWidth = static_cast<int>(float(maxHeight) * aspect);
    }
    return true;
}

namespace {

std::pair<int, int> ImportCover(int width, int height, const void *context)
{
    const auto *box = static_cast<const ImportBox *>(context);
    int newWidth = 0, newHeight = 0;
    if (width <= 0 || height <= 0 ||
        !ShrunkSizeForImport(width, height, box->maxWidth, box->maxHeight, newWidth, newHeight) ||
        newWidth < 1 || newHeight < 1)
        return {0, 0}; // kept whole: decoded whole
    return {newWidth, newHeight};
}

} // namespace

HRESULT QORMediaServer::ImportImage(std::wstring_view source, std::wstring &destination,
                                    int maxWidth, int maxHeight, bool keepSize, int jpegQuality)
{
    if (!FileExists(source))
        return E_FAIL;
    // No process-wide lock: an import touches only its own pictures and files (the quality
    // below is per thread), so independent photos are imported side by side.
    struct QualityScope
    {
        int old;
        explicit QualityScope(int q) : old(t_importQuality)
        {
            if (q != kUseGlobalJpegQuality)
                t_importQuality = q < 0 ? -1 : q > 100 ? 100 : q;
        }
        ~QualityScope() { t_importQuality = old; }
    } qualityScope(jpegQuality);

    // The picture's full size decides the flag and the new size, whatever scale it was decoded
    // at.
    int width = 0, height = 0;
    std::unique_ptr<Image> image;
    PictureRegion region;
    if (!keepSize) {
        const ImportBox box{maxWidth, maxHeight};
        bool local = false;
        // A local photo is decoded at the smallest DCT scale that still covers the shrunk size.
        image = LoadLocalCovering(source, ImportCover, &box, width, height, region, local);
        if (!image && local)
            return E_FAIL;
    }
    if (!image) {
        image = LoadBitmap(source);
        if (!image)
            return E_FAIL;
        width = image->width();
        height = image->height();
        region = {0, 0, double(width), double(height)};
    }
    HRESULT flag = S_OK;
    if (width < GetMinimumImageWidth() || height < GetMinimumImageHeight())
        flag = kSmallPhotoFlag;
    // The prepared copy is what every preview and the order show: transparent parts as a
    // print shows them.
    PutPhotoOnBackground(*image);

    int newWidth = 0, newHeight = 0;
    if (keepSize ||
        !ShrunkSizeForImport(width, height, maxWidth, maxHeight, newWidth, newHeight))
        return SaveResult(SaveBitmap(image.get(), destination), flag);
    if (newWidth < 1 || newHeight < 1)
        return E_FAIL;

    const int sourceWidth = image->width();
    const int sourceHeight = image->height();
    std::unique_ptr<Image> target;
    switch (image->format()) {
    case PixelFormat::Bgr24:
    case PixelFormat::Bgra32: {
        ReplaceExtension(destination, image->format() == PixelFormat::Bgr24 ? L".jpg" : L".png");
        // The resampler writes every pixel: the scaled copy is not cleared first, and its pages
        // are first touched by the second pass, after the decoded picture has been let go.
        target = Image::CreateToFill(newWidth, newHeight, image->format());
        if (!target)
            return E_FAIL;
        if (image->stride() > kMaxImportStride || target->stride() > kMaxImportStride)
            return E_FAIL;
        ResampleRequest request;
        request.source = {image->bits(), sourceWidth, sourceHeight, image->stride(),
                          image->bytesPerPixel()};
        request.destination = {target->bits(), newWidth, newHeight, target->stride(),
                               target->bytesPerPixel()};
        // Spread over the part of the decoded picture that shows the photo (a reduced decode's
        // last column and row are partly padding), else over the whole of it.
        if (!(region.width > 0 && region.height > 0))
            region = {0, 0, double(sourceWidth), double(sourceHeight)};
        // The decoded picture goes as soon as the first pass has read it: the import never
        // holds it together with the scaled copy.
        if (!ResampleRegion(request, region.x, region.y, region.width, region.height,
                            [&image] { image.reset(); }))
            return E_FAIL;
        break;
    }
    case PixelFormat::Indexed8:
        target = Image::Create(newWidth, newHeight, PixelFormat::Bgra32);
        if (!target)
            return E_FAIL;
        ResamplePalettedBitmap(image.get(), target.get());
        break;
    }
    image.reset();
    return SaveResult(SaveBitmap(target.get(), destination), flag);
}

namespace {

// Larger than any picture of the imported form a box of the import's sizes holds.
constexpr uint64_t kMaxImportedFormBytes = 64ull << 20;

// The file of a plain local folder that a path names; empty when a record that does more than
// read and write files serves it (a network server, a cache mirror).
std::wstring LocalFolderFile(std::wstring_view path)
{
    std::wstring resolved;
    const QORMediaServer *record = ResolveServerPath(path, resolved);
    if (record && (record->operations != &FolderOperations() || record->cacheIn))
        return {};
    return resolved;
}

// The files known to decode whole: those an import wrote and those the judge below has decoded,
// each by its identity, its size and its modification time, so that a file written again is
// decoded afresh. A save links every prepared photo of a project, and without this each one
// would be decoded again on every save.
class DecodedWhole
{
public:
    using Key = std::tuple<uint64_t, uint64_t, uint64_t, int64_t>;
    static Key KeyOf(const FileInfo &info)
    {
        return {info.device, info.inode, info.size, info.modifiedNs};
    }
    bool Has(const FileInfo &info) const
    {
        std::scoped_lock lock(m_mutex);
        return m_files.count(KeyOf(info)) != 0;
    }
    void Add(const FileInfo &info)
    {
        std::scoped_lock lock(m_mutex);
        if (m_files.size() >= kMaxFiles)
            m_files.clear();
        m_files.insert(KeyOf(info));
    }

private:
    static constexpr size_t kMaxFiles = 100000;
    mutable std::mutex m_mutex;
    std::set<Key> m_files;
};

DecodedWhole &DecodedWholeFiles()
{
    static DecodedWhole files;
    return files;
}

// The one judge of whether a photo is imported already (see ImportOrLinkImage): its size when it
// is.
bool ImportedFormSize(std::wstring_view source, std::wstring_view destination, int maxWidth,
                      int maxHeight, int &width, int &height)
{
    const char *mime = EncoderForPath(destination);
    if (!mime || LocalFolderFile(destination).empty())
        return false;
    // Only a plain file is read here (a pipe or a device has no size: what is read of it here
    // would be gone for the import), and whole only when its beginning says it may be in the
    // form: a camera's photo is read once, by the import.
    const std::wstring file = LocalFolderFile(source);
    const std::optional<FileInfo> info = file.empty() ? std::nullopt : GetFileInfo(file);
    if (!info || info->isFolder || info->size < 8 || info->size > kMaxImportedFormBytes)
        return false;
    auto fits = [&](const uint8_t *data, size_t size, bool whole, EncodedForm &form) {
        // A picture with an alpha channel is put on the photos' background by an import.
        return ReadEncodedForm(data, size, form, whole) && std::strcmp(form.mimeType, mime) == 0 &&
               !form.alpha && form.width <= maxWidth && form.height <= maxHeight;
    };
    EncodedForm form;
    std::string head;
    if (!ReadFileHead(file, head, kExifHeadBytes) ||
        !fits(reinterpret_cast<const uint8_t *>(head.data()), head.size(),
              head.size() == info->size, form))
        return false;
    // Judged whole before, and not written since: its head is all that is read again.
    if (DecodedWholeFiles().Has(*info)) {
        width = form.width;
        height = form.height;
        return true;
    }
    std::vector<uint8_t> bytes;
    if (head.size() < info->size) {
        if (!ReadLocalPhoto(source, bytes) || !fits(bytes.data(), bytes.size(), true, form))
            return false;
    }
    // Its form and its end say nothing of the data between them: a picture damaged in the middle
    // is taken as it is only when it decodes whole. Once, at the smallest scale (a JPEG's every
    // coded block is still read and checked at an eighth, with an eighth of the pixels kept);
    // one that does not is left to the import, which refuses it with its cause.
    const uint8_t *data = bytes.empty() ? reinterpret_cast<const uint8_t *>(head.data())
                                        : bytes.data();
    const size_t size = bytes.empty() ? head.size() : bytes.size();
    int decodedWidth = 0, decodedHeight = 0;
    if (!DecodeImageDataCovering(
            data, size, [](int, int, const void *) { return std::pair<int, int>(1, 1); }, nullptr,
            decodedWidth, decodedHeight))
        return false;
    DecodedWholeFiles().Add(*info);
    width = form.width;
    height = form.height;
    return true;
}

HRESULT FileFailure(int error)
{
    return error == ENOSPC || error == EDQUOT ? kDiskFullResult : E_FAIL;
}

} // namespace

HRESULT QORMediaServer::ImportOrLinkImage(std::wstring_view source, std::wstring &destination,
                                          int maxWidth, int maxHeight, int jpegQuality)
{
    int width = 0, height = 0;
    if (!ImportedFormSize(source, destination, maxWidth, maxHeight, width, height)) {
        const HRESULT imported =
            ImportImage(source, destination, maxWidth, maxHeight, false, jpegQuality);
        // What the import wrote decodes whole: a save that links it need not decode it again.
        if (imported == S_OK || imported == kSmallPhotoFlag) {
            const std::wstring file = LocalFolderFile(destination);
            if (const std::optional<FileInfo> info = file.empty() ? std::nullopt : GetFileInfo(file))
                DecodedWholeFiles().Add(*info);
        }
        return imported;
    }
    const HRESULT flag = width < GetMinimumImageWidth() || height < GetMinimumImageHeight()
                             ? kSmallPhotoFlag
                             : S_OK;
    const std::wstring from = LocalFolderFile(source);
    const std::wstring to = LocalFolderFile(destination);
    // The destination is written under its name exactly as given (its folders found whatever
    // their case), so only that name can be the source already; a destination not there yet is
    // told by one look, not by a search of its folder for the name in another case.
    struct stat there;
    const bool present = ::stat(ResolveNativeTargetPath(to).c_str(), &there) == 0;
    const bool absent = !present && errno == ENOENT;
    if (const std::optional<FileInfo> info = present ? GetFileInfo(from) : std::nullopt;
        info && info->device == uint64_t(there.st_dev) && info->inode == uint64_t(there.st_ino))
        return flag;
    const std::wstring folder = GetParentFolder(to);
    if (!folder.empty() && !IsFolder(folder) && !CreateFolders(folder + L"\\"))
        return FileFailure(LastErrorCode());
    // Written as an encoder's file is written: a test's full disk stands for both.
    if (const int injected = InjectedWriteFailureAt(to))
        return FileFailure(injected);
    // No file there yet (a save or an order gathering its photos): the second name is made under
    // the destination's own name at once. A link appears whole or not at all, and so does a copy
    // (written beside it and renamed); one made there meanwhile is replaced as below.
    if (absent) {
        if (LinkOrCopyFile(from, to))
            return flag;
        if (LastErrorCode() != EEXIST)
            return FileFailure(LastErrorCode());
    }
    // A second name beside the destination, renamed over it: an old file there stays until the
    // new one is in place, as an import's save leaves it.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::wstring temp =
        Format(L"%s\\.%s.%012llx.link", folder, GetFileName(to),
               static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
    if (!LinkOrCopyFile(from, temp))
        return FileFailure(LastErrorCode());
    if (!MoveFile(temp, to, true)) {
        const int error = LastErrorCode();
        DeleteFile(temp);
        return FileFailure(error);
    }
    return flag;
}

HRESULT SaveSurfacePixels(const uint8_t *bits, int width, int height, int pitch,
                          std::wstring_view path)
{
    if (!bits || width <= 0 || height <= 0 || pitch < width * 4)
        return E_FAIL;
    auto image = Image::CreateToFill(width, height, PixelFormat::Bgra32); // every row copied
    if (!image)
        return E_FAIL;
    const double dpi = GetImageResolution();
    image->setResolution(dpi, dpi);
    for (int y = 0; y < height; ++y)
        std::memcpy(image->scanLine(y), bits + size_t(y) * size_t(pitch), size_t(width) * 4);
    // A page that could not be written is a failure, not a success.
    return QORMediaServer::SaveBitmap(image.get(), path) == S_OK ? S_OK : E_FAIL;
}

} // namespace zenolo
