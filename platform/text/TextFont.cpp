// The one source of the text layer that speaks FreeType and fontconfig.
#include "platform/text/TextFont.h"

#include "platform/base/Text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

namespace zenolo {

namespace {

// fontconfig's configuration is process-wide; its look-ups are serialised and remembered.
std::mutex &MatchLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::wstring, std::string> &MatchCache()
{
    static auto *cache = new std::map<std::wstring, std::string>;
    return *cache;
}

std::string FreeTypeError(const char *what, FT_Error error)
{
    const char *text = FT_Error_String(error);
    return std::string(what) + " failed: " + (text ? text : ("FreeType error " + std::to_string(error)));
}

class FreeTypeFont : public TextFont
{
public:
    ~FreeTypeFont() override
    {
        if (m_face)
            FT_Done_Face(m_face);
        if (m_library)
            FT_Done_FreeType(m_library);
    }

    bool Open(const std::string &file, int pixelHeight, std::string *error)
    {
        FT_Error e = FT_Init_FreeType(&m_library);
        if (e) {
            *error = FreeTypeError("FT_Init_FreeType", e);
            m_library = nullptr;
            return false;
        }
        e = FT_New_Face(m_library, file.c_str(), 0, &m_face);
        if (e) {
            *error = FreeTypeError(("FT_New_Face " + file).c_str(), e);
            m_face = nullptr;
            return false;
        }
        m_pixelHeight = std::max(1, pixelHeight);
        e = FT_Set_Pixel_Sizes(m_face, 0, FT_UInt(m_pixelHeight));
        if (e) {
            *error = FreeTypeError("FT_Set_Pixel_Sizes", e);
            return false;
        }
        const double scale = double(m_pixelHeight) / double(m_face->units_per_EM ? m_face->units_per_EM : 2048);
        const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
        if (os2 && os2->version != 0xFFFF) {
            m_average = int(std::lround(os2->xAvgCharWidth * scale));
            m_ascent = int(std::lround(os2->usWinAscent * scale));
            m_lineHeight = m_ascent + int(std::lround(os2->usWinDescent * scale));
        } else {
            // Faces without an OS/2 table: the size's own metrics.
            const FT_Size_Metrics &m = m_face->size->metrics;
            m_ascent = int(m.ascender >> 6);
            m_lineHeight = int((m.ascender - m.descender) >> 6);
            m_average = int(m.max_advance >> 6) / 2;
        }
        m_average = std::max(1, m_average);
        m_lineHeight = std::max(1, m_lineHeight);
        return true;
    }

    int PixelHeight() const override { return m_pixelHeight; }
    int AverageCharWidth() const override { return m_average; }
    int Ascent() const override { return m_ascent; }
    int LineHeight() const override { return m_lineHeight; }

    int Width(std::wstring_view text) const override
    {
        int total = 0;
        for (wchar_t c : text)
            total += Advance(c);
        return total;
    }

    void Draw(std::wstring_view text, int x, int top, uint8_t *pixels, int width, int height,
              int stride) const override
    {
        const int baseline = top + m_ascent;
        int pen = x;
        for (wchar_t c : text) {
            if (FT_Load_Char(m_face, FT_ULong(c), FT_LOAD_RENDER) == 0) {
                const FT_GlyphSlot g = m_face->glyph;
                const FT_Bitmap &b = g->bitmap;
                const int left = pen + g->bitmap_left;
                const int up = baseline - g->bitmap_top;
                for (unsigned row = 0; row < b.rows; ++row) {
                    const int y = up + int(row);
                    if (y < 0 || y >= height)
                        continue;
                    const uint8_t *in = b.buffer + ptrdiff_t(row) * b.pitch;
                    uint8_t *out = pixels + size_t(y) * size_t(stride);
                    for (unsigned col = 0; col < b.width; ++col) {
                        const int px = left + int(col);
                        if (px < 0 || px >= width)
                            continue;
                        uint8_t v = in[col];
                        if (b.pixel_mode == FT_PIXEL_MODE_MONO)
                            v = (in[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
                        out[px] = std::max(out[px], v);
                    }
                }
            }
            pen += Advance(c);
        }
    }

private:
    // Hinted advances are whole pixels, as the measuring of the design's text API gives them.
    int Advance(wchar_t c) const
    {
        auto at = m_advances.find(c);
        if (at != m_advances.end())
            return at->second;
        int advance = 0;
        if (FT_Load_Char(m_face, FT_ULong(c), FT_LOAD_DEFAULT) == 0)
            advance = int((m_face->glyph->advance.x + 32) >> 6);
        m_advances.emplace(c, advance);
        return advance;
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    int m_pixelHeight = 1;
    int m_average = 1;
    int m_ascent = 1;
    int m_lineHeight = 1;
    mutable std::unordered_map<wchar_t, int> m_advances;
};

} // namespace

std::string TextFont::FindFaceFile(std::wstring_view faceName)
{
    std::scoped_lock lock(MatchLock());
    auto &cache = MatchCache();
    const std::wstring key(faceName);
    auto at = cache.find(key);
    if (at != cache.end())
        return at->second;
    std::string file;
    if (FcInit()) {
        FcPattern *pattern = FcPatternCreate();
        const std::string family = ToUtf8(faceName);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern *match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8 *path = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                file = reinterpret_cast<const char *>(path);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    cache.emplace(key, file);
    return file;
}

std::unique_ptr<TextFont> TextFont::Create(std::wstring_view faceName, int pixelHeight,
                                           std::string *error)
{
    std::string local;
    if (!error)
        error = &local;
    const std::string file = FindFaceFile(faceName);
    if (file.empty()) {
        *error = "no font file for the face " + ToUtf8(faceName);
        return nullptr;
    }
    auto font = std::make_unique<FreeTypeFont>();
    if (!font->Open(file, pixelHeight, error))
        return nullptr;
    return font;
}

} // namespace zenolo
