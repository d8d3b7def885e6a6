// The media fill of a scene: the user's items, queued by kind, spread over the free slots.

#include "model/QORCopyTemplate.h"
#include "model/QORScene.h"

#include "framework/xml/XmlToken.h"
#include "render/CSubgraph.h"

namespace zenolo {

namespace {

// Items handed to slots on this thread; a fill took something when it grew.
thread_local long t_itemsTaken = 0;

bool IsMediaKind(std::uint32_t code)
{
    return code == ecode::Audio || code == ecode::Image || code == ecode::Text
           || code == ecode::Video;
}

// The pre-order successor of a node's whole subtree.
QORElement *SkipSubtree(const QORElement *root, QORElement *node)
{
    QORElement *last = node->GetLastDescendant();
    return QORElement::NextInSubtree(root, last ? last : node);
}

bool InsideCopyTemplate(const QORElement *root, const QORElement *node)
{
    for (const QORElement *a = node->GetParent(); a && a != root; a = a->GetParent())
        if (a->IsType(ecode::CopyTemplate, false))
            return true;
    return false;
}

// A slot inside a copy of an earlier fill (a temporary scene copy below root): the fill deletes
// those copies before it makes new ones, so an item given to such a slot would be lost.
bool InsideTemporaryCopy(const QORElement *root, const QORElement *node)
{
    for (const QORElement *a = node->GetParent(); a && a != root; a = a->GetParent())
        if (a->HasFlags(eflag::Temporary))
            return true;
    return false;
}

bool IsAncestor(const QORElement *ancestor, const QORElement *node)
{
    for (const QORElement *a = node ? node->GetParent() : nullptr; a; a = a->GetParent())
        if (a == ancestor)
            return true;
    return false;
}

// A temporary copy holding media of the kinds (a scene copy of a prototype) counts as a copy of
// those kinds as well as a media copy does.
bool IsCopyOfKinds(QORElement *node, std::uint32_t kinds)
{
    if (!node->HasFlags(eflag::Temporary))
        return false;
    if (node->GetTypeCode() & kinds & 0x7fffffffu)
        return true;
    if (node->IsType(ecode::AnyMedia, false))
        return false;
    for (QORElement *n = QORElement::NextInSubtree(node, node); n;
         n = QORElement::NextInSubtree(node, n))
        if (IsMediaKind(n->GetTypeCode()) && (n->GetTypeCode() & kinds & 0x7fffffffu))
            return true;
    return false;
}

} // namespace

bool QORScene::IsFreeSlot(const QORElement *node)
{
    return IsMediaKind(node->GetTypeCode()) && node->GetUseCount() == 0
           && !node->HasFlags(eflag::ReadOnly | eflag::Temporary)
           && !node->IsHidden(ecode::AnyElement) && !node->IsStockMedia();
}

MediaCounts QORScene::CountMediaSlots() const
{
    MediaCounts counts;
    for (QORElement *n = NextInSubtree(this, this); n;) {
        // Templates are only copied; the copies of an earlier fill are about to be replaced.
        if (n->IsType(ecode::CopyTemplate, false) || n->HasFlags(eflag::Temporary)) {
            n = SkipSubtree(this, n);
            continue;
        }
        if (!n->HasFlags(eflag::ReadOnly) && !n->IsStockMedia())
            counts.Add(n->GetTypeCode());
        n = NextInSubtree(this, n);
    }
    return counts;
}

bool QORScene::FillFromDropQueues(QORDropQueues &queues)
{
    if (queues.GetCount() == 0)
        return false;
    const long before = t_itemsTaken;
    const MediaCounts counts = CountMediaSlots();
    if (counts.Sum() > 0) {
        queues.TopUpCounts(counts);
        QORElement *stop = FillForward(queues);
        FillBackward(queues, stop);
    }
    std::vector<QORCopyTemplate *> templates;
    for (QORElement *n = NextInSubtree(this, this); n;) {
        if (n->IsType(ecode::CopyTemplate, false)) {
            templates.push_back(static_cast<QORCopyTemplate *>(n));
            n = SkipSubtree(this, n);
            continue;
        }
        n = NextInSubtree(this, n);
    }
    for (QORCopyTemplate *tmpl : templates) {
        auto *scene = dynamic_cast<QORScene *>(tmpl->GetParent());
        (scene ? scene : this)->ExpandCopyTemplate(queues, tmpl);
    }
    return t_itemsTaken > before;
}

QORElement *QORScene::FillForward(QORDropQueues &queues)
{
    for (QORElement *n = NextInSubtree(this, this); n;) {
        if (n->IsType(ecode::CopyTemplate, false)) {
            auto *tmpl = static_cast<QORCopyTemplate *>(n);
            if (tmpl->GetSeriesType() != QORCopyTemplate::TimeOverride
                || queues.GetKinds() == tmpl->GetKinds()) {
                QORElement *last = n->GetLastDescendant();
                return last ? last : n;
            }
            n = SkipSubtree(this, n);
            continue;
        }
        if (n->HasFlags(eflag::Temporary)) {
            n = SkipSubtree(this, n);
            continue;
        }
        if (IsFreeSlot(n)) {
            if (QORData *item = queues.PopNext(n->GetTypeCode())) {
                n->Drop(item);
                n->AddUse();
                ++t_itemsTaken;
            }
        }
        n = NextInSubtree(this, n);
    }
    return nullptr;
}

void QORScene::FillBackward(QORDropQueues &queues, QORElement *stop)
{
    for (QORElement *n = GetLastDescendant(); n && n != stop; n = PrevInSubtree(this, n)) {
        // Prototypes are only ever copied, never filled.
        if (!IsFreeSlot(n) || InsideCopyTemplate(this, n) || InsideTemporaryCopy(this, n))
            continue;
        if (QORData *item = queues.PopLast(n->GetTypeCode())) {
            n->Drop(item);
            n->AddUse();
            ++t_itemsTaken;
        }
    }
}

void QORScene::ExpandCopyTemplate(QORDropQueues &queues, QORCopyTemplate *tmpl)
{
    if (!tmpl)
        return;
    const std::uint32_t kinds = tmpl->GetKinds() & 0x7fffffffu;
    if (!kinds)
        return;
    QORElement *owner = tmpl->GetParent() ? tmpl->GetParent() : this;

    // The copies of an earlier fill go first.
    for (QORElement *n = NextInSubtree(this, this); n;) {
        if (IsCopyOfKinds(n, kinds)) {
            QORElement *next = SkipSubtree(this, n);
            n->GetParent()->RemoveChild(n);
            n = next;
            continue;
        }
        n = NextInSubtree(this, n);
    }

    tmpl->ResetIteration();
    QORElement *last = nullptr;
    for (int made = 0; (queues.GetKinds() & kinds) && made < kMaxCopiesPerFill; ++made) {
        std::unique_ptr<QORElement> fresh = tmpl->NextCopy();
        if (!fresh)
            break;
        fresh->GetSubgraph();
        QORElement *copy = owner->QORElement::InsertChild(std::move(fresh), tmpl);
        copy->ChainAfterPrevious();
        const long before = t_itemsTaken;
        if (copy->IsType(ecode::Scene, true)) {
            copy->FillFromDropQueues(queues);
        } else if (QORData *item = queues.PopNext(copy->GetTypeCode())) {
            copy->Drop(item);
            copy->AddUse();
            ++t_itemsTaken;
        }
        // A copy that takes nothing would be followed by others taking nothing, for ever.
        if (t_itemsTaken == before) {
            owner->RemoveChild(copy);
            break;
        }
        last = copy;
    }
    if (last)
        for (QORElement *s = last->GetNextSibling(); s; s = s->GetNextSibling())
            s->ChainAfterPrevious();
    FitToLastChild();
    for (QORElement *s = GetNextSibling(); s; s = s->GetNextSibling())
        s->ChainAfterPrevious();
    for (QORElement *a = this; a; a = a->GetParent())
        if (a->HasFlags(eflag::TimeDynamic))
            a->FitToLastChild();
}

bool QORScene::Drop(QORData *data)
{
    if (!data)
        return false;
    bool taken = false;
    if (data->IsType(dcode::SceneData, true))
        QORElement::Drop(data);
    if (data->IsType(0x1000000fu, false)) {
        QORDropQueues queues;
        queues.Push(data);
        return FillFromDropQueues(queues);
    }
    QORDropQueues queues;
    for (const auto &child : data->GetChildren()) {
        auto *item = dynamic_cast<QORData *>(child.get());
        if (!item)
            continue;
        if (const wchar_t *refId = item->GetAttributeValue(tok::refId)) {
            if (QORElement *node = FindByPath(refId)) {
                taken = node->Drop(item) || taken;
                DropElement(node);
            }
            continue;
        }
        queues.Push(item);
    }
    taken = FillFromDropQueues(queues) || taken;
    return taken;
}

bool QORScene::DropElement(QORElement *element)
{
    if (!element || HasFlags(eflag::ReadOnly))
        return false;
    if (element->IsType(ecode::Scene, true)) {
        // A scene of this very tree (this one, an ancestor or a descendant) would be deleted or
        // copied into itself: only scenes from elsewhere replace the content.
        if (element == this || IsAncestor(element, this) || IsAncestor(this, element))
            return false;
        DeleteChildren();
        for (QORElement *child = element->GetFirstChild(); child; child = child->GetNextSibling())
            QORElement::InsertChild(child->Clone(true));
        if (CSubgraph *node = element->GetRenderNode())
            ReplaceSubgraph(node->Clone());
        return QORElement::DropElement(element);
    }
    if (element->IsType(ecode::Directory, true) || element->IsType(ecode::AnyMedia, false)) {
        QORDropQueues queues;
        queues.AddFromElement(element);
        return FillFromDropQueues(queues);
    }
    return false;
}

} // namespace zenolo
