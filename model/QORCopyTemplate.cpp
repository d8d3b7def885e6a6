/*
 * Turns a template's child prototypes into timed copies for the media fill. ReadAttribute stores
 * the series type, times and copy limit, and ResetIteration clears the cursor. Each NextCopy then
 * clones the current prototype, marks it temporary, times its render node and moves the cursor,
 * either in order with wrap-around or at random. In a time-override series each copy starts where
 * the previous one's natural length ends, so NextCopy keeps a non-owning pointer to the copy it
 * last returned, which must outlive the next call. Drops go to the parent; a change patch is first
 * queued under the template's dominant media kind.
 */
#include "model/QORCopyTemplate.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/Format.h"
#include "render/CSubgraph.h"

#include <mutex>
#include <random>

namespace zenolo {

namespace {

// Templates without their own source share this generator, and the lock stops concurrent callers
// from using it at the same time. count must be at least 1; Advance calls this only when the
// template has a child.
int DefaultRandom(int count)
{
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::scoped_lock lock(mutex);
    return std::uniform_int_distribution<int>(0, count - 1)(generator);
}

// The render node has no setter for its overlap; it takes one as a "Render" attribute would.
void SetOverlap(CSubgraph *node, int ms)
{
    // Milliseconds become seconds with three decimals: 1500 gives "1.500".
    XmlAttribute overlap(int(tok::overlapTime), Format(L"%.3f", ms / 1000.0));
    node->SetAttribute(&overlap);
}

} // namespace

QORCopyTemplate::QORCopyTemplate(std::wstring_view path) : QORElementClass(path) {}

QORCopyTemplate::QORCopyTemplate(const QORCopyTemplate &source, bool deep)
    : QORElementClass(source, deep, false)
    , m_seriesType(source.m_seriesType)
    , m_startTime(source.m_startTime)
    , m_endTime(source.m_endTime)
    , m_maxCopies(source.m_maxCopies)
    , m_itemDuration(source.m_itemDuration)
    , m_itemOverlap(source.m_itemOverlap)
    , m_random(source.m_random)
{
    // Children are cloned here, in source order, through QORElement::InsertChild. The cursor, the
    // last copy and the count are left at their defaults, so a copy starts a fresh series.
    if (deep)
        for (QORElement *child = source.GetFirstChild(); child; child = child->GetNextSibling())
            QORElement::InsertChild(child->Clone(true));
}

bool QORCopyTemplate::ReadAttribute(const XmlAttribute &attribute)
{
    switch (unsigned(attribute.GetTokenId())) {
    case tok::seriesType:
        m_seriesType = attribute.GetFormatValue(SequenceTokens);
        return true;
    case tok::startTime:
        m_startTime = attribute.GetTimeValue();
        return true;
    case tok::endTime:
        m_endTime = attribute.GetTimeValue();
        return true;
    case tok::itemDuration:
        m_itemDuration = attribute.GetTimeValue();
        return true;
    case tok::itemOverlap:
        m_itemOverlap = attribute.GetTimeValue();
        return true;
    case tok::maxOccurs:
        m_maxCopies = int(attribute.GetLongValue());
        return true;
    default:
        // Any other token goes to QORDirectory's rule.
        return QORDirectory::ReadAttribute(attribute);
    }
}

void QORCopyTemplate::ResetIteration()
{
    // Call this before a new series: the next NextCopy starts from the first prototype (or a
    // random one), the limit counts from zero, and the first copy gets startTime again.
    m_current = nullptr;
    m_lastCopy = nullptr;
    m_copiesMade = 0;
}

void QORCopyTemplate::Advance()
{
    if (!GetFirstChild()) {
        m_current = nullptr;
        return;
    }
    // With three prototypes and a pick of 2, the third prototype is chosen. The walk also stops at
    // the last sibling, so an out-of-range pick from a custom source lands there.
    if (m_seriesType == Random) {
        int count = 0;
        for (QORElement *c = GetFirstChild(); c; c = c->GetNextSibling())
            ++count;
        int index = m_random ? m_random(count) : DefaultRandom(count);
        QORElement *pick = GetFirstChild();
        for (; index > 0 && pick->GetNextSibling(); --index)
            pick = pick->GetNextSibling();
        m_current = pick;
        return;
    }
    // Sequential and time-override series step to the next sibling, and wrap to the first one
    // after the last or when there is no cursor.
    m_current = m_current && m_current->GetNextSibling() ? m_current->GetNextSibling()
                                                         : GetFirstChild();
}

std::unique_ptr<QORElement> QORCopyTemplate::NextCopy()
{
    // A limit of 0 or less means there is no limit. With maxOccurs 3, the fourth call returns
    // null.
    if (m_maxCopies > 0 && m_copiesMade >= m_maxCopies)
        return nullptr;
    if (!m_current)
        Advance();
    ++m_copiesMade;
    if (!m_current)
        return nullptr;
    std::unique_ptr<QORElement> copy = m_current->Clone(true);
    copy->SetFlags(eflag::Temporary);
    if (CSubgraph *node = copy->GetSubgraph()) {
        // Only the first copy of a series moves to startTime; later copies keep their own start
        // unless time-override chains them.
        if (m_copiesMade == 1 && m_startTime != 0)
            node->SetStart(m_startTime);
        // The end is fixed relative to the raw start: a start of 2000 with a duration of 5000 ends
        // at 7000.
        if (m_itemDuration != 0)
            node->SetEnd(node->GetStart(TIME_RAW, TIME_RAW) + m_itemDuration);
        if (m_itemOverlap != 0)
            SetOverlap(node, m_itemOverlap);
        // The previous copy stops looping and is trimmed to its source length. This copy then
        // starts at that end minus the previous copy's overlap: an end of 9000 with an overlap of
        // 500 gives a start of 8500.
        if (m_seriesType == TimeOverride && m_lastCopy) {
            if (CSubgraph *last = m_lastCopy->GetSubgraph()) {
                last->SetSettings(last->GetSettings() & ~SETTING_LOOP);
                // The natural length is that of the clip or sound; a node that knows none keeps
                // its window.
                if (last->GetSourceDuration() > 0)
                    last->SetEnd(last->GetStart(TIME_RAW, TIME_RAW) + last->GetSourceDuration());
                node->SetStart(last->GetEnd(TIME_RELATIVE, TIME_RELATIVE) - last->GetOverlap());
            }
        }
    }
    if (m_seriesType == TimeOverride)
        m_lastCopy = copy.get();
    // The cursor moves after cloning, so m_current always names the prototype for the next call.
    Advance();
    return copy;
}

std::uint32_t QORCopyTemplate::GetKinds() const
{
    std::uint32_t kinds = 0;
    for (QORElement *n = NextInSubtree(this, this); n; n = NextInSubtree(this, n)) {
        // Read-only and stock-media descendants don't count. The final mask keeps only the
        // AnyMedia bits of the OR taken over the rest.
        if (n->HasFlags(eflag::ReadOnly) || n->IsStockMedia())
            continue;
        kinds |= n->GetTypeCode();
    }
    return kinds & ecode::AnyMedia;
}

MediaCounts QORCopyTemplate::CountKinds() const
{
    MediaCounts counts;
    // Unlike GetKinds, this counts read-only and stock descendants too.
    for (QORElement *n = NextInSubtree(this, this); n; n = NextInSubtree(this, n))
        counts.Add(n->GetTypeCode());
    return counts;
}

bool QORCopyTemplate::Drop(QORData *data)
{
    QORElement *parent = GetParent();
    if (!parent || !data)
        return false;
    // Anything other than a change patch is the parent's to handle. A change patch is queued with
    // the kind to fill: audio when any descendant is audio, else video when any is video, else
    // image.
    if (!data->IsType(dcode::ChangeData, false) && TypeCodeOf(data) != dcode::ChangeData)
        return parent->Drop(data);
    const MediaCounts counts = CountKinds();
    const std::uint32_t kind = counts.audio > 0   ? ecode::Audio
                               : counts.video > 0 ? ecode::Video
                                                  : ecode::Image;
    QORDropQueues queues;
    queues.Push(data, kind);
    return parent->FillFromDropQueues(queues);
}

bool QORCopyTemplate::DropElement(QORElement *element)
{
    QORElement *parent = GetParent();
    // With no parent, the drop fails.
    return parent ? parent->DropElement(element) : false;
}

} // namespace zenolo
