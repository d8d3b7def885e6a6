// PNG through libpng. As with JPEG, the library leaves by longjmp on errors, so the state that
// must survive lives in a structure reached through a pointer.

#include "platform/imaging/ImageCodec_p.h"

#include <cmath>
#include <cstring>

#include <png.h>

namespace zenolo::imaging {

namespace {

// Everything the callbacks and the longjmp-ed code share, reached through libpng's error and I/O
// pointers. The fields data, size and position serve decoding, and out serves encoding. The
// picture is held as a raw pointer so that it is still reachable after an error jumps out of
// RunDecode; DecodePng takes ownership of it afterwards.
struct PngState
{
    std::string message;
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    std::vector<uint8_t> *out = nullptr;
    Image *image = nullptr;
    std::vector<png_bytep> rows;
};

// Keeps the library's message in the state and jumps back to the setjmp in RunDecode or RunEncode.
// A null message is replaced by a generic one so the caller always gets text.
void OnPngError(png_structp png, png_const_charp message)
{
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    state->message = message ? message : "PNG error";
    png_longjmp(png, 1);
}

// Warnings are dropped: they do not stop the decode or the encode.
void OnPngWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep target, png_size_t length)
{
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    // Position never passes size, so the subtraction cannot wrap. With size 100, position 96 and a
    // request for 8 bytes, the read is refused instead of running past the data.
    if (length > state->size - state->position)
        png_error(png, "unexpected end of file");
    std::memcpy(target, state->data + state->position, length);
    state->position += length;
}

void WriteBytes(png_structp png, png_bytep source, png_size_t length)
{
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), source, source + length);
}

void FlushBytes(png_structp) {}

// Returns false with the reason in error, whether the failure came through the longjmp or from a
// check of our own. The header is read and judged before any pixel memory is reserved.
bool RunDecode(png_structp png, png_infop info, PngState &state, std::string &error)
{
    if (setjmp(png_jmpbuf(png))) {
        error = state.message;
        return false;
    }
    png_set_read_fn(png, &state, ReadBytes);
    // The library refuses a header beyond our sides by itself, and no ancillary chunk may make
    // it reserve more than a few megabytes (a text or profile chunk that claims gigabytes).
    png_set_user_limits(png, png_uint_32(Image::kMaxSide), png_uint_32(Image::kMaxSide));
    png_set_chunk_malloc_max(png, 8u << 20);
    png_set_chunk_cache_max(png, 256);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (!SizeAcceptable(width, height, error))
        return false;
    // The filtered rows as stored (one filter byte each) must fit into what deflate can make of
    // the file's bytes.
    const int channels = png_get_channels(png, info);
    // Bits per stored row rounded up to bytes, plus the filter byte. For example, 100 RGBA pixels
    // at depth 8 give (3200 + 7) / 8 + 1 = 401 bytes, and 10 one-bit palette pixels give 3.
    const int64_t storedRow = (int64_t(width) * channels * depth + 7) / 8 + 1;
    if (!DataCanHold(state.size, kMaxDeflateRatio, storedRow * int64_t(height), error))
        return false;

    PixelFormat format;
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        format = PixelFormat::Indexed8;
        if (depth < 8)
            png_set_packing(png);
    } else {
        const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS);
        // A tRNS chunk is turned into an alpha channel below, so such a picture needs the
        // four-byte format just as a real alpha channel does.
        const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) || hasTrns;
        if (depth == 16)
            png_set_strip_16(png);
        if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8)
            png_set_expand_gray_1_2_4_to_8(png);
        if (hasTrns)
            png_set_tRNS_to_alpha(png);
        // Grey is widened to three channels, so every non-palette picture arrives as BGR or BGRA
        // with one byte per channel.
        if (!(colorType & PNG_COLOR_MASK_COLOR))
            png_set_gray_to_rgb(png);
        png_set_bgr(png);
        format = alpha ? PixelFormat::Bgra32 : PixelFormat::Bgr24;
    }
    // Lets png_read_image run every pass of an interlaced file into the same rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_read_image writes straight into the picture's scan lines, so the bytes per row after the
    // transforms must be exactly what the chosen format holds for this width.
    if (png_get_rowbytes(png, info) != size_t(width) * BytesPerPixel(format)) {
        error = "unsupported PNG layout";
        return false;
    }

    // png_read_image writes every pixel of every row (all passes of an interlaced file), and a
    // file that ends early fails the decode: nothing of the picture is left to clear.
    state.image = Image::CreateToFill(int(width), int(height), format).release();
    if (!state.image) {
        error = "out of memory";
        return false;
    }
    if (format == PixelFormat::Indexed8) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &colours, &count);
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_get_tRNS(png, info, &alphas, &alphaCount, nullptr);
        // Palette entries beyond the tRNS count stay opaque (alpha 255).
        std::vector<uint32_t> palette(size_t(count > 0 ? count : 0));
        for (int i = 0; i < count; ++i) {
            const uint32_t a = (alphas && i < alphaCount) ? alphas[i] : 255;
            palette[size_t(i)] = a << 24 | uint32_t(colours[i].red) << 16 |
                                 uint32_t(colours[i].green) << 8 | colours[i].blue;
        }
        state.image->setPalette(std::move(palette));
    }
    state.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        state.rows[y] = state.image->scanLine(int(y));
    png_read_image(png, state.rows.data());
    png_read_end(png, nullptr);

    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    // pHYs counts pixels per metre; multiplying by 0.0254 gives dots per inch, so 3780 becomes
    // 96.012.
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX &&
        resY)
        state.image->setResolution(resX * 0.0254, resY * 0.0254);
    return true;
}

// Writes 8 bits per channel. Indexed8 becomes a palette PNG, Bgra32 becomes RGBA, and every other
// format is written as RGB.
bool RunEncode(png_structp png, png_infop info, PngState &state, const Image &image,
               std::string &error)
{
    if (setjmp(png_jmpbuf(png))) {
        error = state.message;
        return false;
    }
    png_set_write_fn(png, &state, WriteBytes, FlushBytes);
    int colorType = PNG_COLOR_TYPE_RGB;
    if (image.format() == PixelFormat::Indexed8)
        colorType = PNG_COLOR_TYPE_PALETTE;
    else if (image.format() == PixelFormat::Bgra32)
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        // Every index a pixel may hold must have an entry; missing ones are black.
        const std::vector<uint32_t> &palette = image.palette();
        png_color colours[256];
        png_byte alphas[256];
        // The tRNS chunk may stop after the last translucent entry, because later entries count as
        // opaque. For that reason, alphas past the palette are set to 255 and never counted.
        int lastTranslucent = -1;
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = image.paletteColor(unsigned(i));
            colours[i] = {png_byte(c >> 16), png_byte(c >> 8), png_byte(c)};
            alphas[i] = i < int(palette.size()) ? png_byte(c >> 24) : 255;
            if (alphas[i] != 255 && i < int(palette.size()))
                lastTranslucent = i;
        }
        // Grows the entry count to one past the highest index any pixel uses. For example, a
        // 16-entry palette with a pixel of index 20 gives 21. Scanning stops once 256 is reached.
        int count = int(palette.size());
        for (int y = 0; y < image.height() && count < 256; ++y) {
            const uint8_t *row = image.scanLine(y);
            for (int x = 0; x < image.width(); ++x)
                if (row[x] >= count)
                    count = row[x] + 1;
        }
        // A PLTE chunk must hold at least one entry.
        png_set_PLTE(png, info, colours, count > 0 ? count : 1);
        if (lastTranslucent >= 0)
            png_set_tRNS(png, info, alphas, lastTranslucent + 1, nullptr);
    }
    // 96 dpi divided by 0.0254 is stored as 3780 pixels per metre.
    png_set_pHYs(png, info, png_uint_32(std::lround(image.dpiX() / 0.0254)),
                 png_uint_32(std::lround(image.dpiY() / 0.0254)), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Set after the header so that libpng takes the scan lines in their BGR(A) byte order. Palette
    // rows are indices and need no swap.
    if (colorType != PNG_COLOR_TYPE_PALETTE)
        png_set_bgr(png);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(image.scanLine(y)));
    png_write_end(png, info);
    return true;
}

} // namespace

// The picture is adopted after the structures are destroyed, whatever RunDecode returned, so one
// that was begun and then failed is freed.
std::unique_ptr<Image> DecodePng(const uint8_t *data, size_t size, std::string &error)
{
    PngState state;
    state.data = data;
    state.size = size;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        // When creating the read structure itself failed, there is nothing to destroy.
        png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
        error = "out of memory";
        return nullptr;
    }
    const bool ok = RunDecode(png, info, state, error);
    png_destroy_read_struct(&png, &info, nullptr);
    std::unique_ptr<Image> image(state.image);
    if (!ok)
        return nullptr;
    return image;
}

// WriteBytes appends the encoded bytes to out as libpng produces them.
ImageStatus EncodePng(const Image &image, std::vector<uint8_t> &out, std::string &error)
{
    PngState state;
    state.out = &out;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(png ? &png : nullptr, nullptr);
        error = "out of memory";
        return ImageStatus::OutOfMemory;
    }
    const bool ok = RunEncode(png, info, state, image, error);
    png_destroy_write_struct(&png, &info);
    return ok ? ImageStatus::Ok : ImageStatus::GenericError;
}

} // namespace zenolo::imaging
