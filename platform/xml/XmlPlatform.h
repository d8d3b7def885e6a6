#pragma once
// Start and stop of the XML parser library for the process, and the conversions between its
// UTF-16 text and the system's wide text. No parser headers leak out of this layer: the library
// lives in a module of the layer's own, loaded the first time it is needed.

#include <string>
#include <string_view>

namespace zenolo::xml {

// Loads the parser's module, which the layer otherwise loads at its first use. A program calls
// it on a thread of its own as it starts, so that the load overlaps the program's own start;
// any thread may, any number of times. A module that cannot be loaded is reported by the first
// use, not here.
void PreloadXmlParser();

// Initialises the parser library (reference-counted: every successful start needs one stop).
// On failure returns false and puts the library's message in error. Like every first use of the
// layer (a parse, a name check), it loads the module when no one has, and ends the program with a
// message naming the module when that cannot be loaded.
bool StartXerces(std::wstring *error = nullptr);
void StopXerces();
bool XercesStarted();
// Starts the library when nobody has (the parser calls this before every use).
bool EnsureXercesStarted();

// UTF-16 -> wide: surrogate pairs become one code point; a lone surrogate becomes U+FFFD.
std::wstring FromUtf16(const char16_t *text);
std::wstring FromUtf16(std::u16string_view text);
// Wide -> UTF-16: code points above U+FFFF become surrogate pairs; invalid ones U+FFFD.
std::u16string ToUtf16(std::wstring_view text);

} // namespace zenolo::xml
