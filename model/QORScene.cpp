/*
 * Scenes copy their render node and, on deep copies, clones of their children; `genre` and `style`
 * go into the bag. Presentation expands the scene, names and attaches its node, and then begins
 * the children.
 */
#include "model/QORScene.h"

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"
#include "render/CSubgraph.h"

namespace zenolo {

QORScene::QORScene(const QORScene &source, bool deep) : QORElementClass(source, deep)
{
    CopySubgraphFrom(source);
    if (deep)
        for (QORElement *child = source.GetFirstChild(); child; child = child->GetNextSibling())
            QORElement::InsertChild(child->Clone(true));
}

bool QORScene::Probe(std::wstring_view path)
{
    return FindNoCase(path, L".xml") != std::wstring_view::npos
           && std::uint32_t(XmlDocument::GetDocumentType(path)) == kTypeCode;
}

bool QORScene::ReadAttribute(const XmlAttribute &attribute)
{
    switch (unsigned(attribute.GetTokenId())) {
    case tok::genre:
    case tok::style:
        GetBag().ReadAttribute(attribute);
        return true;
    default:
        return QORElement::ReadAttribute(attribute);
    }
}

CSubgraph *QORScene::GetSubgraph()
{
    return EnsureSubgraph(L"SceneSubgraph");
}

bool QORScene::BeginPresentation(CRenderEngine *engine)
{
    Expand(false);
    if (CSubgraph *node = GetSubgraph()) {
        node->SetSource(GetName());
        AttachSubgraph(engine);
    }
    BeginChildren(nullptr);
    return true;
}

bool QORScene::EndPresentation(CRenderEngine *engine)
{
    // Children are ended before the node is detached, the reverse of BeginPresentation; both
    // methods always return true.
    EndChildren(nullptr);
    DetachSubgraph(engine);
    return true;
}

} // namespace zenolo
