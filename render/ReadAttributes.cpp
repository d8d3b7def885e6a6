/*
 * Formats the report for an attribute that a class did not take.
 */
#include "render/ReadAttributes.h"

#include "framework/app/ReportError.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlDocument.h"

namespace zenolo {

void ReportUnknownAttribute(const char *source, const wchar_t *className,
                            const XmlDocument *document, const XmlAttribute *attribute)
{
    // A null class name or document prints empty, but the attribute is dereferenced and must not
    // be null.
    ReportError(source, 3,
                L"XML ATTRIBUTE ERROR - (%s class): \n\t(file) %s, \n\t(attribute) \"%s = %s\".",
                className ? className : L"", document ? document->GetPath() : std::wstring(),
                attribute->GetName(), attribute->GetValue());
}

} // namespace zenolo
