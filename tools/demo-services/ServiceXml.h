#pragma once
// Reading the XML the services receive (requests inside form fields, their own data file) and
// writing the XML they answer. Documents are read without validation and nothing outside them
// (DTD, entity, schema) is ever loaded. Texts are UTF-8.

#include "platform/xml/XmlParser.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo::services {

using xml::XmlNode;

// The document element of the text, or none (error says why).
std::unique_ptr<XmlNode> ParseXml(std::string_view text, std::string *error = nullptr);
// The document element of a file, or none.
std::unique_ptr<XmlNode> ParseXmlFile(const std::string &path, std::string *error = nullptr);

// The first child element of that name (case-insensitive), or none.
const XmlNode *ChildElement(const XmlNode &node, std::string_view name);
// The child elements, in order (any name when name is empty).
std::vector<const XmlNode *> ChildElements(const XmlNode &node, std::string_view name = {});
// The element's name.
std::string ElementName(const XmlNode &node);
// An attribute's value looked up by name without regard to case; empty when absent.
std::string Attribute(const XmlNode &node, std::string_view name);
bool HasAttribute(const XmlNode &node, std::string_view name);
// The element's text (its text children joined).
std::string ElementText(const XmlNode &node);
// The text of the child of that name; empty when absent.
std::string ChildText(const XmlNode &node, std::string_view name);

// "&", "<", ">", the double quote and the apostrophe as entity references; control characters
// other than tab and line ends are dropped (XML cannot carry them).
std::string XmlEscape(std::string_view text);

} // namespace zenolo::services
