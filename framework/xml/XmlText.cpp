#include "framework/xml/XmlText.h"

#include "platform/base/Text.h"

namespace zenolo {

namespace {

struct EntityRow
{
    wchar_t character;
    std::wstring_view reference;
};

// Table order matters: "&" first when encoding, so inserted references are not encoded again;
// decoding runs the passes in the same order, so "&amp;lt;" ends as "<".
constexpr EntityRow kEntities[] = {
    {L'&', L"&amp;"}, {L'\'', L"&apos;"}, {L'>', L"&gt;"}, {L'<', L"&lt;"}, {L'"', L"&quot;"},
};

const wchar_t *EntityFor(wchar_t c)
{
    for (const EntityRow &row : kEntities)
        if (row.character == c)
            return row.reference.data();
    return nullptr;
}

void AppendHexReference(std::wstring &out, char32_t code)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    wchar_t buffer[16];
    int n = 0;
    do {
        buffer[n++] = digits[code & 0xF];
        code >>= 4;
    } while (code);
    while (n < 4)
        buffer[n++] = L'0';
    out += L"&#x";
    while (n)
        out.push_back(buffer[--n]);
    out.push_back(L';');
}

} // namespace

void InitEntityTable() {}

std::wstring EscapeNewlines(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c == L'\r')
            continue;
        if (c == L'\n')
            out += L"\\n";
        else
            out.push_back(c);
    }
    return out;
}

std::wstring EncodeEntities(std::wstring_view text)
{
    // A stray byte of a file name (an escaped byte) is spelled out in characters XML allows.
    std::wstring escaped = EscapeNewlines(SpelledOutBytes(text));
    std::wstring out;
    out.reserve(escaped.size() + escaped.size() / 8);
    for (size_t i = 0; i < escaped.size(); ++i) {
        auto c = static_cast<char32_t>(escaped[i]);
        if (const wchar_t *ref = EntityFor(static_cast<wchar_t>(c))) {
            out += ref;
            continue;
        }
        if (c == L'\t') {
            // A parser reads a tab in an attribute value as a blank: written as a reference it
            // comes back as itself (a folder name may hold one).
            AppendHexReference(out, c);
            continue;
        }
        if (c < 0x20)
            continue; // XML cannot carry other control characters; a reference would be fatal
        if (c < 256) {
            out.push_back(static_cast<wchar_t>(c));
            continue;
        }
        // A surrogate pair that reached a wide string is one code point: one reference, never
        // two halves (which no parser accepts).
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < escaped.size()) {
            auto low = static_cast<char32_t>(escaped[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendHexReference(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF)
            c = 0xFFFD; // not a character XML allows
        AppendHexReference(out, c);
    }
    return out;
}

std::wstring DecodeEntities(std::wstring_view text, size_t size)
{
    std::wstring out(text.substr(0, size > 0 ? size - 1 : 0));
    for (const EntityRow &row : kEntities) {
        size_t pos = 0;
        while ((pos = FindNoCase(out, row.reference, pos)) != std::wstring::npos) {
            out.replace(pos, row.reference.size(), 1, row.character);
            pos += 1;
        }
    }
    return out;
}

std::wstring UnescapeText(std::wstring_view text, bool lineEnds)
{
    std::wstring out(text);
    size_t pos = 0;
    while ((pos = out.find(L"&amp;", pos)) != std::wstring::npos) {
        out.replace(pos, 5, 1, L'&');
        pos += 1;
    }
    if (lineEnds) {
        pos = 0;
        while ((pos = out.find(L"\\n", pos)) != std::wstring::npos) {
            out.replace(pos, 2, L"\r\n");
            pos += 2;
        }
    }
    return out;
}

std::wstring FilterAlphanumeric(std::wstring_view text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'(' || c == L')')
            break;
        // Same result in every locale: ASCII letters and digits and the Latin letters above them.
        bool ascii =
            (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        bool latin = c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7;
        if (ascii || latin)
            out.push_back(c);
    }
    return out;
}

void WriteNewLine(XmlOutput &file, int count)
{
    file += "\r\n";
    if (count > 0)
        file.append(static_cast<size_t>(count), '\t');
}

void AppendNewLine(std::wstring &text, int count)
{
    text += L"\r\n";
    if (count > 0)
        text.append(static_cast<size_t>(count), L'\t');
}

void WriteHeaderComment(XmlOutput &file)
{
    file += "<!--\r\n"
            " * Zenolo Studio document, written by the application.\r\n"
            " * Changes made by hand are kept until the application writes it again.\r\n"
            " * Paths below the installation are written in their root form.\r\n"
            " * Text is UTF-8; characters from 256 up are written as references.\r\n"
            " *\r\n"
            " -->\r\n";
}

} // namespace zenolo
