#pragma once
// Parsing of one XML file into a plain node tree, with the system's entity resolution: the
// Windows-style system ids of its documents ("..\\configuration.dtd", schema paths) map to files
// relative to the document's folder, matched without regard to case; nothing is ever fetched
// from the network.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo::xml {

// Node kinds with the numbers of the DOM node types.
enum class XmlNodeKind {
    Element = 1,
    Attribute = 2,
    Text = 3,
    CData = 4,
    EntityReference = 5,
    Entity = 6,
    ProcessingInstruction = 7,
    Comment = 8,
    Document = 9,
    DocumentType = 10,
    DocumentFragment = 11,
    Notation = 12,
};

struct XmlNode
{
    XmlNodeKind kind = XmlNodeKind::Element;
    std::wstring name;  // element name, or the DOM node name of other kinds
    std::wstring value; // text of text, CDATA and comment nodes
    // Attributes in document order (name, value); values as the parser delivered them.
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    std::vector<XmlNode> children;
};

// Receives the parser's problems with their line numbers and the native path of the file they
// are in: the document itself, or a DTD or entity it pulled in (empty when the parser gives none).
class XmlParseErrorSink
{
public:
    virtual ~XmlParseErrorSink() = default;
    virtual void warning(const std::wstring &message, long line, const std::string &file) = 0;
    virtual void error(const std::wstring &message, long line, const std::string &file) = 0;
    virtual void fatalError(const std::wstring &message, long line, const std::string &file) = 0;
    virtual void resetErrors() = 0;
};

struct XmlParseSettings
{
    // Schema and namespace processing with validation "auto"; off: no validation and no
    // external DTD, schema or entity is loaded at all.
    bool validate = true;
    // Upper bound of entity expansions in one document; past it the document is a fatal error.
    // The system's documents use a handful (the schema attributes' namespace entities); each
    // expansion costs the parser a reader of its own, so a nested-entity document is stopped
    // after a thousand of them rather than ten thousand, and an entity whose one reference
    // alone would pass the bound is refused at its declaration, before anything is expanded.
    unsigned entityExpansionLimit = 1000;
    // What one entity may stand for, in characters: an internal entity (general or parameter)
    // whose replacement text is longer, or an attribute default that is, is a fatal error. With the expansion limit, everything
    // entities expand to in one document stays within their product (two million characters):
    // the system's entities are folders and namespaces, never more than one value holds.
    unsigned entityTextLimit = 2047;
    // The document may carry a DTD of its own (an internal subset: entities, attribute
    // defaults). A service's answer never needs one, and one that carries one is refused.
    bool internalSubset = true;
    // Bytes the parser may hold at once; past it the document is refused. 0: 64 MB and 64
    // bytes for each byte of the document (a tree of small elements takes some 55). It may
    // allocate four times as much in all, which bounds its work whatever the document's DTD
    // makes it do. External files (a DTD, a schema) larger than this are not read.
    std::size_t memoryLimit = 0;

    // The rules for what a service answers (or is sent): no validation, nothing from outside,
    // no DTD of its own, and at most kAnswerMemoryLimit of memory.
    static XmlParseSettings Answer();
};

// Memory the parser may hold for a service's answer: its answers are a few kilobytes; even one
// of the largest size a service may send (4 MB) of plain text reads within it.
constexpr std::size_t kAnswerMemoryLimit = 24u << 20;

enum class XmlParseStatus {
    Ok,             // parsed through; the sink may still have seen errors. After a fatal
                    // error (malformed, past an entity limit, a DTD where none may be) there
                    // is no root and message holds the error's text.
    Missing,        // the file does not exist or cannot be read
    XmlException,   // the parser threw, or the document needs more memory than it may take;
                    // message holds the text
    DomException,   // a DOM exception; code and message
    OtherException, // anything else
};

struct XmlParseResult
{
    XmlParseStatus status = XmlParseStatus::Missing;
    unsigned code = 0;
    std::wstring message;
    std::unique_ptr<XmlNode> root; // the document element (present when status is Ok)
    // What the parse took: the most bytes the parser held at once, and all it allocated.
    std::size_t memoryPeak = 0;
    std::size_t memoryTotal = 0;
};

// path is a native path. Starts the library on first use when no one has.
XmlParseResult ParseXmlFile(const std::string &path, const XmlParseSettings &settings,
                            XmlParseErrorSink *sink);

// Parses a document held in memory (a service's request or answer): never validated, and no
// external DTD, schema or entity is loaded; the other settings hold as given (Answer() for an
// answer).
XmlParseResult ParseXmlText(std::string_view bytes, const XmlParseSettings &settings,
                            XmlParseErrorSink *sink);

// The native file a system id names, relative to folder (native) unless absolute: "\\" read
// as "/", each component matched without regard to case when the exact name is missing. Empty
// for a URL (scheme such as http: or file:) or a file that does not exist.
std::string ResolveSystemId(std::wstring_view systemId, const std::string &folder);

// True when name is a well-formed XML element name (what a DOM implementation would accept).
bool IsValidXmlName(std::wstring_view name);

} // namespace zenolo::xml
