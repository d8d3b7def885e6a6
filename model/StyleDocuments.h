#pragma once
// Reading the documents of a style. Styles are downloaded, so a document may name itself (through
// `src`, `xlink`, `refSku`, a navigator's target or a build-resource list) directly or through
// others. Every read of a style document runs inside a StyleDocumentGuard: a document already
// being read on this thread, or a nesting deeper than kMaxStyleDocumentDepth, is reported once and
// not read again, so the tree stays finite.

#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class XmlDocument;

constexpr int kMaxStyleDocumentDepth = 24;

class StyleDocumentGuard
{
public:
    // source names the reader for the report.
    StyleDocumentGuard(std::wstring_view path, const char *source);
    ~StyleDocumentGuard();
    StyleDocumentGuard(const StyleDocumentGuard &) = delete;
    StyleDocumentGuard &operator=(const StyleDocumentGuard &) = delete;

    // False when the document is already being read on this thread or the nesting is too deep.
    bool Allowed() const { return m_allowed; }

private:
    bool m_allowed = false;
};

// Loads a style document. A local file is parsed as a document from outside (a broken one fails
// with a report instead of ending the program), validated only when validate is set; other paths
// go through the media servers. Null when it cannot be read.
std::unique_ptr<XmlDocument> LoadStyleDocument(std::wstring_view path, bool validate);

// The key a path is compared by: expanded, separators made "\\", "\\.\\" steps dropped, lower case.
std::wstring StyleDocumentKey(std::wstring_view path);

} // namespace zenolo
