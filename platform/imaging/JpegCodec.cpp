// JPEG through libjpeg-turbo. Errors leave the library by longjmp, so every value that must
// survive the jump lives in the state structure whose address the library holds.

#include "platform/imaging/ImageCodec_p.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace zenolo::imaging {

namespace {

struct JpegError
{
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info)
{
    auto *error = reinterpret_cast<JpegError *>(info->err);
    (*info->err->format_message)(info, error->message);
    longjmp(error->jump, 1);
}

// Leaves the decoder with a message of our own.
[[noreturn]] void FailJpeg(j_common_ptr info, const char *message)
{
    auto *error = reinterpret_cast<JpegError *>(info->err);
    std::snprintf(error->message, sizeof error->message, "%s", message);
    longjmp(error->jump, 1);
}

// Called between the decoder's passes over the data: a file of endless tiny scans would keep it
// going over the whole picture's coefficients for each of them.
void OnJpegProgress(j_common_ptr info)
{
    auto *decoder = reinterpret_cast<j_decompress_ptr>(info);
    if (decoder->input_scan_number > kMaxJpegScans)
        FailJpeg(info, "the JPEG file holds too many scans");
}

// Warnings that mean part of the picture is missing: the decoder would fill it with grey (or
// with what the damaged data happens to say), and such a picture must never pass for the
// photo. Other warnings (a few stray bytes before a marker, an unusual header) lose nothing.
void OnJpegMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
        FailJpeg(info, "the file ends early: part of the picture is missing");
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
        FailJpeg(info, "the picture is damaged: part of it cannot be read");
    default:
        break;
    }
}

struct FileSource;

struct DecodeState
{
    JpegError error;
    jpeg_decompress_struct info;
    jpeg_progress_mgr progress;
    Image *image = nullptr;
    std::vector<uint8_t> *scratch = nullptr;
    // Gives the smallest output the caller needs from the full size (none: the whole
    // picture); the full size is reported back.
    CoverSize cover = nullptr;
    const void *coverContext = nullptr;
    int fullWidth = 0;
    int fullHeight = 0;
    int eighths = 8;
    // Read from a file through a window instead of from memory.
    FileSource *file = nullptr;
};

// Reads the file through a window of this many bytes as the decoder asks for more.
constexpr size_t kFileWindow = 64 * 1024;

// A source manager over an open file: the window is refilled as the decoder goes. A file that
// ends early is warned of, as libjpeg's own file source does, and the warning refuses it.
struct FileSource
{
    jpeg_source_mgr manager;
    int fd = -1;
    JOCTET window[kFileWindow];
};

void FileInit(j_decompress_ptr) {}

boolean FileFill(j_decompress_ptr info)
{
    auto *source = reinterpret_cast<FileSource *>(info->src);
    ssize_t n;
    do
        n = ::read(source->fd, source->window, sizeof source->window);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        source->window[0] = 0xFF;
        source->window[1] = JPEG_EOI;
        n = 2;
    }
    source->manager.next_input_byte = source->window;
    source->manager.bytes_in_buffer = size_t(n);
    return TRUE;
}

void FileSkip(j_decompress_ptr info, long count)
{
    auto *source = reinterpret_cast<FileSource *>(info->src);
    while (count > 0) {
        if (size_t(count) <= source->manager.bytes_in_buffer) {
            source->manager.next_input_byte += count;
            source->manager.bytes_in_buffer -= size_t(count);
            return;
        }
        count -= long(source->manager.bytes_in_buffer);
        source->manager.bytes_in_buffer = 0;
        FileFill(info);
    }
}

void FileTerm(j_decompress_ptr) {}

struct EncodeState
{
    JpegError error;
    jpeg_compress_struct info;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> *scratch = nullptr;
};

// Runs the decoder; returns false with the message in state.error after a library error.
bool RunDecode(DecodeState &state, const uint8_t *data, size_t size, std::string &error)
{
    jpeg_decompress_struct &info = state.info;
    if (setjmp(state.error.jump)) {
        jpeg_destroy_decompress(&info);
        const int code = state.error.manager.msg_code;
        if (code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY ||
            code == JERR_TFILE_CREATE)
            error = "the picture needs more memory to decode than a photo may take";
        else
            error = state.error.message;
        return false;
    }
    jpeg_create_decompress(&info);
    // The decoder's own buffers are bounded too: past the limit it fails (it has no backing
    // store to spill to) instead of reserving and clearing what a header asks for.
    info.mem->max_memory_to_use = kMaxJpegDecoderMemory;
    state.progress.progress_monitor = OnJpegProgress;
    info.progress = &state.progress;
    if (state.file) {
        FileSource &source = *state.file;
        source.manager.init_source = FileInit;
        source.manager.fill_input_buffer = FileFill;
        source.manager.skip_input_data = FileSkip;
        source.manager.resync_to_restart = jpeg_resync_to_restart;
        source.manager.term_source = FileTerm;
        source.manager.bytes_in_buffer = 0;
        source.manager.next_input_byte = nullptr;
        info.src = &source.manager;
    } else {
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    }
    jpeg_read_header(&info, TRUE);
    state.fullWidth = int(info.image_width);
    state.fullHeight = int(info.image_height);
    // Judged by the header alone, before jpeg_start_decompress allocates (and, for a
    // progressive file, clears) buffers for the whole picture: a few hundred bytes may claim
    // 65500 x 65500 pixels. A reduced scale does not save such a file: the decoder still walks
    // every block of it.
    if (!SizeAcceptable(info.image_width, info.image_height, error)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Decoding at a reduced DCT scale does only a fraction of the work and memory of the whole
    // picture; the caller's resampling does the rest.
    if (state.cover) {
        const auto [coverWidth, coverHeight] =
            state.cover(state.fullWidth, state.fullHeight, state.coverContext);
        state.eighths =
            JpegEighthsCovering(state.fullWidth, state.fullHeight, coverWidth, coverHeight);
        info.scale_num = unsigned(state.eighths);
        info.scale_denom = 8;
    }

    PixelFormat format = PixelFormat::Bgr24;
    bool cmyk = false;
    if (info.jpeg_color_space == JCS_GRAYSCALE) {
        info.out_color_space = JCS_GRAYSCALE;
        format = PixelFormat::Indexed8;
    } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        info.out_color_space = JCS_CMYK;
        cmyk = true;
    } else {
        info.out_color_space = JCS_EXT_BGR;
    }
    jpeg_start_decompress(&info);
    if (!SizeAcceptable(info.output_width, info.output_height, error)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Every row is written below (a file whose data ends early or is damaged is refused on the
    // way); a failure drops the picture.
    state.image =
        Image::CreateToFill(int(info.output_width), int(info.output_height), format).release();
    if (!state.image) {
        jpeg_destroy_decompress(&info);
        error = "out of memory";
        return false;
    }
    if (format == PixelFormat::Indexed8)
        state.image->setPalette(GreyPalette());
    if (cmyk)
        state.scratch->resize(size_t(info.output_width) * 4);

    while (info.output_scanline < info.output_height) {
        uint8_t *row = state.image->scanLine(int(info.output_scanline));
        if (!cmyk) {
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(&info, rows, 1);
            continue;
        }
        JSAMPROW rows[1] = {state.scratch->data()};
        jpeg_read_scanlines(&info, rows, 1);
        // Adobe writes CMYK inverted; each colour is the ink's complement scaled by black.
        const uint8_t *s = state.scratch->data();
        for (unsigned x = 0; x < info.output_width; ++x, s += 4) {
            const unsigned k = s[3];
            row[3 * x] = uint8_t(s[2] * k / 255);
            row[3 * x + 1] = uint8_t(s[1] * k / 255);
            row[3 * x + 2] = uint8_t(s[0] * k / 255);
        }
    }
    if (info.density_unit == 1 && info.X_density && info.Y_density)
        state.image->setResolution(info.X_density, info.Y_density);
    else if (info.density_unit == 2 && info.X_density && info.Y_density)
        state.image->setResolution(info.X_density * 2.54, info.Y_density * 2.54);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// An indexed picture whose every colour is an opaque grey is written as a grey JPEG (which
// decodes back to an indexed picture), as a grey photo was read.
bool IsGreyIndexed(const Image &image)
{
    if (image.format() != PixelFormat::Indexed8 || image.palette().empty())
        return false;
    for (uint32_t c : image.palette()) {
        const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        if (r != g || g != b || (c >> 24) != 0xFF)
            return false;
    }
    const size_t count = image.palette().size();
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t *row = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            if (row[x] >= count)
                return false;
    }
    return true;
}

bool RunEncode(EncodeState &state, const Image &image, int quality, bool grey, std::string &error)
{
    jpeg_compress_struct &info = state.info;
    if (setjmp(state.error.jump)) {
        jpeg_destroy_compress(&info);
        error = state.error.message;
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &state.buffer, &state.size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    switch (grey ? PixelFormat::Indexed8 : image.format()) {
    case PixelFormat::Indexed8:
        if (grey) {
            info.input_components = 1;
            info.in_color_space = JCS_GRAYSCALE;
            break;
        }
        info.input_components = 3;
        info.in_color_space = JCS_EXT_BGR;
        break;
    case PixelFormat::Bgra32:
        info.input_components = 4;
        info.in_color_space = JCS_EXT_BGRA;
        break;
    default:
        info.input_components = 3;
        info.in_color_space = JCS_EXT_BGR;
        break;
    }
    jpeg_set_defaults(&info);
    if (quality >= 0)
        jpeg_set_quality(&info, quality > 100 ? 100 : quality, TRUE);
    info.write_JFIF_header = TRUE;
    info.density_unit = 1; // dots per inch
    auto density = [](double dpi) {
        const long value = std::lround(dpi);
        return UINT16(value < 1 ? 1 : value > 65535 ? 65535 : value);
    };
    info.X_density = density(image.dpiX());
    info.Y_density = density(image.dpiY());
    jpeg_start_compress(&info, TRUE);
    const bool indexed = image.format() == PixelFormat::Indexed8;
    if (indexed)
        state.scratch->resize(size_t(image.width()) * 3);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1];
        if (grey) {
            const uint8_t *row = image.scanLine(int(info.next_scanline));
            uint8_t *out = state.scratch->data();
            for (int x = 0; x < image.width(); ++x)
                out[x] = uint8_t(image.paletteColor(row[x]));
            rows[0] = out;
        } else if (indexed) {
            RowToBgr(image, int(info.next_scanline), state.scratch->data());
            rows[0] = state.scratch->data();
        } else {
            rows[0] = const_cast<uint8_t *>(image.scanLine(int(info.next_scanline)));
        }
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

std::unique_ptr<Image> DecodeJpeg(const uint8_t *data, size_t size, std::string &error)
{
    int fullWidth = 0, fullHeight = 0, eighths = 8;
    return DecodeJpegCovering(data, size, nullptr, nullptr, fullWidth, fullHeight, eighths, error);
}

namespace {

std::unique_ptr<Image> Decode(const uint8_t *data, size_t size, int fd, CoverSize cover,
                              const void *context, int &fullWidth, int &fullHeight, int &eighths,
                              std::string &error)
{
    std::vector<uint8_t> scratch;
    std::unique_ptr<FileSource> file;
    if (fd >= 0) {
        file = std::make_unique<FileSource>();
        file->fd = fd;
    }
    auto state = std::make_unique<DecodeState>();
    state->file = file.get();
    state->info.err = jpeg_std_error(&state->error.manager);
    state->error.manager.error_exit = OnJpegError;
    state->error.manager.emit_message = OnJpegMessage;
    state->scratch = &scratch;
    state->cover = cover;
    state->coverContext = context;
    const bool ok = RunDecode(*state, data, size, error);
    std::unique_ptr<Image> image(state->image);
    fullWidth = state->fullWidth;
    fullHeight = state->fullHeight;
    eighths = state->eighths;
    if (!ok)
        return nullptr;
    return image;
}

} // namespace

std::unique_ptr<Image> DecodeJpegCovering(const uint8_t *data, size_t size, CoverSize cover,
                                          const void *context, int &fullWidth, int &fullHeight,
                                          int &eighths, std::string &error)
{
    return Decode(data, size, -1, cover, context, fullWidth, fullHeight, eighths, error);
}

std::unique_ptr<Image> DecodeJpegFileCovering(int fd, CoverSize cover, const void *context,
                                              int &fullWidth, int &fullHeight, int &eighths,
                                              std::string &error)
{
    return Decode(nullptr, 0, fd, cover, context, fullWidth, fullHeight, eighths, error);
}

ImageStatus EncodeJpeg(const Image &image, int quality, std::vector<uint8_t> &out,
                       std::string &error)
{
    std::vector<uint8_t> scratch;
    auto state = std::make_unique<EncodeState>();
    state->info.err = jpeg_std_error(&state->error.manager);
    state->error.manager.error_exit = OnJpegError;
    state->error.manager.emit_message = OnJpegMessage;
    state->scratch = &scratch;
    const bool ok = RunEncode(*state, image, quality, IsGreyIndexed(image), error);
    if (ok && state->buffer)
        out.assign(state->buffer, state->buffer + state->size);
    std::free(state->buffer);
    return ok ? ImageStatus::Ok : ImageStatus::GenericError;
}

} // namespace zenolo::imaging

namespace zenolo {

int JpegScaledSide(int side, int eighths)
{
    return int((int64_t(side) * eighths + 7) / 8);
}

int JpegEighthsCovering(int width, int height, int coverWidth, int coverHeight)
{
    if (width <= 0 || height <= 0 || coverWidth <= 0 || coverHeight <= 0)
        return 8;
    for (int eighths = 1; eighths < 8; ++eighths)
        if (JpegScaledSide(width, eighths) >= coverWidth &&
            JpegScaledSide(height, eighths) >= coverHeight)
            return eighths;
    return 8;
}

} // namespace zenolo
