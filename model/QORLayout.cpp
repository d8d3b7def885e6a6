/*
 * The layout scene. Its probe requires a path containing ".xml" whose XML document type equals the
 * layout code. renderTag attributes are stored in the bag and everything else goes to the scene.
 * The preview points the media server at the layout's src folder before the element-level begin.
 */
#include "model/QORLayout.h"

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"
#include "render/RenderClasses.h"

namespace zenolo {

bool QORLayout::Probe(std::wstring_view path)
{
    // FindNoCase looks for ".xml" anywhere in the path, so "a.XML.bak" passes this first test and
    // is settled by the document type.
    return FindNoCase(path, L".xml") != std::wstring_view::npos
           && std::uint32_t(XmlDocument::GetDocumentType(path)) == kTypeCode;
}

bool QORLayout::ReadAttribute(const XmlAttribute &attribute)
{
    if (attribute.GetTokenId() == int(tok::renderTag)) {
        GetBag().ReadAttribute(attribute);
        return true;
    }
    return QORScene::ReadAttribute(attribute);
}

bool QORLayout::BeginPresentation(CRenderEngine *engine)
{
    // Runs before the base begin, so the children attached there already see this folder.
    SetMediaServerFolder(GetAttributeText(tok::src));
    return QORElement::BeginPresentation(engine);
}

bool QORLayout::EndPresentation(CRenderEngine *engine)
{
    // Calls QORElement directly, passing over QORScene's end, in the same way the begin does.
    return QORElement::EndPresentation(engine);
}

} // namespace zenolo
