/*
 * Keeps the media of one drop in four per-kind slots. AddFromElement and Push append each item to
 * both the pool and the pending list. PopNext and PopLast take items from the two ends of pending
 * and record them in usedFront and usedBack. ResetKind rebuilds pending from the pool. TopUp
 * repeats pool items into pending and uses usedBack to choose which ones. IndexOf maps a kind's
 * element code and its data code to the same slot, so callers may pass either.
 */
#include "model/QORDropQueues.h"

#include "model/QORData.h"
#include "model/QORElement.h"

#include <algorithm>

namespace zenolo {

// Only the four element codes are counted; data codes such as dcode::AudioData fall to the default
// case, unlike in IndexOf.
void MediaCounts::Add(std::uint32_t typeCode)
{
    switch (typeCode) {
    case ecode::Audio:
        ++audio;
        break;
    case ecode::Image:
        ++image;
        break;
    case ecode::Text:
        ++text;
        break;
    case ecode::Video:
        ++video;
        break;
    default:
        break;
    }
}

// Both codes of a kind give the same slot; for example, ecode::Image and dcode::ImageData both
// return 1.
int QORDropQueues::IndexOf(std::uint32_t kind)
{
    switch (kind) {
    case ecode::Audio:
    case dcode::AudioData:
        return 0;
    case ecode::Image:
    case dcode::ImageData:
        return 1;
    case ecode::Text:
    case dcode::TextData:
        return 2;
    case ecode::Video:
    case dcode::VideoData:
        return 3;
    default:
        return -1;
    }
}

void QORDropQueues::AddFromElement(QORElement *element)
{
    if (!element)
        return;
    // Expanding first gives folders that are not loaded yet children to walk; starting from
    // NextInSubtree(element, element) skips the element itself.
    element->Expand(true);
    for (QORElement *n = QORElement::NextInSubtree(element, element); n;
         n = QORElement::NextInSubtree(element, n)) {
        const int index = IndexOf(n->GetTypeCode());
        if (index < 0)
            continue;
        // The pool copy is what ResetKind and TopUp draw from later; the pending copy is what the
        // pops consume.
        m_kinds[index].pool.push_back(&n->GetBag());
        m_kinds[index].pending.push_back(&n->GetBag());
    }
}

void QORDropQueues::Push(QORData *item, std::uint32_t kind)
{
    if (!item)
        return;
    // Kind 0 takes the item's own code. A non-media kind falls through to the child loop, so the
    // item itself is never queued.
    const std::uint32_t code = kind ? kind : TypeCodeOf(item);
    const int index = IndexOf(code);
    if (index >= 0) {
        m_kinds[index].pool.push_back(item);
        m_kinds[index].pending.push_back(item);
        return;
    }
    // Each data child is classified by its own code (kind 0); children that are not QORData are
    // skipped.
    for (const auto &child : item->GetChildren())
        if (auto *data = dynamic_cast<QORData *>(child.get()))
            Push(data, 0);
}

QORData *QORDropQueues::PopNext(std::uint32_t kind)
{
    const int index = IndexOf(kind);
    // An unknown kind or an empty pending list gives null.
    if (index < 0 || m_kinds[index].pending.empty())
        return nullptr;
    Kind &k = m_kinds[index];
    QORData *item = k.pending.front();
    k.pending.pop_front();
    k.usedFront.push_back(item);
    return item;
}

QORData *QORDropQueues::PopLast(std::uint32_t kind)
{
    const int index = IndexOf(kind);
    if (index < 0 || m_kinds[index].pending.empty())
        return nullptr;
    Kind &k = m_kinds[index];
    QORData *item = k.pending.back();
    k.pending.pop_back();
    // Pushing to the front keeps usedBack in pool order. For example, pending [a,b,c], then
    // PopLast gives c and usedBack [c], then PopLast again gives b and usedBack [b,c].
    k.usedBack.push_front(item);
    return item;
}

int QORDropQueues::GetCount() const
{
    int count = 0;
    for (const Kind &k : m_kinds)
        count += int(k.pending.size());
    return count;
}

int QORDropQueues::GetPendingCount(std::uint32_t kind) const
{
    const int index = IndexOf(kind);
    return index < 0 ? 0 : int(m_kinds[index].pending.size());
}

std::uint32_t QORDropQueues::GetKinds() const
{
    static constexpr std::uint32_t codes[] = {ecode::Audio, ecode::Image, ecode::Text,
                                              ecode::Video};
    std::uint32_t kinds = 0;
    // The codes array is in the same slot order as IndexOf.
    for (int i = 0; i < 4; ++i)
        if (!m_kinds[i].pending.empty())
            kinds |= codes[i];
    return kinds;
}

void QORDropQueues::ResetKind(std::uint32_t kind)
{
    const int index = IndexOf(kind);
    if (index < 0)
        return;
    Kind &k = m_kinds[index];
    // Pending becomes the whole pool again, in pool order, and both used lists are emptied; an
    // unknown kind changes nothing.
    k.pending.assign(k.pool.begin(), k.pool.end());
    k.usedFront.clear();
    k.usedBack.clear();
}

void QORDropQueues::ResetAll()
{
    for (std::uint32_t kind : {ecode::Audio, ecode::Image, ecode::Text, ecode::Video})
        ResetKind(kind);
}

void QORDropQueues::TopUp(std::uint32_t kind, int target)
{
    const int index = IndexOf(kind);
    if (index < 0)
        return;
    Kind &k = m_kinds[index];
    // If pending already holds target items, need is zero or less and nothing is added.
    int need = target - int(k.pending.size());
    // Each pass takes at most need items, so a short pool takes several passes. For example, pool
    // [a,b], target 5, nothing pending or used: skip -3 takes a,b, then skip -1 takes a,b, then
    // skip 1 takes b, giving [a,b,a,b,b].
    while (need > 0 && !k.pool.empty()) {
        const int pool = int(k.pool.size());
        const int used = int(k.usedBack.size());
        bool atFront = false;
        int skip = pool - need;
        // Items already handed out from the back are repeated from their place in the pool,
        // so the slots at the end keep the last items. Only when some were.
        if (used > 0) {
            // When enough items were handed out from the back, the repeat starts at the first of
            // them, which is at index pool - used.
            if (used >= need) {
                skip = pool - used;
            } else {
                atFront = true;
                // With pool 5, used 1, pending 2 and target 4, need is 2, so skip = 5-1-2-2 = 0
                // and the first two pool items go in front of pending.
                skip = pool - used - need - int(k.pending.size());
            }
        }
        std::vector<QORData *> taken;
        int passed = 0;
        for (QORData *item : k.pool) {
            if (passed < skip) {
                ++passed;
                continue;
            }
            taken.push_back(item);
            if (--need == 0)
                break;
        }
        if (taken.empty())
            break;
        if (atFront)
            k.pending.insert(k.pending.begin(), taken.begin(), taken.end());
        else
            k.pending.insert(k.pending.end(), taken.begin(), taken.end());
    }
}

void QORDropQueues::TopUpCounts(const MediaCounts &counts)
{
    // The text count is not passed to TopUp.
    TopUp(ecode::Audio, counts.audio);
    TopUp(ecode::Image, counts.image);
    TopUp(ecode::Video, counts.video);
}

void QORDropQueues::Clear()
{
    for (Kind &k : m_kinds) {
        // Pending and used entries point at pool items, so resetting the Kind afterwards drops
        // them without a second delete.
        for (QORData *item : k.pool)
            delete item;
        k = Kind{};
    }
}

std::vector<QORData *> QORDropQueues::Pending(std::uint32_t kind) const
{
    const int index = IndexOf(kind);
    if (index < 0)
        return {};
    return {m_kinds[index].pending.begin(), m_kinds[index].pending.end()};
}

} // namespace zenolo
