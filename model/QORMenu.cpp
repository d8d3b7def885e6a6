/*
 * The menu presentation. Its probe matches an XML document whose type equals the menu code, and
 * with no thumbnail of its own it shows its parent's, which recurses up through parents that also
 * have none.
 */
#include "model/QORMenu.h"

#include "framework/xml/XmlDocument.h"
#include "platform/base/Text.h"

namespace zenolo {

bool QORMenu::Probe(std::wstring_view path)
{
    return FindNoCase(path, L".xml") != std::wstring_view::npos
           && std::uint32_t(XmlDocument::GetDocumentType(path)) == kTypeCode;
}

const Image *QORMenu::GetThumbnail()
{
    if (const Image *own = QORElement::GetThumbnail())
        return own;
    return GetParent() ? GetParent()->GetThumbnail() : nullptr;
}

} // namespace zenolo
