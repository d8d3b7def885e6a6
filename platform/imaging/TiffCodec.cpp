// TIFF through libtiff, read and written in memory through client procedures.

#include "platform/imaging/ImageCodec_p.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

namespace zenolo::imaging {

namespace {

// Shared state for the libtiff client procedures and the error handler of one open: `data` and
// `size` back a read, `out` backs a write, `position` is the one cursor that reads, writes and
// seeks all move, and `message` collects the first error.
struct MemoryFile
{
    const uint8_t *data = nullptr; // reading
    size_t size = 0;
    std::vector<uint8_t> *out = nullptr; // writing
    toff_t position = 0;
    // Only the first error text is kept; empty means libtiff reported no error through
    // OnTiffError.
    std::string message;
};

// While writing, the size is what has been written so far, so SEEK_END and SizeProc follow the
// growing output.
size_t FileSize(const MemoryFile &file)
{
    return file.out ? file.out->size() : file.size;
}

// Copies no more than what remains after the cursor, so a read near the end comes back short: with
// 100 bytes, position 90 and length 32, it copies 10 and returns 10. At or past the end it returns
// 0. Reads come from `out` when set, so a writer can read back its own bytes.
tmsize_t ReadProc(thandle_t handle, void *buffer, tmsize_t length)
{
    auto *file = static_cast<MemoryFile *>(handle);
    const uint8_t *bytes = file->out ? file->out->data() : file->data;
    const size_t total = FileSize(*file);
    if (length <= 0 || file->position >= total)
        return 0;
    const size_t n = std::min(size_t(length), size_t(total - file->position));
    std::memcpy(buffer, bytes + file->position, n);
    file->position += n;
    return tmsize_t(n);
}

// Refused with -1 when the file was opened for reading. A write past the current end grows `out`
// first; the bytes between the old end and the write are filled by resize.
tmsize_t WriteProc(thandle_t handle, void *buffer, tmsize_t length)
{
    auto *file = static_cast<MemoryFile *>(handle);
    if (!file->out || length < 0)
        return -1;
    const size_t end = size_t(file->position) + size_t(length);
    if (file->out->size() < end)
        file->out->resize(end);
    std::memcpy(file->out->data() + file->position, buffer, size_t(length));
    file->position = end;
    return length;
}

// SEEK_SET counts from 0. A target beyond the end is accepted, and a later write fills the gap. A
// target below zero returns -1 and leaves the cursor where it was.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto *file = static_cast<MemoryFile *>(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = int64_t(file->position);
    else if (whence == SEEK_END)
        base = int64_t(FileSize(*file));
    const int64_t target = base + int64_t(offset);
    if (target < 0)
        return toff_t(-1);
    file->position = toff_t(target);
    return file->position;
}

// Nothing to release: the input buffer and the output vector belong to the caller.
int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return toff_t(FileSize(*static_cast<MemoryFile *>(handle)));
}

// Returning 0 refuses mapping, so libtiff reads through ReadProc.
int MapProc(thandle_t, void **, toff_t *)
{
    return 0;
}

void UnmapProc(thandle_t, void *, toff_t) {}

// The text is cut at 511 characters. Errors after the first are formatted but dropped, so the
// message names what went wrong first.
int OnTiffError(TIFF *, void *user, const char *module, const char *format, va_list args)
{
    auto *file = static_cast<MemoryFile *>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (file->message.empty())
        file->message = (module ? std::string(module) + ": " : std::string()) + text;
    return 1; // handled: nothing reaches stderr
}

// Warnings are swallowed and never reach `message`, so they do not fail a decode or an encode.
int OnTiffWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// Binds both handlers to this `file` through the open options, so each open collects its own
// errors and does not touch any process-wide handler.
TIFF *OpenMemory(MemoryFile &file, const char *mode)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &file);
    // Tags and strips may not make the library reserve more than this at once, whatever
    // counts a file claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxTiffAllocation));
    TIFF *tiff = TIFFClientOpenExt("memory", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Factor from the file's resolution unit to dots per inch: 118.11 per centimetre times 2.54 gives
// 300 dpi. Inches and any other unit pass through unchanged.
double InchesPerUnit(uint16_t unit)
{
    return unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
}

} // namespace

// Steps in order: open, check the claimed size, refuse codecs that are not built in, check the
// input length against the most the compression can expand, read as RGBA, undo premultiplication
// and reorder to BGRA, take the resolution, then drop to Bgr24 for RGB or YCbCr pictures with no
// extra samples. Every failure closes the handle and fills `error`.
std::unique_ptr<Image> DecodeTiff(const uint8_t *data, size_t size, std::string &error)
{
    MemoryFile file;
    file.data = data;
    file.size = size;
    // The "m" in the mode turns off memory mapping, on top of MapProc refusing it.
    TIFF *tiff = OpenMemory(file, "rm");
    if (!tiff) {
        error = file.message.empty() ? "not a readable TIFF file" : file.message;
        return nullptr;
    }
    // Missing tags leave 0 here, and SizeAcceptable rules on that.
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    if (!SizeAcceptable(width, height, error)) {
        TIFFClose(tiff);
        return nullptr;
    }
    // For the compressions whose expansion is bounded, the file must be long enough for the
    // samples it claims (others, fax and JPEG among them, are judged by their size alone).
    uint16_t compression = COMPRESSION_NONE, samples = 1, bits = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    // A compression the library has no codec for cannot give a single row: refused before a
    // picture of the claimed size is made and every strip of it fails in turn.
    if (!TIFFIsCODECConfigured(compression)) {
        error = "the TIFF picture's compression (" + std::to_string(compression) + ") is not supported";
        TIFFClose(tiff);
        return nullptr;
    }
    // A ratio of 0 means the compression has no bound, and the length check is skipped.
    int64_t ratio = 0;
    switch (compression) {
    case COMPRESSION_NONE:
        ratio = 1;
        break;
    case COMPRESSION_PACKBITS:
        ratio = 64; // one byte of 128 repeated takes two
        break;
    case COMPRESSION_LZW:
        ratio = kMaxLzwRatio;
        break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        ratio = kMaxDeflateRatio;
        break;
    default:
        break;
    }
    // Bytes per row rounded up to whole bytes, computed in 64 bits. Width 10 with 3 samples of 8
    // bits gives 30; width 10 with 1 sample of 1 bit gives (10+7)/8 = 2.
    const int64_t rowBytes = (int64_t(width) * samples * bits + 7) / 8;
    if (ratio && !DataCanHold(size, ratio, rowBytes * int64_t(height), error)) {
        TIFFClose(tiff);
        return nullptr;
    }
    // The Bgra32 buffer is first used as storage for the reader's 32-bit words, then rewritten in
    // place below.
    std::unique_ptr<Image> image = Image::Create(int(width), int(height), PixelFormat::Bgra32);
    if (!image) {
        TIFFClose(tiff);
        error = "out of memory";
        return nullptr;
    }
    // The library's RGBA reader lays out ABGR words, which on a little-endian machine are the
    // bytes R, G, B, A: swap red and blue afterwards.
    static_assert(sizeof(uint32_t) == 4);
    // A strip that cannot be read (the file ends early, its data is damaged) stops the reader:
    // the picture would show black where it is missing, and must never pass for the photo.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t *>(image->bits()),
                                   ORIENTATION_TOPLEFT, 1) ||
        !file.message.empty()) {
        error = file.message.empty() ? "the TIFF picture could not be read"
                                     : "the picture is damaged or ends early (" + file.message + ")";
        TIFFClose(tiff);
        return nullptr;
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *p = image->scanLine(int(y));
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            // The four bytes are taken back in little-endian order to rebuild the word the reader
            // stored.
            const uint32_t word =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            uint32_t r = TIFFGetR(word), g = TIFFGetG(word), b = TIFFGetB(word);
            const uint32_t a = TIFFGetA(word);
            // The reader premultiplies by alpha; our pictures are not premultiplied.
            if (a == 0) {
                r = g = b = 0;
            } else if (a < 255) {
                // Divides out alpha with rounding and clamps to 255: r=64, a=128 gives
                // (16320+64)/128 = 128.
                r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
                g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
                b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
            }
            // Written back as B, G, R, A to match Bgra32.
            p[0] = uint8_t(b);
            p[1] = uint8_t(g);
            p[2] = uint8_t(r);
            p[3] = uint8_t(a);
        }
    }
    // The resolution is set only when the unit is not "none" and both values are positive.
    // Otherwise the picture keeps whatever resolution Image::Create gave it.
    float resX = 0, resY = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit != RESUNIT_NONE && TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resX) &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &resY) && resX > 0 && resY > 0)
        image->setResolution(resX * InchesPerUnit(unit), resY * InchesPerUnit(unit));

    // An RGB picture without an alpha sample is a 24-bit picture, like a photo from any other
    // source, so it imports (and is saved) as one rather than as a transparent picture.
    uint16_t photometric = 0;
    uint16_t extraCount = 0;
    uint16_t *extraKinds = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    // Closed once every tag has been read; the conversion below needs only the pixels.
    TIFFClose(tiff);
    if ((photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_YCBCR) && extraCount == 0) {
        std::unique_ptr<Image> opaque =
            Image::Create(int(width), int(height), PixelFormat::Bgr24);
        if (!opaque) {
            error = "out of memory";
            return nullptr;
        }
        // The resolution is carried over, because the first image is discarded.
        opaque->setResolution(image->dpiX(), image->dpiY());
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t *from = image->scanLine(int(y));
            uint8_t *to = opaque->scanLine(int(y));
            for (uint32_t x = 0; x < width; ++x, from += 4, to += 3) {
                // Keeps the B, G, R bytes and drops alpha.
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
        return opaque;
    }
    return image;
}

// Writes the whole image as one LZW-compressed, top-left-oriented TIFF into `out` through
// WriteProc, one scanline at a time: a palette picture for Indexed8, RGB for Bgr24, and RGB with
// unassociated alpha for every other format.
ImageStatus EncodeTiff(const Image &image, std::vector<uint8_t> &out, std::string &error)
{
    MemoryFile file;
    file.out = &out;
    TIFF *tiff = OpenMemory(file, "w");
    if (!tiff) {
        error = file.message.empty() ? "the TIFF writer could not start" : file.message;
        return ImageStatus::GenericError;
    }
    const int width = image.width();
    const int height = image.height();
    const PixelFormat format = image.format();
    // Indexed8 gives 1 sample, Bgr24 gives 3, and any other format is written with 4.
    const int samples = format == PixelFormat::Indexed8 ? 1 : format == PixelFormat::Bgr24 ? 3 : 4;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Passing 0 lets libtiff choose the number of rows per strip for this width.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(image.dpiX()));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(image.dpiY()));
    std::vector<uint16_t> red(256), green(256), blue(256);
    if (format == PixelFormat::Indexed8) {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        for (unsigned i = 0; i < 256; ++i) {
            const uint32_t c = image.paletteColor(i);
            // Palette entries are read as 0xRRGGBB in the low 24 bits. TIFF colour maps hold
            // 16-bit values, so each byte is multiplied by 257: 0xFF becomes 65535 and 0x80
            // becomes 32896.
            red[i] = uint16_t(((c >> 16) & 0xFF) * 257);
            green[i] = uint16_t(((c >> 8) & 0xFF) * 257);
            blue[i] = uint16_t((c & 0xFF) * 257);
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    } else {
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        if (samples == 4) {
            // Unassociated alpha matches the pixels, which are not premultiplied.
            const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
    }
    std::vector<uint8_t> row(size_t(width) * samples);
    bool ok = true;
    for (int y = 0; ok && y < height; ++y) {
        const uint8_t *src = image.scanLine(y);
        if (samples == 1) {
            std::memcpy(row.data(), src, size_t(width));
        } else {
            for (int x = 0; x < width; ++x) {
                // The image's B, G, R order becomes TIFF's R, G, B. Alpha keeps its place as the
                // fourth byte.
                row[size_t(x) * samples] = src[x * samples + 2];
                row[size_t(x) * samples + 1] = src[x * samples + 1];
                row[size_t(x) * samples + 2] = src[x * samples];
                if (samples == 4)
                    row[size_t(x) * samples + 3] = src[x * samples + 3];
            }
        }
        // Rows go out in order, as scanline writing needs. The first failure ends the loop.
        ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) >= 0;
    }
    // Flushing writes what is still buffered, including the directory, before close.
    if (ok)
        ok = TIFFFlush(tiff) != 0;
    TIFFClose(tiff);
    // An error reported to OnTiffError fails the encode even when every call above succeeded.
    if (!ok || !file.message.empty()) {
        error = file.message.empty() ? "the TIFF file could not be written" : file.message;
        return ImageStatus::GenericError;
    }
    return ImageStatus::Ok;
}

} // namespace zenolo::imaging
