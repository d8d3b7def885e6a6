// GIF through giflib: the first frame on its logical screen, and 8-bit or quantised encoding.

#include "platform/imaging/ImageCodec_p.h"

#include <algorithm>
#include <cstring>

#include <gif_lib.h>

namespace zenolo::imaging {

namespace {

// The cursor over the file in memory. DGifOpen keeps it as the decoder's UserData, and ReadBytes
// moves position forward.
struct Reader
{
    const uint8_t *data;
    size_t size;
    size_t position;
};

// Copies no more than the bytes left and treats a negative length as 0. At the end it returns
// fewer bytes than giflib asked for. Example: with size 100, position 95 and length 10, it copies
// 5 bytes and position becomes 100.
int ReadBytes(GifFileType *gif, GifByteType *target, int length)
{
    auto *reader = static_cast<Reader *>(gif->UserData);
    const size_t n = std::min(size_t(length > 0 ? length : 0), reader->size - reader->position);
    std::memcpy(target, reader->data + reader->position, n);
    reader->position += n;
    return int(n);
}

// Appends to the vector given to EGifOpen as UserData. It always reports the whole length as
// written, so no write fails here.
int WriteBytes(GifFileType *gif, const GifByteType *source, int length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(gif->UserData);
    out->insert(out->end(), source, source + length);
    return length;
}

// Uses giflib's text for the code, or the bare number when giflib has no text for it.
std::string GifError(int code)
{
    const char *text = GifErrorString(code);
    return text ? text : "GIF error " + std::to_string(code);
}

// Closes the decoder whatever happens.
struct GifDecoder
{
    GifFileType *gif = nullptr;
    // Runs on every return path out of DecodeGif. Any error from closing is dropped, because the
    // result is already decided by then.
    ~GifDecoder()
    {
        if (gif) {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    }
};

} // namespace

// Walks the records up to the first image descriptor and decodes only that frame into an Indexed8
// canvas. Extensions met on the way are read to their end. The last graphics control block before
// the frame sets the transparent index. Reaching the terminator first is an error.
std::unique_ptr<Image> DecodeGif(const uint8_t *data, size_t size, std::string &error)
{
    Reader reader{data, size, 0};
    int code = 0;
    GifDecoder decoder;
    decoder.gif = DGifOpen(&reader, ReadBytes, &code);
    if (!decoder.gif) {
        error = GifError(code);
        return nullptr;
    }
    GifFileType *gif = decoder.gif;
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            error = GifError(gif->Error);
            return nullptr;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            error = "the GIF file holds no picture";
            return nullptr;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) {
                error = GifError(gif->Error);
                return nullptr;
            }
            // block[0] is the block's length; it is checked before block[4] is read. Bit 0 of
            // block[1] is the transparency flag, and block[4] is the transparent colour index.
            if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 0x01))
                transparent = block[4];
            // Every remaining sub-block must be consumed before giflib can read the next record
            // type.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    error = GifError(gif->Error);
                    return nullptr;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            error = GifError(gif->Error);
            return nullptr;
        }
        const GifImageDesc &desc = gif->Image;
        // The canvas grows to hold a frame that reaches past the logical screen. Example: a
        // 100x100 screen with a frame at Left 90, Width 20 gives a width of 110.
        const int width = std::max(gif->SWidth, desc.Left + desc.Width);
        const int height = std::max(gif->SHeight, desc.Top + desc.Height);
        if (!SizeAcceptable(width, height, error))
            return nullptr;
        // The frame's pixels come from LZW codes, which the rest of the file must be able to
        // hold; the canvas around it is only filled.
        if (!DataCanHold(size - std::min(size, reader.position), kMaxLzwRatio,
                         int64_t(desc.Width) * desc.Height, error))
            return nullptr;
        auto image = Image::Create(width, height, PixelFormat::Indexed8);
        if (!image) {
            error = "out of memory";
            return nullptr;
        }
        // The frame's own colour map takes precedence over the global one. With neither present,
        // indices are shown as a grey ramp.
        const ColorMapObject *map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        std::vector<uint32_t> palette;
        if (map) {
            for (int i = 0; i < map->ColorCount; ++i) {
                const GifColorType &c = map->Colors[i];
                palette.push_back(0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 |
                                  c.Blue);
            }
        } else {
            palette = GreyPalette();
        }
        // A transparent index beyond the palette is ignored. Otherwise only that entry's alpha
        // byte is cleared, and its colour is kept.
        if (transparent >= 0 && transparent < int(palette.size()))
            palette[size_t(transparent)] &= 0x00FFFFFFu;
        image->setPalette(std::move(palette));
        // What the first frame does not cover shows the background (transparent when the
        // frame has a transparent colour).
        const int fill = transparent >= 0 ? transparent : gif->SBackGroundColor;
        // Writes the index byte over the whole buffer, row padding included. With no transparent
        // colour, the screen's background index is used.
        std::memset(image->bits(), fill, image->byteCount());

        // Holds at least one element, so line.data() stays valid for a frame of width 0.
        std::vector<GifPixelType> line(size_t(std::max(desc.Width, 1)));
        auto readRow = [&](int row) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
                return false;
            // Each frame row lands at its Top/Left offset inside the larger canvas.
            std::memcpy(image->scanLine(desc.Top + row) + desc.Left, line.data(),
                        size_t(desc.Width));
            return true;
        };
        bool ok = true;
        if (desc.Interlace) {
            // An interlaced frame stores its rows in four passes. Each row read is put at its
            // final place. Example with height 10: pass 0 gives rows 0 and 8, pass 1 gives row 4,
            // pass 2 gives rows 2 and 6, and pass 3 gives rows 1, 3, 5, 7 and 9.
            static const int start[] = {0, 4, 2, 1};
            static const int step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && ok; ++pass)
                for (int row = start[pass]; row < desc.Height && ok; row += step[pass])
                    ok = readRow(row);
        } else {
            for (int row = 0; row < desc.Height && ok; ++row)
                ok = readRow(row);
        }
        if (!ok) {
            error = GifError(gif->Error);
            return nullptr;
        }
        return image;
    }
}

// Writes one frame covering the whole picture with one global colour table. Indexed pictures keep
// their indices; other formats are quantised. A graphics control block is written only when a
// palette entry is transparent.
ImageStatus EncodeGif(const Image &image, std::vector<uint8_t> &out, std::string &error)
{
    const int width = image.width();
    const int height = image.height();
    // GIF stores each side in 16 bits.
    if (width > 65535 || height > 65535) {
        error = "the picture is too large for GIF";
        return ImageStatus::InvalidParameter;
    }
    std::vector<uint8_t> indices;
    std::vector<GifColorType> colours;
    int transparent = -1;
    if (image.format() == PixelFormat::Indexed8) {
        indices.resize(size_t(width) * height);
        // The table covers the palette and every index the pixels use. Example: a 4-entry palette
        // with a pixel of index 9 gives 10 entries, and entries past the palette come out black.
        int used = int(image.palette().size());
        for (int y = 0; y < height; ++y) {
            const uint8_t *row = image.scanLine(y);
            std::memcpy(&indices[size_t(y) * width], row, size_t(width));
            for (int x = 0; x < width; ++x)
                used = std::max(used, row[x] + 1);
        }
        for (int i = 0; i < used; ++i) {
            const uint32_t c = image.paletteColor(unsigned(i));
            colours.push_back({GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)});
            // The first palette entry with alpha below 128 becomes the one transparent index.
            // Alpha in true-colour pictures is lost, because RowToBgr keeps only blue, green and
            // red.
            if (transparent < 0 && i < int(image.palette().size()) && (c >> 24) < 128)
                transparent = i;
        }
    } else {
        // True colour: reduce to 256 colours with giflib's median-cut quantiser.
        const size_t count = size_t(width) * height;
        // giflib's quantiser takes the three channels as separate planes of width × height bytes.
        std::vector<GifByteType> red(count), green(count), blue(count);
        std::vector<uint8_t> bgr(size_t(width) * 3);
        for (int y = 0; y < height; ++y) {
            RowToBgr(image, y, bgr.data());
            for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y) * width + x;
                blue[i] = bgr[3 * x];
                green[i] = bgr[3 * x + 1];
                red[i] = bgr[3 * x + 2];
            }
        }
        indices.resize(count);
        colours.resize(256);
        int mapSize = 256;
        // mapSize goes in as the most colours allowed and comes back as the number produced.
        if (GifQuantizeBuffer(unsigned(width), unsigned(height), &mapSize, red.data(), green.data(),
                              blue.data(), indices.data(), colours.data()) == GIF_ERROR) {
            error = "the colours could not be reduced for GIF";
            return ImageStatus::GenericError;
        }
        // At least one entry is kept, so the table size below starts from a non-empty list.
        colours.resize(size_t(std::max(mapSize, 1)));
    }
    // The colour table's size is a power of two from 2 to 256.
    int tableSize = 2;
    // Example: 5 colours give a table of 8, and 1 colour gives 2. The added entries are black.
    while (tableSize < int(colours.size()))
        tableSize *= 2;
    colours.resize(size_t(tableSize), GifColorType{0, 0, 0});
    ColorMapObject *map = GifMakeMapObject(tableSize, colours.data());
    if (!map) {
        error = "out of memory";
        return ImageStatus::OutOfMemory;
    }
    int code = 0;
    GifFileType *gif = EGifOpen(&out, WriteBytes, &code);
    if (!gif) {
        GifFreeMapObject(map);
        error = GifError(code);
        return ImageStatus::GenericError;
    }
    bool ok = true;
    // Marks the file as GIF89a, which is the version that defines the graphics control extension.
    EGifSetGifVersion(gif, true);
    // A colour resolution of 8 bits and background index 0.
    ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_ERROR;
    if (ok && transparent >= 0) {
        // The bytes are the flags (transparency on), a two-byte delay of 0 and the transparent
        // index.
        const GifByteType control[4] = {0x01, 0, 0, GifByteType(transparent)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    if (ok)
        ok = EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, &indices[size_t(y) * width], width) != GIF_ERROR;
    if (!ok)
        error = GifError(gif->Error);
    // Closing also flushes and frees gif when an earlier step failed. Its error is reported only
    // when nothing failed before it.
    if (EGifCloseFile(gif, &code) == GIF_ERROR && ok) {
        ok = false;
        error = GifError(code);
    }
    GifFreeMapObject(map);
    return ok ? ImageStatus::Ok : ImageStatus::GenericError;
}

} // namespace zenolo::imaging
