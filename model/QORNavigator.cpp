/*
 * Ties a presentation target to a navigator scene. The target is either borrowed through SetTarget
 * or owned through SetOwnedTarget; m_target points at it in both cases, while m_owned holds it
 * only when it is owned. Flag changes that carry a type mask, name lookups and thumbnail lookups
 * fall through to the target, and so do fills, drops other than presentation data, and
 * presentation with an engine. Without an engine the navigator presents itself as a placeholder. A
 * presentation read from `src` or dropped here becomes a new document or an owned clone, never the
 * caller's object.
 */
#include "model/QORNavigator.h"

#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Text.h"
#include "render/CSubgraph.h"

namespace zenolo {

QORNavigator::QORNavigator(std::wstring_view path) : QORElementClass(path)
{
    QORElement::SetFlags(eflag::ChapterMark);
}

// A shallow copy takes the four navigation names but no target; a deep copy clones the source's
// target and owns the clone.
QORNavigator::QORNavigator(const QORNavigator &source, bool deep) : QORElementClass(source, deep)
{
    for (int i = 0; i < 4; ++i)
        m_navigate[i] = source.m_navigate[i];
    if (deep && source.m_target) {
        std::unique_ptr<QORElement> copy = source.m_target->Clone(true);
        SetOwnedTarget(
            std::unique_ptr<QORPresentation>(static_cast<QORPresentation *>(copy.release())));
    }
}

// Only a borrowed target is detached here; an owned one goes with m_owned.
QORNavigator::~QORNavigator()
{
    if (m_target && !m_owned)
        SetDetachedParent(m_target, nullptr);
}

// The ".xml" test is a case-insensitive search anywhere in the path, so "Menu.XML" and "a.xml.bak"
// both pass it; the document's root type must then match as well.
bool QORNavigator::Probe(std::wstring_view path)
{
    return FindNoCase(path, L".xml") != std::wstring_view::npos
           && std::uint32_t(XmlDocument::GetDocumentType(path)) == kTypeCode;
}

void QORNavigator::SetTarget(QORPresentation *presentation)
{
    // A borrowed target is unhooked before it is dropped, and resetting m_owned destroys a
    // previously owned one. SetOwnedTarget relies on this reset running before it moves the new
    // presentation in.
    if (m_target && !m_owned)
        SetDetachedParent(m_target, nullptr);
    m_owned.reset();
    m_target = presentation;
    if (m_target) {
        m_target->Expand(false);
        SetDetachedParent(m_target, this);
    }
}

void QORNavigator::SetOwnedTarget(std::unique_ptr<QORPresentation> presentation)
{
    // SetTarget clears m_owned, so the move must come after it; in the other order the new
    // presentation would be destroyed at once.
    SetTarget(presentation.get());
    m_owned = std::move(presentation);
}

bool QORNavigator::ReadAttribute(const XmlAttribute &attribute)
{
    switch (unsigned(attribute.GetTokenId())) {
    case tok::src:
        // Reading the target runs under the document guard of Expand, so a target that leads
        // back to this navigator's document stops there.
        SetOwnedTarget(std::make_unique<QORPresentation>(attribute.GetValue()));
        return true;
    case tok::navigateLeft:
        // Each navigation name is kept to at most 1024 characters.
        m_navigate[0] = Truncated(attribute.GetValue(), 1024);
        return true;
    case tok::navigateRight:
        m_navigate[1] = Truncated(attribute.GetValue(), 1024);
        return true;
    case tok::navigateUp:
        m_navigate[2] = Truncated(attribute.GetValue(), 1024);
        return true;
    case tok::navigateDown:
        m_navigate[3] = Truncated(attribute.GetValue(), 1024);
        return true;
    case tok::endAction:
        // The element's own SetFlags is called with no type mask, so end-action bits stay on the
        // navigator and are not passed to the target.
        QORElement::SetFlags(std::uint32_t(attribute.GetBitwiseValue(EndActionTokens)));
        return true;
    default:
        return QORScene::ReadAttribute(attribute);
    }
}

void QORNavigator::SetFlags(std::uint32_t bits, std::uint32_t typeMask)
{
    QORElement::SetFlags(bits, typeMask);
    // Only a call with a type mask reaches the target; plain flag changes stay on the navigator.
    if (typeMask && m_target)
        m_target->SetFlags(bits, typeMask);
}

void QORNavigator::ClearFlags(std::uint32_t bits, std::uint32_t typeMask)
{
    QORElement::ClearFlags(bits, typeMask);
    if (typeMask && m_target)
        m_target->ClearFlags(bits, typeMask);
}

QORElement *QORNavigator::FindChildByName(std::wstring_view text)
{
    if (QORElement *found = QORElement::FindChildByName(text))
        return found;
    return m_target ? m_target->FindChildByName(text) : nullptr;
}

std::unique_ptr<QORElement> QORNavigator::RemoveChild(QORElement *child)
{
    // Removing the target hands back the owned presentation; for a borrowed one the returned
    // pointer is empty and the caller keeps ownership.
    if (child && child == m_target) {
        std::unique_ptr<QORElement> owned(m_owned.release());
        SetDetachedParent(m_target, nullptr);
        m_target = nullptr;
        return owned;
    }
    return QORElement::RemoveChild(child);
}

const Image *QORNavigator::GetThumbnail()
{
    if (const Image *own = QORElement::GetThumbnail())
        return own;
    return m_target ? m_target->GetThumbnail() : nullptr;
}

bool QORNavigator::FillFromDropQueues(QORDropQueues &queues)
{
    return m_target ? m_target->FillFromDropQueues(queues) : false;
}

bool QORNavigator::Drop(QORData *data)
{
    if (!data)
        return false;
    // Presentation data goes to the navigator's own scene fill; every other kind goes to the
    // target.
    if (data->IsType(dcode::PresentationData, false))
        return QORScene::Drop(data);
    return m_target ? m_target->Drop(data) : false;
}

bool QORNavigator::DropElement(QORElement *element)
{
    if (!element || HasFlags(eflag::ReadOnly))
        return false;
    if (element->IsType(ecode::Presentation, true)) {
        // The navigator keeps its own copy: the caller's element stays where it is.
        std::unique_ptr<QORElement> copy = element->Clone(true);
        SetOwnedTarget(
            std::unique_ptr<QORPresentation>(static_cast<QORPresentation *>(copy.release())));
        return true;
    }
    // A directory of media is passed to the target as it is; any other element is refused.
    if (element->IsType(ecode::Directory, true))
        return m_target ? m_target->DropElement(element) : false;
    return false;
}

QORElement *QORNavigator::FindBySubgraph(const CSubgraph *node)
{
    // Any match in the element's own search is reported as the navigator itself, never as a node
    // below it.
    return QORElement::FindBySubgraph(node) ? this : nullptr;
}

bool QORNavigator::BeginPresentation(CRenderEngine *engine)
{
    // With an engine only the target is presented, and the result is false when there is no
    // target.
    if (engine)
        return m_target ? m_target->BeginPresentation(engine) : false;
    // Without an engine the navigator's own node is marked as a placeholder before the scene
    // begins.
    if (CSubgraph *node = GetSubgraph())
        node->SetSettings(node->GetSettings() | SETTING_PLACEHOLDER);
    return QORScene::BeginPresentation(nullptr);
}

bool QORNavigator::EndPresentation(CRenderEngine *engine)
{
    if (engine)
        return m_target ? m_target->EndPresentation(engine) : false;
    return QORScene::EndPresentation(nullptr);
}

int QORNavigator::ExportToBuildRequest(XmlDocument *request, XmlElement *element)
{
    int count = 0;
    // Each part is exported only when it is marked modified. The count sums both parts, so zero
    // means nothing changed.
    if (HasFlags(eflag::Modified))
        count += QORElement::ExportToBuildRequest(request, element);
    if (m_target && m_target->HasFlags(eflag::Modified))
        count += m_target->ExportToBuildRequest(request, element);
    return count;
}

} // namespace zenolo
