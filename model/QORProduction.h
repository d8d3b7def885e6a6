#pragma once
// QORProduction: a layout that stands for a disc: it holds presentations and navigators, a burn
// format and a number of copies, and hands every dropped set of media to each of its
// presentations in turn, each starting from the full set.
//
// Attributes: `burnFormat` (a word of BurnFormatTokens), `reportSrc` (stored), `copies` (a
// number, also stored), then the layout's.

#include "model/QORLayout.h"

namespace zenolo {

class QORNavigator;

class QORProduction : public QORElementClass<QORProduction, QORLayout>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Production;
    static constexpr const wchar_t *kElementName = L"Production";
    static constexpr std::uint32_t kDefaultBurnFormat = 0x400400; // "VIDEOTS-NTSC"

    explicit QORProduction(std::wstring_view path = {}) : QORElementClass(path) {}
    QORProduction(const QORProduction &source, bool deep);
    static bool Probe(std::wstring_view path);

    bool ReadAttribute(const XmlAttribute &attribute) override;
    std::wstring GetOutputFolder() const override;
    int ExportToBuildRequest(XmlDocument *request, XmlElement *element) override;
    bool Drop(QORData *data) override;
    bool DropElement(QORElement *element) override;
    bool FillFromDropQueues(QORDropQueues &queues) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"PRODUCTION_PALETTE"); }

    std::uint32_t GetBurnFormat() const { return m_burnFormat ? m_burnFormat : kDefaultBurnFormat; }
    std::wstring GetBurnFormatName() const;
    int GetCopies() const { return m_copies; }

    // The presentations in pre-order (a navigator stands for its target).
    QORElement *GetFirstPresentation();
    QORElement *GetNextPresentation(QORElement *current);
    QORNavigator *GetFirstNavigator();
    QORNavigator *GetNextNavigator(QORNavigator *current);

private:
    // The presentation a node stands for in the walk, or null.
    static QORElement *PresentationOf(QORElement *node);

    std::uint32_t m_burnFormat = 0;
    int m_copies = 1;
};

} // namespace zenolo
