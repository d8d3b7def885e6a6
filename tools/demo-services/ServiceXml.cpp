/*
 * Parses XML text or a file into a node tree, reads it back by element and attribute name, and
 * escapes text for writing XML. Both parse functions pass the same settings and an ErrorCollector
 * to Finish, which turns any failure into a null result and one reason string. The lookups compare
 * names without regard to case, look at direct children only, and return null or empty strings
 * rather than failing, so they chain as ChildText does.
 */
#include "tools/demo-services/ServiceXml.h"

#include "platform/base/Text.h"

namespace zenolo::services {

namespace {

// Collects the parser's complaints; any error or fatal error fails the document.
class ErrorCollector : public xml::XmlParseErrorSink
{
public:
    void warning(const std::wstring &, long, const std::string &) override {}
    void error(const std::wstring &message, long line, const std::string &) override
    {
        Note(message, line);
    }
    void fatalError(const std::wstring &message, long line, const std::string &) override
    {
        Note(message, line);
    }
    void resetErrors() override {}

    bool failed = false;
    std::string text;

private:
    void Note(const std::wstring &message, long line)
    {
        // Only the first complaint's text is kept, so the reason points where the document first
        // went wrong; later complaints only keep failed set.
        if (!failed)
            text = "line " + std::to_string(line) + ": " + ToUtf8(message);
        failed = true;
    }
};

std::unique_ptr<XmlNode> Finish(xml::XmlParseResult result, const ErrorCollector &errors,
                                std::string *error)
{
    // A parse that ends Ok still fails when the sink saw an error or no root came back. The reason
    // prefers the collector's first complaint, then the parser's message, then a fixed fallback.
    if (result.status != xml::XmlParseStatus::Ok || errors.failed || !result.root) {
        if (error) {
            *error = errors.failed             ? errors.text
                     : !result.message.empty() ? ToUtf8(result.message)
                                               : std::string("not an XML document");
        }
        return nullptr;
    }
    return std::move(result.root);
}

xml::XmlParseSettings Settings()
{
    // What a client sends is read as the client reads what it is answered.
    xml::XmlParseSettings settings = xml::XmlParseSettings::Answer();
    // Overrides the entity expansion limit of the answer settings for both parse functions.
    settings.entityExpansionLimit = 100;
    return settings;
}

} // namespace

std::unique_ptr<XmlNode> ParseXml(std::string_view text, std::string *error)
{
    ErrorCollector errors;
    return Finish(xml::ParseXmlText(text, Settings(), &errors), errors, error);
}

std::unique_ptr<XmlNode> ParseXmlFile(const std::string &path, std::string *error)
{
    ErrorCollector errors;
    xml::XmlParseResult result = xml::ParseXmlFile(path, Settings(), &errors);
    // An unreadable file gets a reason naming its path instead of going through Finish.
    if (result.status == xml::XmlParseStatus::Missing) {
        if (error)
            *error = "cannot read " + path;
        return nullptr;
    }
    return Finish(std::move(result), errors, error);
}

const XmlNode *ChildElement(const XmlNode &node, std::string_view name)
{
    const std::wstring wide = FromUtf8(name);
    for (const XmlNode &child : node.children) {
        if (child.kind == xml::XmlNodeKind::Element && EqualsNoCase(child.name, wide))
            return &child;
    }
    return nullptr;
}

std::vector<const XmlNode *> ChildElements(const XmlNode &node, std::string_view name)
{
    const std::wstring wide = FromUtf8(name);
    std::vector<const XmlNode *> out;
    for (const XmlNode &child : node.children) {
        // An empty name selects every child element; non-element children are skipped either way.
        if (child.kind == xml::XmlNodeKind::Element &&
            (wide.empty() || EqualsNoCase(child.name, wide)))
            out.push_back(&child);
    }
    return out;
}

std::string ElementName(const XmlNode &node)
{
    return ToUtf8(node.name);
}

std::string Attribute(const XmlNode &node, std::string_view name)
{
    const std::wstring wide = FromUtf8(name);
    // The first case-insensitive match wins; an absent attribute and an empty value both give an
    // empty string, which HasAttribute tells apart.
    for (const auto &[key, value] : node.attributes) {
        if (EqualsNoCase(key, wide))
            return ToUtf8(value);
    }
    return {};
}

bool HasAttribute(const XmlNode &node, std::string_view name)
{
    const std::wstring wide = FromUtf8(name);
    for (const auto &attribute : node.attributes) {
        if (EqualsNoCase(attribute.first, wide))
            return true;
    }
    return false;
}

std::string ElementText(const XmlNode &node)
{
    std::wstring text;
    for (const XmlNode &child : node.children) {
        // Only direct text and CDATA children count: <a>x<b>y</b>z</a> gives "xz", not "xyz".
        if (child.kind == xml::XmlNodeKind::Text || child.kind == xml::XmlNodeKind::CData)
            text += child.value;
    }
    return ToUtf8(text);
}

std::string ChildText(const XmlNode &node, std::string_view name)
{
    const XmlNode *child = ChildElement(node, name);
    return child ? ElementText(*child) : std::string();
}

std::string XmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            // The cast keeps bytes 0x80 and above, so UTF-8 sequences pass unchanged; "a<b\x01"
            // becomes "a&lt;b".
            if ((unsigned char)c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                break;
            out += c;
        }
    }
    return out;
}

} // namespace zenolo::services
