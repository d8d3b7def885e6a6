#pragma once
// A font at one pixel size for measuring and drawing lines of text, with the raw metrics the text
// node's layout is written for: the em height in pixels (a negative font height in the design's
// terms), the average character width of the font's OS/2 table, a line height of the OS/2
// Windows ascent plus descent, and advances without kerning.
//
// Faces are found by name through the system's font mapping, so the styles' "Arial" and "Times
// New Roman" get metric-compatible free fonts (Liberation Sans and Serif). A character the face
// lacks (an emoji, a script it does not cover) is measured and drawn from the face the mapping
// offers for it, at the same size on the same baseline; the line metrics stay the face's own.
//
// Threads: every font holds its own library instance, so fonts may be made and used on any
// thread; one font is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class TextFont
{
public:
    virtual ~TextFont() = default;

    // The face the font mapping gives for the name, at an em height of pixelHeight (at least 1).
    // nullptr when no face can be opened; error then holds the library's words.
    static std::unique_ptr<TextFont> Create(std::wstring_view faceName, int pixelHeight,
                                            std::string *error = nullptr);
    // The file the font mapping chooses for a face name (empty when none).
    static std::string FindFaceFile(std::wstring_view faceName);
    // The file of the face that draws a character the named face lacks: the first, in the order
    // the font mapping prefers faces for the name, that has it in outlines (empty when none).
    static std::string FindFaceFileFor(std::wstring_view faceName, char32_t c);

    virtual int PixelHeight() const = 0;
    virtual int AverageCharWidth() const = 0;
    virtual int Ascent() const = 0;
    virtual int LineHeight() const = 0;
    // The sum of the characters' advances, in pixels.
    virtual int Width(std::wstring_view text) const = 0;
    // Draws the line's coverage (0 .. 255) into an 8-bit buffer of width x height (rows `stride`
    // bytes apart), keeping the larger value where glyphs overlap. x is the pen's start, top the
    // top of the line's cell (the baseline lies Ascent() below it). Clipped to the buffer.
    virtual void Draw(std::wstring_view text, int x, int top, uint8_t *pixels, int width,
                      int height, int stride) const = 0;
};

} // namespace zenolo
