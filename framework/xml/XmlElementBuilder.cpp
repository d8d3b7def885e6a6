/*
 * Builds XmlElement trees from a parsed XML node tree. ReadElementTree parses a file, turns each
 * failure status into a report and hands the root node to BuildElement. BuildElement makes the
 * element's attributes, pulls in any subdocument named by its subdoc attribute, and then adds
 * child elements and text through AddChildren. One XmlBuildContext serves a whole document,
 * holding its options, its folder for relative paths and a failed flag that discards the tree. A
 * SubdocTrail shared across nested reads holds the stack of documents being built and a count of
 * pulls, which together stop cycles and runaway inclusion.
 */
#include "framework/xml/XmlElementBuilder_p.h"

#include "framework/app/PathRoots.h"
#include "framework/app/ReportError.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <filesystem>

namespace zenolo::detail {

namespace {

// Longest attribute value kept: longer parsed values are refused, and merged values are cut to it.
constexpr size_t kValueLimit = kXmlValueSize - 1;
constexpr size_t kTextLimit = 2047;
constexpr int kSubdocTokenId = tok::subdoc;

bool IsSchemaAttribute(int id)
{
    return id >= static_cast<int>(tok::xsiSchemaLocation) && id <= static_cast<int>(tok::xmlns);
}

// A file name that stays as written: a root or network form, an absolute path, a drive, a URL,
// or a name without an extension of three or four letters.
bool KeepsItsFolder(std::wstring_view v)
{
    if (v.starts_with(L"//") || v.starts_with(L"\\"))
        return true;
    if (v.size() >= 2 && v[1] == L':')
        return true;
    if (v.size() > 5 && (v[3] == L':' || v[4] == L':' || v[5] == L':'))
        return true;
    bool extension =
        (v.size() >= 4 && v[v.size() - 4] == L'.') || (v.size() >= 5 && v[v.size() - 5] == L'.');
    return !extension;
}

// The attribute of element that a merged one meets: the same token id, or for names outside the
// vocabulary (which all share the unknown id) the same name.
XmlAttribute *SameAttribute(XmlElement &element, const XmlAttribute &attribute)
{
    // Names the vocabulary knows are matched by token id; all unknown names share one id, so they
    // have to be compared by name.
    if (attribute.GetTokenId() != kUnknownTokenId)
        return element.GetAttribute(attribute.GetTokenId(), false);
    return element.GetAttributeByName(attribute.GetName());
}

// "%s, %s" of two values, kept within what a value holds.
std::wstring Merge(std::wstring_view first, std::wstring_view second)
{
    std::wstring merged = Format(L"%s, %s", first, second);
    // The merged value is cut to the value limit, so when both values are long, the end of the
    // second is lost.
    if (merged.size() > kValueLimit)
        merged.resize(kValueLimit);
    return merged;
}

bool IsLetterOrDigit(wchar_t c)
{
    // Every code point from 0xC0 up counts, whether or not it is a letter.
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
           c >= 0xC0;
}

// The text of a text node as the element keeps it. The writer puts the text on a line of its
// own, so the node ends with the writer's own line end and indentation: trimmed, or every save
// and load would grow the text.
std::wstring TextOfNode(std::wstring_view raw)
{
    // Trailing line ends and tabs are the writer's closing indentation; leading control
    // characters, including tabs and line feeds, are skipped just below.
    while (!raw.empty() && (raw.back() == L'\r' || raw.back() == L'\n' || raw.back() == L'\t'))
        raw.remove_suffix(1);
    size_t i = 0;
    while (i < raw.size() && static_cast<unsigned>(raw[i]) < 32)
        ++i;
    std::wstring text;
    bool afterLineFeed = false;
    bool meaningful = false;
    for (; i < raw.size() && text.size() < kTextLimit; ++i) {
        wchar_t c = raw[i];
        // A line feed is stored as backslash and n; spaces after it are indentation and dropped,
        // but tabs after it are kept.
        if (c == L'\n') {
            text += L"\\n";
            afterLineFeed = true;
            continue;
        }
        if (c == L'\r')
            continue;
        if (c == L' ' && afterLineFeed)
            continue;
        afterLineFeed = false;
        meaningful = meaningful || IsLetterOrDigit(c);
        text.push_back(c);
    }
    // Text without any letter or digit becomes empty. For example, a line feed, a tab, Hello, a
    // line feed, two spaces, world, a line feed and a tab give Hello, a literal backslash-n, then
    // world.
    if (!meaningful)
        return {};
    // A line feed adds two characters, so the loop can end one past the limit; the resize brings
    // the text back.
    if (text.size() > kTextLimit)
        text.resize(kTextLimit);
    return text;
}

std::unique_ptr<XmlAttribute> MakeAttribute(const std::wstring &name, const std::wstring &value,
                                            XmlBuildContext &context)
{
    // Severity is 3 for outside documents and 10 otherwise. Only an outside document is marked
    // failed, and an attribute with an empty value is still returned.
    if (value.size() > kValueLimit) {
        // Refused like any over-long value; from outside it fails only this document.
        ReportError("XmlAttribute::XmlAttribute", context.options.outside ? 3 : 10,
                    L"\nThe text entered for %s is too long.\nText information is limited to "
                    L"%d characters.\nThe %s text currently has %d characters",
                    name, static_cast<int>(kValueLimit), name, static_cast<int>(value.size()));
        if (context.options.outside)
            context.failed = true;
        return std::make_unique<XmlAttribute>(XmlAttribute::Parsed{}, name, std::wstring());
    }
    auto attribute = std::make_unique<XmlAttribute>(XmlAttribute::Parsed{}, name, value);
    int id = attribute->GetTokenId();
    // With expandPath, a value whose token id is a path type is expanded and, unless
    // KeepsItsFolder accepts it, prefixed with the document folder and a backslash.
    if (context.options.expandPath && XmlAttribute::IsParsedPathTypeId(id)) {
        std::wstring path = ExpandPath(value);
        if (!KeepsItsFolder(path))
            path = context.folder + L"\\" + path;
        attribute->SetValue(path);
    }
    // Every other value stays as the parser delivered it: it is decoded already.
    return attribute;
}

// The file a document path names as it is on disk, so that two spellings of one file (another
// case, "." or "..", a symbolic link) compare equal.
std::wstring DocumentKey(const std::wstring &path)
{
    const std::string native = ResolveNativePath(path);
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(native, ec);
    // When weakly_canonical fails, the absolute, lexically normalised path is used instead, so a
    // key is still produced.
    if (ec)
        canonical = std::filesystem::absolute(native, ec).lexically_normal();
    return FromUtf8(canonical.string());
}

enum class Pull { Pulled, Missing, Refused };

Pull PullSubdocument(XmlElement &element, const std::wstring &path, XmlBuildContext &context)
{
    SubdocTrail &trail = *context.trail;
    // A path that is not a file counts as Missing, which the caller reports.
    if (!IsFile(path))
        return Pull::Missing;
    const std::wstring key = DocumentKey(path);
    // The trail holds the key of every document still being built above this one, so meeting the
    // key again means the document includes itself.
    bool cycle = std::any_of(trail.open.begin(), trail.open.end(),
                             [&](const std::wstring &p) { return p == key; });
    if (cycle || static_cast<int>(trail.open.size()) > kMaxSubdocDepth ||
        trail.pulls >= kMaxSubdocPulls) {
        ReportError("XmlElement::XmlElement", 3,
                    L"XML DOCUMENT ERROR - Subdoc %s includes itself or nests too deep.", path);
        return Pull::Refused;
    }
    // The pull is counted before the read, so reads that fail still use up the allowance.
    ++trail.pulls;
    XmlErrorReporter reporter(path, context.options.outside);
    // The same trail is passed down, so the subdocument's own subdocuments are checked against the
    // whole chain.
    std::unique_ptr<XmlElement> root = ReadElementTree(
        path, SplitDocumentFolder(path), context.options, reporter, "XmlDocument::Read", trail);
    if (!root)
        return Pull::Missing;
    // The element takes the subdocument root's name and type only when it lacks a type or a name
    // of its own.
    if (element.GetTypeId() == 0 || element.GetName().empty()) {
        element.SetName(root->GetName());
        element.SetTypeId(root->GetTypeId());
    }
    // This runs before AddChildren, so the subdocument's children come before the element's own
    // children.
    for (auto &child : root->TakeChildren())
        element.AppendChild(std::move(child));
    for (auto &moved : root->TakeAttributes()) {
        if (IsSchemaAttribute(moved->GetTokenId()))
            continue;
        // An attribute already on the element is merged with the subdocument's value first; a new
        // one is moved over, and schema attributes are dropped.
        if (XmlAttribute *existing = SameAttribute(element, *moved))
            existing->SetValue(Merge(moved->GetValue(), existing->GetValue()));
        else
            element.AttachAttribute(std::move(moved));
    }
    return Pull::Pulled;
}

void AddChildren(XmlElement &element, const xml::XmlNode &node, XmlBuildContext &context)
{
    using xml::XmlNodeKind;
    for (const xml::XmlNode &child : node.children) {
        switch (child.kind) {
        case XmlNodeKind::Element:
            element.AppendChild(BuildElement(child, context));
            break;
        case XmlNodeKind::Text:
        case XmlNodeKind::CData:
            // Only the first text or CDATA node that leaves some text is kept; a node that trims
            // to empty leaves room for a later one.
            if (element.GetText().empty())
                element.SetText(TextOfNode(child.value));
            break;
        case XmlNodeKind::EntityReference:
            // An entity reference's children are added to this element directly, as if they were
            // written in its place.
            AddChildren(element, child, context);
            break;
        case XmlNodeKind::Comment:
            break;
        default:
            ReportError("XmlElement::AddChildren", 3,
                        L"XML ELEMENT ERROR - Cannot interpret %s (type %d).", child.name,
                        static_cast<int>(child.kind));
            break;
        }
    }
}

} // namespace

std::unique_ptr<XmlElement> BuildElement(const xml::XmlNode &node, XmlBuildContext &context)
{
    auto element = std::make_unique<XmlElement>(node.name);
    bool pulled = false;
    // Attributes are handled from the last to the first and each is appended, so the element holds
    // them in reverse of the node's order.
    for (auto it = node.attributes.rbegin(); it != node.attributes.rend(); ++it) {
        std::unique_ptr<XmlAttribute> attribute = MakeAttribute(it->first, it->second, context);
        int id = attribute->GetTokenId();
        // Without followSource, the subdoc attribute is kept like any other.
        if (id == kSubdocTokenId && context.options.followSource) {
            // A name the rules above left relative is relative to this document's folder.
            std::wstring path = attribute->GetValue();
            // A relative path is joined to this document's folder; network forms and drive paths
            // stay as they are.
            if (!path.empty() && !IsAbsolutePath(path) && !path.starts_with(L"//") &&
                !(path.size() >= 2 && path[1] == L':'))
                path = CombinePath(context.folder, path);
            // Refused pulls are reported inside PullSubdocument, so only Missing is reported here.
            Pull result = PullSubdocument(*element, path, context);
            if (result == Pull::Pulled)
                pulled = true;
            else if (result == Pull::Missing)
                ReportError("XmlElement::XmlElement", 3,
                            L"XML DOCUMENT ERROR - Cannot find subdoc %s.", attribute->GetValue());
            continue; // the subdoc attribute itself is dropped
        }
        // After a pull, an attribute the element already holds gets this value merged after its
        // own, instead of a duplicate being added.
        if (pulled) {
            if (XmlAttribute *existing = SameAttribute(*element, *attribute)) {
                existing->SetValue(Merge(existing->GetValue(), attribute->GetValue()));
                continue;
            }
        }
        element->AttachAttribute(std::move(attribute));
    }
    // Children come after the attributes, so the children of a pulled subdocument precede the
    // node's own.
    AddChildren(*element, node, context);
    return element;
}

std::unique_ptr<XmlElement> ReadElementTree(const std::wstring &path, const std::wstring &folder,
                                            const XmlReadOptions &options,
                                            XmlErrorReporter &reporter, const char *source,
                                            SubdocTrail &trail)
{
    // Severity 3 for outside documents and 10 otherwise, used for every parse report below.
    const int severity = options.outside ? 3 : 10;
    xml::XmlParseSettings settings;
    // The answer settings replace all others, validate included.
    if (options.answer)
        settings = xml::XmlParseSettings::Answer();
    else
        settings.validate = options.validate;
    xml::XmlParseResult parsed = xml::ParseXmlFile(ResolveNativePath(path), settings, &reporter);
    switch (parsed.status) {
    case xml::XmlParseStatus::Ok:
        break;
    case xml::XmlParseStatus::Missing:
        // A missing file returns null without any report.
        return nullptr;
    case xml::XmlParseStatus::XmlException:
        ReportError(source, severity, L"An error occured during parsing.\n Error Message: %s.",
                    parsed.message);
        return nullptr;
    case xml::XmlParseStatus::DomException:
        if (!parsed.message.empty())
            ReportError(source, severity,
                        L"DOM Error during parsing\nDOMException code is: 0x%x\nMessage is: %s.",
                        parsed.code, parsed.message);
        else
            ReportError(source, severity, L"DOM Error during parsing.");
        return nullptr;
    case xml::XmlParseStatus::OtherException:
        ReportError(source, severity, L"Error during parsing.");
        return nullptr;
    }
    // Errors seen by the reporter reject the tree even when parsing returned a root.
    if (reporter.getSawErrors() || !parsed.root)
        return nullptr;

    XmlBuildContext context;
    context.options = options;
    context.folder = folder;
    context.trail = &trail;
    // The document's key stays on the trail while it is built, so a subdocument that leads back to
    // it is refused.
    trail.open.push_back(DocumentKey(path));
    std::unique_ptr<XmlElement> root = BuildElement(*parsed.root, context);
    trail.open.pop_back();
    // An over-long value in an outside document sets failed, which discards the whole tree.
    if (context.failed)
        return nullptr;
    return root;
}

} // namespace zenolo::detail
