#pragma once
// Building an element tree from a parsed document, and the reading of one file into such a tree
// (shared by XmlDocument::Read and the sub-documents that `subdoc` pulls in).

#include "framework/XmlElement.h"
#include "framework/XmlErrorReporter.h"
#include "framework/XmlFlags.h"
#include "platform/xml/XmlParser.h"

#include <memory>
#include <string>
#include <vector>

namespace zenolo::detail {

// Sub-documents nest at most this deep.
constexpr int kMaxSubdocDepth = 16;

struct XmlBuildContext
{
    XmlReadOptions options;
    // The folder relative file names of path-typed attributes resolve against (system form).
    std::wstring folder;
    // The documents being read, outermost first (expanded paths): a `subdoc` naming one of them
    // would include itself.
    std::vector<std::wstring> *openDocuments = nullptr;
    // Set when a value was refused in a document from outside: the document then fails.
    bool failed = false;
};

std::unique_ptr<XmlElement> BuildElement(const xml::XmlNode &node, XmlBuildContext &context);

// Parses path (expanded, system form) and builds its tree. Parse problems go to reporter;
// exceptions are reported with source. Null when the document fails.
std::unique_ptr<XmlElement> ReadElementTree(const std::wstring &path, const std::wstring &folder,
                                            const XmlReadOptions &options,
                                            XmlErrorReporter &reporter, const char *source,
                                            std::vector<std::wstring> &openDocuments);

} // namespace zenolo::detail
