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

// Faces found for characters a face lacks, by the face name and the character.
std::map<std::pair<std::wstring, char32_t>, std::string> &FallbackCache()
{
    static auto *cache = new std::map<std::pair<std::wstring, char32_t>, std::string>;
    return *cache;
}

// A face whose glyphs are outlines (it scales to any size and draws coverage) and not colour
// pictures: the only faces the layer draws.
bool DrawableFace(FcPattern *font)
{
    FcBool scalable = FcFalse, outline = FcFalse;
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable)
        return false;
    if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) != FcResultMatch || !outline)
        return false;
#ifdef FC_COLOR
    FcBool colour = FcFalse;
    if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour)
        return false;
#endif
    return true;
}

// A pattern for the face name at the regular weight and roman slant, substituted as the font
// mapping does (the caller destroys it).
FcPattern *FacePattern(std::wstring_view faceName)
{
    FcPattern *pattern = FcPatternCreate();
    const std::string family = ToUtf8(faceName);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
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
        for (auto &[file, face] : m_fallbacks)
            if (face)
                FT_Done_Face(face);
        if (m_face)
            FT_Done_Face(m_face);
        if (m_library)
            FT_Done_FreeType(m_library);
    }

    bool Open(std::wstring_view faceName, const std::string &file, int pixelHeight,
              std::string *error)
    {
        m_faceName = std::wstring(faceName);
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
            const FT_Face face = FaceFor(c);
            if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_RENDER) == 0) {
                const FT_GlyphSlot g = face->glyph;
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
        const FT_Face face = FaceFor(c);
        if (FT_Load_Char(face, FT_ULong(c), FT_LOAD_DEFAULT) == 0)
            advance = int((face->glyph->advance.x + 32) >> 6);
        m_advances.emplace(c, advance);
        return advance;
    }

    // The face that draws the character: this font's own, or, for a character it lacks (an
    // emoji in an "Arial" title), the face the font mapping offers for it, at the same size. A
    // character no face has is drawn as the font's own missing-glyph box. Measuring and drawing
    // ask the same, so every view of a text (the movie, the book, the poster) draws it alike.
    FT_Face FaceFor(wchar_t c) const
    {
        if (c < 0x20 || FT_Get_Char_Index(m_face, FT_ULong(c)) != 0)
            return m_face;
        const std::string file = TextFont::FindFaceFileFor(m_faceName, char32_t(c));
        if (file.empty())
            return m_face;
        auto at = m_fallbacks.find(file);
        if (at == m_fallbacks.end()) {
            FT_Face fallback = nullptr;
            if (FT_New_Face(m_library, file.c_str(), 0, &fallback) != 0) {
                fallback = nullptr;
            } else if (FT_Set_Pixel_Sizes(fallback, 0, FT_UInt(m_pixelHeight)) != 0) {
                FT_Done_Face(fallback);
                fallback = nullptr;
            }
            at = m_fallbacks.emplace(file, fallback).first;
        }
        FT_Face fallback = at->second;
        return fallback && FT_Get_Char_Index(fallback, FT_ULong(c)) != 0 ? fallback : m_face;
    }

    std::wstring m_faceName;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    mutable std::map<std::string, FT_Face> m_fallbacks; // by file; null when it cannot be used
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
        FcPattern *pattern = FacePattern(faceName);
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

std::string TextFont::FindFaceFileFor(std::wstring_view faceName, char32_t c)
{
    std::scoped_lock lock(MatchLock());
    auto &cache = FallbackCache();
    const auto key = std::make_pair(std::wstring(faceName), c);
    auto at = cache.find(key);
    if (at != cache.end())
        return at->second;
    std::string file;
    if (FcInit()) {
        // The faces in the order the font mapping prefers them for the name; the first that has
        // the character and can be drawn.
        FcPattern *pattern = FacePattern(faceName);
        FcResult result = FcResultNoMatch;
        if (FcFontSet *fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
            for (int i = 0; i < fonts->nfont && file.empty(); ++i) {
                FcPattern *font = fonts->fonts[i];
                FcCharSet *characters = nullptr;
                FcChar8 *path = nullptr;
                if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch ||
                    !FcCharSetHasChar(characters, FcChar32(c)) || !DrawableFace(font) ||
                    FcPatternGetString(font, FC_FILE, 0, &path) != FcResultMatch || !path)
                    continue;
                file = reinterpret_cast<const char *>(path);
            }
            FcFontSetDestroy(fonts);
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
    if (!font->Open(faceName, file, pixelHeight, error))
        return nullptr;
    return font;
}

} // namespace zenolo
