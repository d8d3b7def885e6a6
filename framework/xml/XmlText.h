#pragma once
// Conversions between stored text and its written form (entity encoding and decoding, line-end
// escapes) and the line writers every XML writer of the system uses. A written line begins with a
// carriage return, a line feed and one tab per level; files are UTF-8.

#include "platform/base/Format.h"

#include <string>
#include <string_view>

namespace zenolo {

// The bytes of a file being written. Writers append to it; XmlDocument::Write puts the whole
// buffer on disk through a temporary file, so a failed write never leaves a truncated file.
using XmlOutput = std::string;

// Kept for the framework start sequence; the entity table is constant data.
void InitEntityTable();

// Carriage returns dropped, each line feed written as the two characters backslash and n.
std::wstring EscapeNewlines(std::wstring_view text);
// EscapeNewlines, then & ' > < " as entity references, then every character from 256 up and the
// tab as one "&#x%04X;" reference to its whole code point. Other control characters below 0x20
// are dropped (XML cannot carry them). Characters 128-255 stay; the writer makes them UTF-8.
std::wstring EncodeEntities(std::wstring_view text);
// Each of the five entity references (any case) back to its character, in table order, at most
// size - 1 characters of input.
std::wstring DecodeEntities(std::wstring_view text, size_t size = 2048);
// "&amp;" -> "&"; with lineEnds also backslash-n -> carriage return and line feed.
std::wstring UnescapeText(std::wstring_view text, bool lineEnds);
// Letters and digits of text up to the first "(" or ")".
std::wstring FilterAlphanumeric(std::wstring_view text);

// Carriage return, line feed and count tabs.
void WriteNewLine(XmlOutput &file, int count);
// WriteNewLine when count >= 0, then the formatted text (UTF-8).
template<class... A>
void WriteLine(XmlOutput &file, int count, std::string_view format, const A &...args)
{
    if (count >= 0)
        WriteNewLine(file, count);
    file += FormatNarrow(format, args...);
}
void AppendNewLine(std::wstring &text, int count);
template<class... A>
void AppendLine(std::wstring &text, int count, std::wstring_view format, const A &...args)
{
    if (count >= 0)
        AppendNewLine(text, count);
    text += Format(format, args...);
}
// The fixed comment block written after the DOCTYPE line.
void WriteHeaderComment(XmlOutput &file);

} // namespace zenolo
