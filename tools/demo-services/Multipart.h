#pragma once
// Reading a multipart/form-data body (RFC 7578): the parts between the boundary lines, each with
// its headers, its field name, its file name when it has one, and where its content lies in the
// body (the content is not copied, so a large file costs no second buffer).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zenolo::services {

struct MultipartPart
{
    std::vector<std::pair<std::string, std::string>> headers;
    std::string name;     // the "name" parameter of its Content-Disposition
    std::string fileName; // the "filename" parameter
    bool hasFileName = false;
    size_t offset = 0; // of the content in the body
    size_t length = 0;

    std::string_view Content(std::string_view body) const { return body.substr(offset, length); }
};

// The boundary parameter of a multipart Content-Type ("multipart/form-data; boundary=x", the
// parameter also accepted behind a comma); empty when the type is not multipart/form-data or has
// no boundary.
std::string MultipartBoundary(std::string_view contentType);

// Splits body at the boundary. Text before the first boundary line (a preamble) and after the
// closing one is skipped. False with a reason when the body is not well formed.
bool ParseMultipart(std::string_view body, std::string_view boundary,
                    std::vector<MultipartPart> &parts, std::string &error);

} // namespace zenolo::services
