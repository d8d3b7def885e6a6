#pragma once
// QORCopyTemplate: a folder of prototypes from which the media fill generates timed copies, one
// per item left over, in sequence, at random or each starting where the previous clip ends. The
// prototypes themselves are never presented.
//
// Attributes: `seriesType` ("sequential", "random", "time-override"), `startTime`, `endTime`,
// `itemDuration`, `itemOverlap` (seconds), `maxOccurs` (the most copies, 0 = no limit); the rest
// as for every element.

#include "model/QORDirectory.h"
#include "model/QORDropQueues.h"

#include <functional>

namespace zenolo {

class QORCopyTemplate : public QORElementClass<QORCopyTemplate, QORDirectory>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::CopyTemplate;
    static constexpr const wchar_t *kElementName = L"CopyTemplate";
    enum SeriesType { Sequential = 0, Random = 1, TimeOverride = 2 };
    // A random index from 0 to count - 1.
    using RandomSource = std::function<int(int count)>;

    explicit QORCopyTemplate(std::wstring_view path = {});
    QORCopyTemplate(const QORCopyTemplate &source, bool deep);
    static bool Probe(std::wstring_view) { return false; }

    bool ReadAttribute(const XmlAttribute &attribute) override;
    // Prototypes keep the order they are written in.
    QORElement *InsertChild(std::unique_ptr<QORElement> child,
                            QORElement *before = nullptr) override
    {
        return QORElement::InsertChild(std::move(child), before);
    }
    bool Drop(QORData *data) override;
    bool DropElement(QORElement *element) override;
    bool BeginPresentation(CRenderEngine *) override { return false; }
    bool EndPresentation(CRenderEngine *) override { return false; }
    const Image *GetThumbnail() override { return nullptr; }
    const Image *LoadClassIcon() override { return ClassIcon(L"COPYTEMPLATE_PALETTE"); }

    void ResetIteration();
    void Advance();
    // The next generated copy (temporary, with its render node made and timed), or null.
    std::unique_ptr<QORElement> NextCopy();
    // The media kinds the template can take (0x8000000f bits of its free descendants).
    std::uint32_t GetKinds() const;
    MediaCounts CountKinds() const;

    int GetSeriesType() const { return m_seriesType; }
    int GetStartTime() const { return m_startTime; }
    int GetEndTime() const { return m_endTime; }
    int GetMaxCopies() const { return m_maxCopies; }
    int GetItemDuration() const { return m_itemDuration; }
    int GetItemOverlap() const { return m_itemOverlap; }
    int GetCopiesMade() const { return m_copiesMade; }
    QORElement *GetCurrentPrototype() const { return m_current; }
    // Random picks come from here (tests pass a fixed series); null restores the default.
    void SetRandomSource(RandomSource source) { m_random = std::move(source); }

private:
    int m_seriesType = Sequential;
    int m_startTime = 0;
    int m_endTime = 0;
    int m_maxCopies = 0;
    int m_itemDuration = 0;
    int m_itemOverlap = 0;
    int m_copiesMade = 0;
    QORElement *m_current = nullptr;
    QORElement *m_lastCopy = nullptr;
    RandomSource m_random;
};

} // namespace zenolo
