#pragma once
// Reading a render node's or an effect's attributes from its element: each attribute is offered
// to the object's SetAttribute, and every one it does not take is reported with the object's
// class and the file, so that a typing error in a style shows instead of passing silently.

#include "framework/xml/XmlElement.h"

namespace zenolo {

class XmlAttribute;
class XmlDocument;

// Reports an attribute that the class named does not take (severity 3: the read goes on).
void ReportUnknownAttribute(const char *source, const wchar_t *className,
                            const XmlDocument *document, const XmlAttribute *attribute);

// Returns how many attributes the object took.
template<class Object>
int ReadAttributes(Object &object, const char *source, XmlDocument *document, XmlElement *element)
{
    if (!element)
        return 0;
    int taken = 0;
    for (const auto &attribute : element->GetAttributes()) {
        if (object.SetAttribute(attribute.get())) {
            ++taken;
            continue;
        }
        ReportUnknownAttribute(source, object.GetElementName(), document, attribute.get());
    }
    return taken;
}

} // namespace zenolo
