#pragma once
// QORDropQueues: the user's media of one drop, held by media kind while the media fill spreads
// them over a scene's slots. For each kind (audio, image, text, video) four ordered lists of
// items: the pool (everything queued), pending (still to hand out), used from the front (taken by
// PopNext, in order) and used from the back (taken by PopLast, latest first).
//
// Items are data elements (a media element's attribute bag or a data child of a request). The
// queues do not own them, except through Clear, which deletes the pool's items.

#include <cstdint>
#include <deque>
#include <vector>

namespace zenolo {

class QORData;
class QORElement;
class XmlElement;

struct MediaCounts
{
    int audio = 0;
    int image = 0;
    int text = 0;
    int video = 0;
    int Sum() const { return audio + image + text + video; }
    // Counts one slot of that element type code; other types count nowhere.
    void Add(std::uint32_t typeCode);
};

class QORDropQueues
{
public:
    QORDropQueues() = default;
    QORDropQueues(const QORDropQueues &) = delete;
    QORDropQueues &operator=(const QORDropQueues &) = delete;

    // Expands the element (folders are scanned) and queues the bag of every media element of
    // its subtree in pre-order, the element itself not included.
    void AddFromElement(QORElement *element);
    // kind 0: the item's own type code. A media kind (element or data code) queues the item;
    // any other kind queues the item's data children (recursively) instead of the item.
    void Push(QORData *item, std::uint32_t kind = 0);
    QORData *PopNext(std::uint32_t kind);
    QORData *PopLast(std::uint32_t kind);
    // Pending items of all kinds.
    int GetCount() const;
    // The element codes of the kinds with pending items (0 when none).
    std::uint32_t GetKinds() const;
    int GetPendingCount(std::uint32_t kind) const;
    void ResetKind(std::uint32_t kind);
    void ResetAll();
    // Repeats pool items into the pending list until it holds target items (see the design's
    // algorithm: with nothing taken, the last pool items are appended again in pool order).
    void TopUp(std::uint32_t kind, int target);
    // Audio, image and video; the text count is accepted and ignored.
    void TopUpCounts(const MediaCounts &counts);
    // Deletes every pool item and empties all lists.
    void Clear();

    // The pending items of a kind, in order (for tests and callers that inspect a fill).
    std::vector<QORData *> Pending(std::uint32_t kind) const;

private:
    struct Kind
    {
        std::vector<QORData *> pool;
        std::deque<QORData *> pending;
        std::vector<QORData *> usedFront;
        std::deque<QORData *> usedBack;
    };
    // 0 audio, 1 image, 2 text, 3 video; -1 for any other kind.
    static int IndexOf(std::uint32_t kind);
    Kind m_kinds[4];
};

} // namespace zenolo
