/*
 * Decodes and encodes pictures by sniffing the format from the leading bytes or from a MIME type,
 * then handing off to each format's codec. Decoded JPEGs are turned upright from their metadata.
 * The covering variants let the JPEG decoder choose a reduced scale from a caller's cover
 * callback. They translate sizes and the shown region between stored and upright terms through
 * SwappedCover and ShownRegion. Files are written to a hidden temporary name, synced and renamed
 * over the target. A process-wide hook can make those writes fail on demand.
 */
#include "platform/imaging/ImageCodec.h"
#include "platform/imaging/ImageCodec_p.h"
#include "platform/imaging/ImageMetadata.h"
#include "platform/base/AtomicFile.h"
#include "platform/base/Path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zenolo {

namespace imaging {

bool SizeAcceptable(int64_t width, int64_t height, std::string &error)
{
    if (width <= 0 || height <= 0) {
        error = "the picture has no pixels";
        return false;
    }
    // Both sides are at most kMaxSide (2^20) before the product is formed, so width * height is at
    // most 2^40 and cannot overflow int64_t.
    if (width > Image::kMaxSide || height > Image::kMaxSide || width * height > kMaxDecodedPixels) {
        error = "the picture is too large (" + std::to_string(width) + " x " +
                std::to_string(height) + " pixels)";
        return false;
    }
    return true;
}

bool DataCanHold(size_t size, int64_t ratio, int64_t rawBytes, std::string &error)
{
    // A few hundred bytes of slack for the headers and the stream's own framing.
    if (rawBytes / ratio <= int64_t(size) + 512)
        return true;
    error = "the file is too short for the size it claims";
    return false;
}

// bgr must hold width × 3 bytes. Alpha is dropped, and an index beyond the palette gives black.
void RowToBgr(const Image &image, int y, uint8_t *bgr)
{
    const uint8_t *src = image.scanLine(y);
    const int width = image.width();
    switch (image.format()) {
    case PixelFormat::Bgr24:
        std::memcpy(bgr, src, size_t(width) * 3);
        break;
    case PixelFormat::Bgra32:
        for (int x = 0; x < width; ++x) {
            bgr[3 * x] = src[4 * x];
            bgr[3 * x + 1] = src[4 * x + 1];
            bgr[3 * x + 2] = src[4 * x + 2];
        }
        break;
    case PixelFormat::Indexed8:
        for (int x = 0; x < width; ++x) {
            const uint32_t c = image.paletteColor(src[x]);
            bgr[3 * x] = uint8_t(c);
            bgr[3 * x + 1] = uint8_t(c >> 8);
            bgr[3 * x + 2] = uint8_t(c >> 16);
        }
        break;
    }
}

// Entry i is opaque grey with all three channels equal to i.
std::vector<uint32_t> GreyPalette()
{
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | i << 16 | i << 8 | i;
    return palette;
}

} // namespace imaging

namespace {

// Sizes the buffer from fstat and reads until it is full, retrying on EINTR. End of file before
// that is reported as "file shrank", while bytes added after the fstat are not read. The
// descriptor is closed on every path.
bool ReadWholeFile(const std::filesystem::path &file, std::vector<uint8_t> &bytes,
                   std::string &error)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = file.string() + ": not a regular file";
        ::close(fd);
        return false;
    }
    try {
        bytes.resize(size_t(st.st_size));
    } catch (const std::exception &) {
        error = file.string() + ": out of memory";
        ::close(fd);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = file.string() + ": " + (n < 0 ? std::strerror(errno) : "file shrank");
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    ::close(fd);
    return true;
}

// Changes only A to Z, so MIME types compare case-insensitively and other bytes pass through
// unchanged.
std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

// A decoded photo as it is to be seen: turned as its camera's orientation tag says, with the
// title its file gives it.
std::unique_ptr<Image> Upright(std::unique_ptr<Image> image, const ImageMetadata &metadata,
                               std::string &cause)
{
    image->setTitle(metadata.title);
    image = ApplyOrientation(std::move(image), metadata.orientation);
    // A null result from ApplyOrientation is reported as a memory failure.
    if (!image)
        cause = "out of memory while turning the picture upright";
    return image;
}

// A cover size asked of the stored picture of a photo whose sides the orientation swaps.
struct SwappedCover
{
    CoverSize cover;
    const void *context;
};

// Adapts a cover callback written for upright sides to the stored picture. Example: for a stored
// 4000x3000, it asks cover(3000, 4000) and swaps the pair it gets back into stored terms.
std::pair<int, int> SwappedCoverSize(int storedWidth, int storedHeight, const void *context)
{
    const auto *swapped = static_cast<const SwappedCover *>(context);
    const auto [width, height] = swapped->cover(storedHeight, storedWidth, swapped->context);
    return {height, width};
}

// The part of a picture decoded at eighths of the stored size (storedWidth x storedHeight pixels
// decoded, fullWidth x fullHeight in the file) that shows the photo, once turned upright: the
// stored picture's last column and row are partly padding, and the orientation may bring them
// to the left or the top (the mapping of ApplyOrientation).
PictureRegion ShownRegion(int orientation, int storedWidth, int storedHeight, int fullWidth,
                          int fullHeight, int eighths)
{
    // The exact decoded extent. Example: fullWidth 1001 at eighths 1 gives 125.125, so a decoded
    // width of 126 leaves padX 0.875.
    const double ex = double(fullWidth) * eighths / 8, ey = double(fullHeight) * eighths / 8;
    const double padX = storedWidth - ex, padY = storedHeight - ey;
    PictureRegion region;
    const bool swaps = OrientationSwapsSides(orientation);
    region.width = swaps ? ey : ex;
    region.height = swaps ? ex : ey;
    // Orientations 2, 3 and 4 keep the sides, and 6, 7 and 8 swap them. Each of these cases moves
    // the padding to the left or top, so the region's origin shifts. Orientations 1 and 5, and any
    // other value, leave it at 0,0.
    switch (orientation) {
    case 2: region.x = padX; break;
    case 3: region.x = padX; region.y = padY; break;
    case 4: region.y = padY; break;
    case 6: region.x = padY; break;
    case 7: region.x = padY; region.y = padX; break;
    case 8: region.y = padX; break;
    default: break;
    }
    return region;
}

// A JPEG decoded (by decodeStored, given the cover in the stored picture's terms and receiving
// the scale it decoded at) for a caller that thinks in the upright picture: the cover asked with
// the sides swapped when the orientation swaps them, the picture turned upright, the full size
// reported upright and the region that shows the photo.
template<class DecodeStored>
std::unique_ptr<Image> UprightCovering(const ImageMetadata &metadata, CoverSize cover,
                                       const void *context, int &fullWidth, int &fullHeight,
                                       std::string &cause, PictureRegion *region,
                                       const DecodeStored &decodeStored)
{
    // eighths starts at full scale (8/8), and decodeStored lowers it when it decodes smaller.
    const bool swap = OrientationSwapsSides(metadata.orientation);
    const SwappedCover swapped{cover, context};
    int eighths = 8;
    // swapped lives on this frame, so it outlasts the decodeStored call that uses it as context.
    auto image = swap ? decodeStored(&SwappedCoverSize, &swapped, eighths)
                      : decodeStored(cover, context, eighths);
    if (image) {
        // Computed before the turn, while the image sides and fullWidth/fullHeight are still in
        // stored terms.
        if (region)
            *region = ShownRegion(metadata.orientation, image->width(), image->height(),
                                  fullWidth, fullHeight, eighths);
        image = Upright(std::move(image), metadata, cause);
        // The full size is swapped only on success, so a failure reports the stored values.
        if (swap)
            std::swap(fullWidth, fullHeight);
    }
    return image;
}

} // namespace

// Picks the decoder from the leading magic bytes and rejects data shorter than 4 bytes. Only JPEGs
// are turned upright here. A PNG needs at least 8 bytes, and TIFF is accepted in both byte orders.
std::unique_ptr<Image> DecodeImageData(const uint8_t *data, size_t size, std::string *error)
{
    std::string cause;
    std::unique_ptr<Image> image;
    if (!data || size < 4) {
        cause = "the data is too short to be a picture";
    } else if (data[0] == 0xFF && data[1] == 0xD8) {
        image = imaging::DecodeJpeg(data, size, cause);
        if (image)
            image = Upright(std::move(image), ReadImageMetadata(data, size), cause);
    } else if (size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) {
        image = imaging::DecodePng(data, size, cause);
    } else if (std::memcmp(data, "GIF8", 4) == 0) {
        image = imaging::DecodeGif(data, size, cause);
    } else if (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0) {
        image = imaging::DecodeTiff(data, size, cause);
    } else if (data[0] == 'B' && data[1] == 'M') {
        image = imaging::DecodeBmp(data, size, cause);
    } else {
        cause = "unknown picture format";
    }
    // error is written only on failure, with general text when the decoder gave no cause.
    if (!image && error)
        *error = cause.empty() ? "the picture could not be decoded" : cause;
    return image;
}

std::unique_ptr<Image> DecodeImageDataCovering(const uint8_t *data, size_t size, CoverSize cover,
                                               const void *context, int &fullWidth,
                                               int &fullHeight, std::string *error,
                                               PictureRegion *region)
{
    // Reset first, so every failure path reports 0 × 0.
    fullWidth = fullHeight = 0;
    // Data that is not a JPEG, or a call without a cover, is decoded in full. The region is then
    // the whole picture.
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8 || !cover) {
        auto image = DecodeImageData(data, size, error);
        if (image) {
            fullWidth = image->width();
            fullHeight = image->height();
            if (region)
                *region = {0, 0, double(fullWidth), double(fullHeight)};
        }
        return image;
    }
    std::string cause;
    auto image = UprightCovering(
        ReadImageMetadata(data, size), cover, context, fullWidth, fullHeight, cause, region,
        [&](CoverSize storedCover, const void *c, int &eighths) {
            return imaging::DecodeJpegCovering(data, size, storedCover, c, fullWidth, fullHeight,
                                               eighths, cause);
        });
    if (!image && error)
        *error = cause.empty() ? "the picture could not be decoded" : cause;
    return image;
}

// ReadWholeFile's message already names the file. Only decode failures get the path prepended
// here.
std::unique_ptr<Image> DecodeImageFile(const std::filesystem::path &file, std::string *error)
{
    std::vector<uint8_t> bytes;
    std::string cause;
    if (!ReadWholeFile(file, bytes, cause)) {
        if (error)
            *error = cause;
        return nullptr;
    }
    auto image = DecodeImageData(bytes.data(), bytes.size(), &cause);
    if (!image && error)
        *error = file.string() + ": " + cause;
    return image;
}

std::unique_ptr<Image> DecodeImageFileCovering(const std::filesystem::path &file, CoverSize cover,
                                               const void *context, int &fullWidth,
                                               int &fullHeight, std::string *error,
                                               PictureRegion *region)
{
    fullWidth = fullHeight = 0;
    std::string cause;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st
    {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        cause = fd < 0 ? std::string(std::strerror(errno)) : "not a regular file";
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = file.string() + ": " + cause;
        return nullptr;
    }
    // The head tells the format and holds the orientation; a JPEG's pixels are then read as the
    // decoder goes.
    std::vector<uint8_t> head(std::min<size_t>(size_t(st.st_size), kExifHeadBytes));
    size_t got = 0;
    while (got < head.size()) {
        // Reads at explicit offsets. A file shorter than the head ends the loop when pread returns
        // 0.
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    head.resize(got);
    // For a non-JPEG or a call without a cover, the file is closed, read whole and decoded through
    // the data path.
    if (!cover || got < 4 || head[0] != 0xFF || head[1] != 0xD8) {
        ::close(fd);
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(file, bytes, cause)) {
            if (error)
                *error = cause;
            return nullptr;
        }
        auto image = DecodeImageDataCovering(bytes.data(), bytes.size(), cover, context,
                                             fullWidth, fullHeight, &cause, region);
        if (!image && error)
            *error = file.string() + ": " + cause;
        return image;
    }
    const ImageMetadata metadata = ReadImageMetadata(head.data(), head.size());
    // Frees the head before the pixels are decoded.
    head = {};
    auto image = UprightCovering(metadata, cover, context, fullWidth, fullHeight, cause, region,
                                 [&](CoverSize storedCover, const void *c, int &eighths) {
                                     return imaging::DecodeJpegFileCovering(
                                         fd, storedCover, c, fullWidth, fullHeight, eighths,
                                         cause);
                                 });
    ::close(fd);
    if (!image && error)
        *error = file.string() + ": " + (cause.empty() ? "the picture could not be decoded" : cause);
    return image;
}

// Accepts the same five types that EncodeImageData dispatches on.
bool HasImageEncoder(std::string_view mimeType)
{
    const std::string mime = LowerAscii(mimeType);
    return mime == kMimeGif || mime == kMimeJpeg || mime == kMimeBmp || mime == kMimeTiff ||
           mime == kMimePng;
}

ImageStatus EncodeImageData(const Image &image, std::string_view mimeType, int jpegQuality,
                            std::vector<uint8_t> &out, std::string *error)
{
    std::string cause;
    ImageStatus status;
    // out is emptied before encoding and again on failure, so a caller never keeps partial bytes.
    out.clear();
    const std::string mime = LowerAscii(mimeType);
    try {
        if (mime == kMimeJpeg)
            status = imaging::EncodeJpeg(image, jpegQuality, out, cause);
        else if (mime == kMimePng)
            status = imaging::EncodePng(image, out, cause);
        else if (mime == kMimeGif)
            status = imaging::EncodeGif(image, out, cause);
        else if (mime == kMimeTiff)
            status = imaging::EncodeTiff(image, out, cause);
        else if (mime == kMimeBmp)
            status = imaging::EncodeBmp(image, out, cause);
        else {
            status = ImageStatus::UnknownImageFormat;
            cause = "no encoder for " + mime;
        }
    } catch (const std::bad_alloc &) {
        status = ImageStatus::OutOfMemory;
        cause = "out of memory";
    }
    if (status != ImageStatus::Ok) {
        out.clear();
        if (error)
            *error = cause;
    }
    return status;
}

namespace {
// Atomic, so a hook can be set while writes run on other threads.
std::atomic<WriteFailureHook> g_writeFailure{nullptr};
} // namespace

void SetWriteFailureHook(WriteFailureHook hook)
{
    g_writeFailure.store(hook);
}

// Returns the errno value to simulate for the file, or 0 when there is no hook or no failure.
int InjectedWriteFailure(const std::filesystem::path &file)
{
    const WriteFailureHook hook = g_writeFailure.load();
    return hook ? hook(file) : 0;
}

int InjectedWriteFailureAt(std::wstring_view path)
{
    const WriteFailureHook hook = g_writeFailure.load();
    // The path is resolved to its native form before the hook sees it.
    return hook ? hook(ResolveNativePath(path)) : 0;
}

// Replaces file with the given bytes through a hidden temporary file in the same folder, which is
// written, synced (unless a scratch folder holds the file), closed and renamed over the target.
// Each failure removes the temporary file and reports errno with the path.
bool WriteFileReplacing(const std::filesystem::path &file, const uint8_t *data, size_t size,
                        std::string *error)
{
    auto fail = [&](const std::string &what) {
        if (error)
            *error = file.string() + ": " + what + ": " + std::strerror(errno);
        return false;
    };
    if (const int injected = InjectedWriteFailure(file)) {
        errno = injected;
        return fail("cannot write");
    }
    std::filesystem::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    // A hidden name in the same folder, so the rename cannot cross file systems.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    int fd = -1;
    std::filesystem::path temp;
    // Makes up to 16 tries. O_EXCL means an existing file is never reused. A name clash (EEXIST)
    // retries with a new 48-bit random suffix, and any other error stops.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        temp = folder / ("." + file.filename().string() + suffix);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail("cannot create a temporary file");
    }
    if (fd < 0)
        return fail("cannot create a temporary file");
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            // A write that returns 0 leaves errno unset, so EIO stands in as the reported cause.
            errno = saved ? saved : EIO;
            return fail("cannot write");
        }
        done += size_t(n);
    }
    // On the disk before its name is: a crash never leaves an empty picture under it (a
    // scratch folder's picture excepted: a crash throws the folder away whole).
    int saved = ScratchWrites::Holds(file.native()) || ::fsync(fd) == 0 ? 0 : errno;
    // A failing close can report a delayed write error, so it is checked as well.
    if (::close(fd) != 0 && saved == 0)
        saved = errno;
    if (saved != 0) {
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot write");
    }
    // A rename within one file system replaces the target in a single step. Readers see either the
    // old file or the new one.
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot replace the file");
    }
    return true;
}

ImageStatus EncodeImageFile(const Image &image, const std::filesystem::path &file,
                            std::string_view mimeType, int jpegQuality, std::string *error)
{
    std::vector<uint8_t> bytes;
    const ImageStatus status = EncodeImageData(image, mimeType, jpegQuality, bytes, error);
    if (status != ImageStatus::Ok)
        return status;
    // Every write failure maps to Win32Error. error already holds the cause from
    // WriteFileReplacing.
    if (!WriteFileReplacing(file, bytes.data(), bytes.size(), error))
        return ImageStatus::Win32Error;
    return ImageStatus::Ok;
}

} // namespace zenolo
