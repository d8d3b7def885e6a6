#pragma once
// Building an element tree from a parsed document, and the reading of one file into such a tree
// (shared by XmlDocument::Read and the sub-documents that `subdoc` pulls in).

#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlErrorReporter.h"
#include "framework/xml/XmlFlags.h"
#include "platform/xml/XmlParser.h"

#include <memory>
#include <string>
#include <vector>

namespace zenolo::detail {

// Sub-documents nest at most this deep.
constexpr int kMaxSubdocDepth = 16;
// At most this many sub-documents are pulled into one document read, however they are spread
// over the tree: a few elements per level that each name the next file would otherwise multiply
// the reads level by level.
constexpr int kMaxSubdocPulls = 10000;

// The sub-documents of one document read.
struct SubdocTrail
{
    // The documents being read, outermost first, each as the file it is on disk (symbolic links
    // followed, "." and ".." resolved): a `subdoc` naming one of them would include itself,
    // however its path is spelled.
    std::vector<std::wstring> open;
    int pulls = 0;
};

struct XmlBuildContext
{
    XmlReadOptions options;
    // The folder relative file names of path-typed attributes resolve against (system form).
    std::wstring folder;
    SubdocTrail *trail = nullptr;
    // Set when a value was refused in a document from outside: the document then fails.
    bool failed = false;
};

std::unique_ptr<XmlElement> BuildElement(const xml::XmlNode &node, XmlBuildContext &context);

// Parses path (expanded, system form) and builds its tree. Parse problems go to reporter;
// exceptions are reported with source. Null when the document fails.
std::unique_ptr<XmlElement> ReadElementTree(const std::wstring &path, const std::wstring &folder,
                                            const XmlReadOptions &options,
                                            XmlErrorReporter &reporter, const char *source,
                                            SubdocTrail &trail);

} // namespace zenolo::detail
