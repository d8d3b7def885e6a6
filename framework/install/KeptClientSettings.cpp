/*
 * Carries a person's client configuration over into a new template and edits single settings in a
 * configuration file. ParseQuietly turns bytes into a tree of parsed nodes, and ElementFromNode
 * turns that tree into system elements, leaving out schema attributes and values of 2048
 * characters or more. CarryClientSettings walks the person's tree, the new template and the
 * previous template side by side. It matches elements by name plus appName or id, and copies only
 * what differs from the previous template. Each carried attribute or element is recorded in
 * KeptClientSettings::carried. SetClientSetting reads, edits and rewrites one attribute of one
 * application element.
 */
#include "framework/install/KeptClientSettings.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlElement.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

#include <algorithm>

namespace zenolo {

namespace {

using xml::XmlNode;
using xml::XmlNodeKind;

// A value the system's attributes cannot hold (2048 characters and more) is not carried: the
// person's previous file, kept beside, still has it.
constexpr size_t kLongestValue = 2047;

// These attributes are never carried, compared or converted.
bool IsSchemaAttribute(std::wstring_view name)
{
    return name == L"xmlns" || name.starts_with(L"xmlns:") || name.starts_with(L"xsi:");
}

const std::wstring *NodeAttribute(const XmlNode &node, std::wstring_view name)
{
    for (const auto &[key, value] : node.attributes)
        if (key == name)
            return &value;
    return nullptr;
}

// What tells two elements of the same name apart: their `appName`, else their `id`.
std::wstring NodeKey(const XmlNode &node)
{
    // The key is the element name, a separator, then the lowercased appName (preferred) or id. For
    // example, <App appName="Editor"> gives "App\x1feditor". Elements with neither share one key
    // per name, and the first such element is the one matched.
    for (const wchar_t *name : {L"appName", L"id"})
        if (const std::wstring *value = NodeAttribute(node, name))
            return node.name + L"\x1f" + ToLower(*value);
    return node.name;
}

// Must build keys exactly as NodeKey does, because parsed nodes and template elements are matched
// on these strings.
std::wstring ElementKey(XmlElement &element)
{
    for (const wchar_t *name : {L"appName", L"id"})
        if (const XmlAttribute *value = element.GetAttributeByName(name))
            return element.GetName() + L"\x1f" + ToLower(value->GetValue());
    return element.GetName();
}

// How the element is named in what the installer says: its name and its key value.
std::wstring Label(const XmlNode &node)
{
    // Unlike the key, the label keeps the value's original letter case.
    for (const wchar_t *name : {L"appName", L"id"})
        if (const std::wstring *value = NodeAttribute(node, name))
            return node.name + L" " + *value;
    return node.name;
}

std::vector<const XmlNode *> ElementChildren(const XmlNode &node)
{
    std::vector<const XmlNode *> children;
    for (const XmlNode &child : node.children)
        if (child.kind == XmlNodeKind::Element)
            children.push_back(&child);
    return children;
}

// Joins text and CDATA children. Text made only of whitespace counts as no text.
std::wstring NodeText(const XmlNode &node)
{
    std::wstring text;
    for (const XmlNode &child : node.children)
        if (child.kind == XmlNodeKind::Text || child.kind == XmlNodeKind::CData)
            text += child.value;
    if (text.find_first_not_of(L" \t\r\n") == std::wstring::npos)
        return {};
    return text;
}

// A null parent gives no match, for when the previous template lacks that branch.
const XmlNode *FindNode(const XmlNode *parent, const std::wstring &key)
{
    if (!parent)
        return nullptr;
    for (const XmlNode *child : ElementChildren(*parent))
        if (NodeKey(*child) == key)
            return child;
    return nullptr;
}

XmlElement *FindElement(XmlElement &parent, const std::wstring &key)
{
    for (const auto &child : parent.GetChildren())
        if (ElementKey(*child) == key)
            return child.get();
    return nullptr;
}

// The same element: the same attributes (in any order), text and children.
bool SameNode(const XmlNode &a, const XmlNode &b)
{
    // Attributes are compared as sorted lists without schema attributes, so their order does not
    // matter; children are compared in order.
    if (a.name != b.name || NodeText(a) != NodeText(b))
        return false;
    auto attributes = [](const XmlNode &node) {
        std::vector<std::pair<std::wstring, std::wstring>> list;
        for (const auto &attribute : node.attributes)
            if (!IsSchemaAttribute(attribute.first))
                list.push_back(attribute);
        std::sort(list.begin(), list.end());
        return list;
    };
    if (attributes(a) != attributes(b))
        return false;
    const auto left = ElementChildren(a), right = ElementChildren(b);
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i)
        if (!SameNode(*left[i], *right[i]))
            return false;
    return true;
}

// Copies the person's attributes, then their child elements, into target. previous is the matching
// element of the previous template, or null.
void Carry(const XmlNode &person, XmlElement &target, const XmlNode *previous,
           KeptClientSettings &kept)
{
    for (const auto &[name, value] : person.attributes) {
        if (IsSchemaAttribute(name) || value.size() > kLongestValue)
            continue;
        // Still the previous template's value: not a choice of the person's.
        if (previous) {
            const std::wstring *before = NodeAttribute(*previous, name);
            if (before && *before == value)
                continue;
        }
        // A value the new template already holds is not reported as carried.
        XmlAttribute *attribute = target.GetAttributeByName(name);
        if (attribute && attribute->GetValue() == value)
            continue;
        if (attribute)
            attribute->SetValue(value);
        else
            target.AttachAttribute(
                std::make_unique<XmlAttribute>(XmlAttribute::Parsed{}, name, value));
        kept.carried.push_back(Label(person) + L": " + name);
    }
    for (const XmlNode *child : ElementChildren(person)) {
        const std::wstring key = NodeKey(*child);
        const XmlNode *before = FindNode(previous, key);
        // An element the new template also has is merged attribute by attribute, with the matching
        // previous-template element as its baseline.
        if (XmlElement *match = FindElement(target, key)) {
            Carry(*child, *match, before, kept);
            continue;
        }
        // Dropped by the maker and never touched by the person: it goes.
        if (before && SameNode(*child, *before))
            continue;
        // Otherwise the person's element is either missing from the previous template or changed
        // from it, so it is added whole and logged under its own label.
        target.AppendChild(ElementFromNode(*child));
        kept.carried.push_back(Label(*child));
    }
}

// Keeps the parser's problems to itself.
class QuietSink : public xml::XmlParseErrorSink
{
public:
    void warning(const std::wstring &, long, const std::string &) override {}
    // Only the first error or fatal error is kept. Warnings are ignored, while any error fails
    // ParseQuietly even when the parse status is Ok.
    void error(const std::wstring &message, long, const std::string &) override
    {
        if (first.empty())
            first = message;
    }
    void fatalError(const std::wstring &message, long, const std::string &) override
    {
        if (first.empty())
            first = message;
    }
    void resetErrors() override { first.clear(); }
    std::wstring first;
};

// A client configuration is a few kilobytes; anything near this is not one.
constexpr size_t kLargestConfiguration = 4u << 20;

// True when every value of the tree can be carried into an element of this system.
bool EveryValueFits(const XmlNode &node)
{
    for (const auto &[name, value] : node.attributes)
        if (!IsSchemaAttribute(name) && value.size() > kLongestValue)
            return false;
    for (const XmlNode *child : ElementChildren(node))
        if (!EveryValueFits(*child))
            return false;
    return true;
}

} // namespace

// On failure, why says what went wrong and an empty result is returned. The emptiness and size
// checks come before any parsing.
ParsedDocument ParseQuietly(const std::string &bytes, size_t limit, std::wstring &why)
{
    if (bytes.empty()) {
        why = L"empty";
        return {};
    }
    if (bytes.size() > limit) {
        why = L"too large";
        return {};
    }
    QuietSink sink;
    xml::XmlParseSettings settings;
    settings.validate = false;
    xml::XmlParseResult parsed = xml::ParseXmlText(bytes, settings, &sink);
    if (parsed.status != xml::XmlParseStatus::Ok || !parsed.root || !sink.first.empty()) {
        // The reason given is the sink's first error, else the parser's message, else "not a
        // document".
        why = !sink.first.empty() ? sink.first
              : !parsed.message.empty() ? parsed.message
                                        : std::wstring(L"not a document");
        return {};
    }
    return std::move(parsed.root);
}

bool SetClientSetting(const std::wstring &path, std::wstring_view appName, int token,
                      const std::wstring &value)
{
    std::string bytes;
    // Asks for one byte more than the limit, so a larger file fails ParseQuietly's size check
    // instead of being parsed cut short.
    if (!ReadFileHead(path, bytes, kLargestConfiguration + 1))
        return false;
    std::wstring why;
    const ParsedDocument parsed = ParseQuietly(bytes, kLargestConfiguration, why);
    if (!parsed || !EveryValueFits(*parsed))
        return false;
    std::unique_ptr<XmlElement> root = ElementFromNode(*parsed);
    XmlElement *app = root->FindChild(appName, int(tok::appName));
    // No element with that appName means the file is left untouched and false is returned.
    if (!app)
        return false;
    if (XmlAttribute *attribute = app->GetAttribute(token))
        attribute->SetValue(value);
    else
        app->AddAttribute(token, value);
    XmlDocument document;
    document.SetDocType(L"<!DOCTYPE %s SYSTEM \"configuration.dtd\">");
    document.SetRoot(std::move(root));
    // Written as it is: the person's paths stay the text they wrote.
    XmlWriteOptions options;
    // Paths are written as they are, without contraction.
    options.contractPath = false;
    return document.WriteTo(path, options);
}

// Attributes that are schema attributes or too long are left out without notice. Text is set only
// when it is not whitespace. Only element, text and CDATA children are carried over.
std::unique_ptr<XmlElement> ElementFromNode(const XmlNode &node)
{
    auto element = std::make_unique<XmlElement>(node.name);
    for (const auto &[name, value] : node.attributes)
        if (!IsSchemaAttribute(name) && value.size() <= kLongestValue)
            element->AttachAttribute(
                std::make_unique<XmlAttribute>(XmlAttribute::Parsed{}, name, value));
    if (const std::wstring text = NodeText(node); !text.empty())
        element->SetText(text);
    for (const XmlNode *child : ElementChildren(node))
        element->AppendChild(ElementFromNode(*child));
    return element;
}

// newTemplate is changed in place. With previousTemplate null, every value that differs from the
// new template is carried.
KeptClientSettings CarryClientSettings(const XmlNode &person, XmlElement &newTemplate,
                                       const XmlNode *previousTemplate)
{
    KeptClientSettings kept;
    Carry(person, newTemplate, previousTemplate, kept);
    return kept;
}

} // namespace zenolo
