#pragma once
// The lines of a text, as the program reads them wherever a text is shown or loaded line by line.

#include <string_view>
#include <vector>

namespace zenolo {

// The lines of text, split at each line feed, each without the carriage return that ends a line
// written on Windows. A text that ends in a line feed has an empty last line; an empty text is one
// empty line. The lines refer into text.
inline std::vector<std::wstring_view> TextLines(std::wstring_view text)
{
    std::vector<std::wstring_view> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos)
            end = text.size();
        std::wstring_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size())
            return lines;
        start = end + 1;
    }
}

} // namespace zenolo
