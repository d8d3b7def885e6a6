/*
 * Walks a production's subtree in pre-order to find its presentations and its navigators, letting
 * a navigator's target stand in for it. A dropped presentation element fills the first navigator
 * without a target. Dropped directories and queued media go to each presentation in turn, with the
 * queues reset between them. Presentation data is split by `refId`: items that name a node go
 * straight to it, and the rest are queued for the presentations. The burn format falls back to a
 * default, and the output folder is confined to the local client root.
 */
#include "model/QORProduction.h"

#include "framework/app/PathRoots.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlToken.h"
#include "model/QORNavigator.h"
#include "model/QORPresentation.h"
#include "platform/base/Text.h"

namespace zenolo {

QORProduction::QORProduction(const QORProduction &source, bool deep)
    : QORElementClass(source, deep)
    , m_burnFormat(source.m_burnFormat)
    , m_copies(source.m_copies)
{
}

bool QORProduction::Probe(std::wstring_view path)
{
    return FindNoCase(path, L".xml") != std::wstring_view::npos
           && std::uint32_t(XmlDocument::GetDocumentType(path)) == kTypeCode;
}

bool QORProduction::ReadAttribute(const XmlAttribute &attribute)
{
    switch (unsigned(attribute.GetTokenId())) {
    case tok::burnFormat:
        // An unknown word stores 0, so the default applies.
        m_burnFormat = std::uint32_t(attribute.GetFormatValue(BurnFormatTokens));
        return true;
    case tok::reportSrc:
        GetBag().ReadAttribute(attribute);
        return true;
    case tok::copies:
        // The count is read as a long, narrowed to int, and also kept in the bag.
        m_copies = int(attribute.GetLongValue());
        GetBag().ReadAttribute(attribute);
        return true;
    default:
        return QORLayout::ReadAttribute(attribute);
    }
}

std::wstring QORProduction::GetBurnFormatName() const
{
    const wchar_t *name = GetFormatName(int(GetBurnFormat()), BurnFormatTokens);
    // A format with no name in BurnFormatTokens gives an empty string.
    return name ? name : L"";
}

std::wstring QORProduction::GetOutputFolder() const
{
    std::wstring path = GetOutputPath(false, false);
    const std::wstring client = ExpandPath(L"//qor_localclient");
    // The folder must lie inside the client root, whatever the style's `dst` says: it is
    // written to and cleaned.
    const bool inside = path.size() >= client.size() && path.compare(0, client.size(), client) == 0
                        && (path.size() == client.size() || path[client.size()] == L'\\')
                        && path.find(L"..") == std::wstring::npos;
    // For a client root C:\Q, the path C:\Q\Jobs gives C:\Q\Jobs\Temp. C:\QX fails the separator
    // test, and any path containing ".." fails too; both give C:\Q\Temp.
    if (!inside)
        path = client;
    return path + L"\\Temp";
}

int QORProduction::ExportToBuildRequest(XmlDocument *request, XmlElement *element)
{
    // Only an element named Production has its burnFormat rewritten to the effective format name,
    // default included.
    if (element && element->GetName() == L"Production") {
        if (XmlAttribute *burn = element->GetAttribute(tok::burnFormat, true))
            burn->SetValue(GetBurnFormatName());
    }
    return QORElement::ExportToBuildRequest(request, element) + 1;
}

QORElement *QORProduction::PresentationOf(QORElement *node)
{
    // A presentation, or any class that passes as one, stands for itself. A navigator stands for
    // its target, which may be null; the callers then move on.
    if (node->IsType(ecode::Presentation, true))
        return node;
    if (node->IsType(ecode::Navigator, false))
        return static_cast<QORNavigator *>(node)->GetTarget();
    return nullptr;
}

QORElement *QORProduction::GetFirstPresentation()
{
    for (QORElement *n = NextInSubtree(this, this); n; n = NextInSubtree(this, n))
        if (QORElement *p = PresentationOf(n))
            return p;
    return nullptr;
}

QORElement *QORProduction::GetNextPresentation(QORElement *current)
{
    // The walk first locates current, either as the node itself or as a navigator whose target it
    // is, then resumes after that node. With children [Nav1 targeting P1, P2], the next after P1
    // is found through Nav1 and is P2. A current that is not found gives null.
    QORElement *n = NextInSubtree(this, this);
    for (; n; n = NextInSubtree(this, n)) {
        if (n == current || (n->IsType(ecode::Navigator, false)
                             && static_cast<QORNavigator *>(n)->GetTarget() == current))
            break;
    }
    if (!n)
        return nullptr;
    for (n = NextInSubtree(this, n); n; n = NextInSubtree(this, n))
        if (QORElement *p = PresentationOf(n))
            return p;
    return nullptr;
}

QORNavigator *QORProduction::GetFirstNavigator()
{
    for (QORElement *n = NextInSubtree(this, this); n; n = NextInSubtree(this, n))
        if (n->IsType(ecode::Navigator, false))
            return static_cast<QORNavigator *>(n);
    return nullptr;
}

QORNavigator *QORProduction::GetNextNavigator(QORNavigator *current)
{
    if (!current)
        return nullptr;
    // The walk resumes after current, so each navigator is visited once, in pre-order.
    for (QORElement *n = NextInSubtree(this, current); n; n = NextInSubtree(this, n))
        if (n->IsType(ecode::Navigator, false))
            return static_cast<QORNavigator *>(n);
    return nullptr;
}

bool QORProduction::DropElement(QORElement *element)
{
    if (!element || HasFlags(eflag::ReadOnly))
        return false;
    if (element->IsType(ecode::Presentation, true)) {
        // Only the first navigator without a target receives the copy; when every navigator
        // already has one, the drop is refused.
        for (QORNavigator *nav = GetFirstNavigator(); nav; nav = GetNextNavigator(nav)) {
            if (!nav->GetTarget()) {
                // The navigator owns what it presents: a copy, never the caller's element.
                std::unique_ptr<QORElement> copy = element->Clone(true);
                nav->SetOwnedTarget(std::unique_ptr<QORPresentation>(
                    static_cast<QORPresentation *>(copy.release())));
                return true;
            }
        }
        return false;
    }
    if (element->IsType(ecode::Directory, true)) {
        // The dropped directory's use counts are reset once, before the first presentation takes
        // from it.
        element->ResetUseCounts(ecode::AnyElement, true);
        bool taken = false;
        for (QORElement *p = GetFirstPresentation(); p; p = GetNextPresentation(p))
            taken = p->DropElement(element) || taken;
        return taken;
    }
    return false;
}

bool QORProduction::FillFromDropQueues(QORDropQueues &queues)
{
    bool taken = false;
    for (QORElement *p = GetFirstPresentation(); p; p = GetNextPresentation(p)) {
        taken = p->FillFromDropQueues(queues) || taken;
        // ResetAll after each presentation lets the next one start from the full set rather than
        // from what is left.
        queues.ResetAll();
    }
    return taken;
}

bool QORProduction::Drop(QORData *data)
{
    if (!data)
        return false;
    if (!data->IsType(dcode::PresentationData, false))
        return QORElement::Drop(data);
    bool taken = false;
    QORDropQueues queues;
    for (const auto &child : data->GetChildren()) {
        // Children that are not data items are skipped.
        auto *item = dynamic_cast<QORData *>(child.get());
        if (!item)
            continue;
        if (const wchar_t *refId = item->GetAttributeValue(tok::refId)) {
            // An item that names a node goes only to that node and is never queued, even when no
            // node is found at that path.
            if (QORElement *node = FindByPath(refId))
                taken = node->Drop(item) || taken;
            continue;
        }
        queues.Push(item);
    }
    for (QORElement *p = GetFirstPresentation(); p; p = GetNextPresentation(p)) {
        taken = p->FillFromDropQueues(queues) || taken;
        queues.ResetAll();
    }
    return taken;
}

} // namespace zenolo
