/*
 * Splits a multipart/form-data body into parts. It scans for the boundary delimiter, reads each
 * part's header lines and records where the part's content lies rather than copying it.
 * MultipartBoundary takes the boundary from the Content-Type, and ParseMultipart needs that
 * boundary. Parameter serves both of them: it picks one named parameter out of a header value and
 * handles quoted values with backslash escapes.
 */
#include "tools/demo-services/Multipart.h"

#include <algorithm>
#include <cctype>

namespace zenolo::services {

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of parameter name (case-insensitive) in a header value such as
// `form-data; name="file"; filename="a.cab"`; found tells whether it is there.
std::string Parameter(std::string_view value, std::string_view name, bool &found)
{
    found = false;
    size_t position = 0;
    while (position < value.size()) {
        // Parameters are separated by semicolons or commas; a stretch without '=' before the next
        // separator, such as "form-data", is skipped.
        size_t separator = value.find_first_of(";,", position);
        // A quoted value may hold the separators: find the end of this parameter by its quotes.
        const size_t equals = value.find('=', position);
        if (equals != std::string_view::npos &&
            (separator == std::string_view::npos || equals < separator)) {
            const std::string key = Lower(Trim(value.substr(position, equals - position)));
            size_t start = equals + 1;
            while (start < value.size() && value[start] == ' ')
                ++start;
            std::string parsed;
            size_t end;
            if (start < value.size() && value[start] == '"') {
                end = start + 1;
                while (end < value.size() && value[end] != '"') {
                    // Inside quotes a backslash takes the next character literally, so name="a\"b"
                    // gives a"b; a value whose closing quote is missing runs to the end of the
                    // header.
                    if (value[end] == '\\' && end + 1 < value.size())
                        ++end;
                    parsed += value[end];
                    ++end;
                }
                // The separator is searched for again after the closing quote, because the one
                // found earlier may lie inside the quoted value.
                separator = value.find_first_of(";,", end);
            } else {
                end = separator == std::string_view::npos ? value.size() : separator;
                parsed = std::string(Trim(value.substr(start, end - start)));
            }
            // The first parameter with the name wins; keys match case-insensitively, while the
            // value keeps its case.
            if (key == Lower(name)) {
                found = true;
                return parsed;
            }
        }
        if (separator == std::string_view::npos)
            break;
        position = separator + 1;
    }
    return {};
}

} // namespace

std::string MultipartBoundary(std::string_view contentType)
{
    const std::string lower = Lower(contentType);
    // Only the media type before the first separator is compared, in lower case; the boundary is
    // then read from the original text so that its case survives.
    if (Trim(std::string_view(lower).substr(0, lower.find_first_of(";,"))) != "multipart/form-data")
        return {};
    bool found = false;
    std::string boundary = Parameter(contentType, "boundary", found);
    // 70 characters is the longest boundary the multipart standard allows.
    if (!found || boundary.empty() || boundary.size() > 70)
        return {};
    return boundary;
}

bool ParseMultipart(std::string_view body, std::string_view boundary,
                    std::vector<MultipartPart> &parts, std::string &error)
{
    parts.clear();
    if (boundary.empty()) {
        error = "no boundary";
        return false;
    }
    const std::string delimiter = "--" + std::string(boundary);
    // Content ends at a CRLF followed by the delimiter, so the line break before each boundary
    // line belongs to the delimiter and not to the content.
    const std::string lineDelimiter = "\r\n" + delimiter;

    // The first boundary line: at the very start, or at the start of a line of the preamble.
    size_t position;
    if (body.substr(0, delimiter.size()) == delimiter) {
        position = delimiter.size();
    } else {
        const size_t found = body.find(lineDelimiter);
        if (found == std::string_view::npos) {
            error = "the body holds no boundary line";
            return false;
        }
        position = found + lineDelimiter.size();
    }

    for (;;) {
        // Two hyphens right after a delimiter mark the closing boundary, which ends the parse
        // successfully whatever follows.
        if (body.substr(position, 2) == "--")
            return true; // the closing boundary; an epilogue is skipped
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t'))
            ++position;
        if (body.substr(position, 2) != "\r\n") {
            error = "a boundary line does not end where it should";
            return false;
        }
        position += 2;

        MultipartPart part;
        // Headers up to the empty line.
        for (;;) {
            const size_t end = body.find("\r\n", position);
            if (end == std::string_view::npos) {
                error = "a part's headers do not end";
                return false;
            }
            const std::string_view line = body.substr(position, end - position);
            position = end + 2;
            if (line.empty())
                break;
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                error = "a part's header has no colon";
                return false;
            }
            part.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                      std::string(Trim(line.substr(colon + 1))));
        }
        // Each Content-Disposition header overwrites the names, so when there are several the last
        // one counts; a part without one keeps an empty name and hasFileName false.
        for (const auto &[key, value] : part.headers) {
            if (Lower(key) != "content-disposition")
                continue;
            bool found = false;
            part.name = Parameter(value, "name", found);
            part.fileName = Parameter(value, "filename", part.hasFileName);
        }
        const size_t end = body.find(lineDelimiter, position);
        if (end == std::string_view::npos) {
            error = "a part does not end with a boundary line";
            return false;
        }
        // For "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nhi\r\n--b--" the part is
        // named f, its offset points at "hi" and its length is 2, and then "--" closes the body.
        part.offset = position;
        part.length = end - position;
        parts.push_back(std::move(part));
        position = end + lineDelimiter.size();
    }
}

} // namespace zenolo::services
