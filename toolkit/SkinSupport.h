#pragma once
// What every skinned control reads from the skin: pictures by resource id or by path (loaded
// through the default server record's bitmap loader and turned into the window layer's
// bitmaps), font names with their style words, colours, and label texts.

#include "platform/ui/Graphics.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace zenolo {

class Image;

// The window layer's bitmap of a picture (null for none).
Bitmap ToBitmap(const Image *image);
// A picture file by path, through the default server record's loader; null when it does not
// load (the loader reports what it reports).
Bitmap LoadSkinBitmap(std::wstring_view path);
// The picture of an image resource; null (reported when report is set) when it is missing.
Bitmap FindImageBitmap(std::wstring_view id, bool report = true);

// Cuts the words " BOLD", " Italic" and " Underline" (found without regard to case, searched in
// that order) out of a font name in place and returns their style bits 1, 2 and 4.
unsigned ParseFontName(std::wstring &name);

// A label of the skin: XML entities decoded, "&amp;" turned into "&" and the two characters "\n"
// into a line break (carriage return, line feed); cut to limit characters.
std::wstring DecodeLabel(std::wstring_view text, size_t limit);

// Fills the "%s" placeholders of a text from the skin with the values in turn ("%%" is a percent
// sign); a placeholder beyond the values is left empty and any other "%" is kept as written. The
// text is never handed to a formatter, so it cannot make it read values that are not there.
std::wstring FillPlaceholders(std::wstring_view format,
                              std::initializer_list<std::wstring_view> values);

// Draws a picture shrunk to fit (never enlarged) into a rectangle whose right and bottom are its
// last pixels, placed by FitRectangle's alignment bits (0: centred).
void DrawFitted(Graphics &graphics, const Bitmap &image, const Rect &area, unsigned alignment);

} // namespace zenolo
