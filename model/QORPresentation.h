#pragma once
// QORPresentation: a storyboard that the user's media are dropped into and that a preview
// renders. It is opened from a style's document (its content read later by Expand), and it
// keeps no use counts between drops.
//
// Attributes: the storyboard's.

#include "model/QORStoryboard.h"

namespace zenolo {

class QORPresentation : public QORElementClass<QORPresentation, QORStoryboard>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Presentation;
    static constexpr const wchar_t *kElementName = L"Presentation";

    explicit QORPresentation(std::wstring_view path = {}) : QORElementClass(path) {}
    QORPresentation(const QORPresentation &source, bool deep) : QORElementClass(source, deep) {}
    static bool Probe(std::wstring_view path);

    // Without a name: the output path and a folder by render format ("Output\\Poster", ...).
    std::wstring GetOutputPath(bool withName, bool withExtension) const override;
    int ExportToBuildRequest(XmlDocument *request, XmlElement *element) override;
    bool Drop(QORData *data) override;
    bool DropElement(QORElement *element) override;
    bool FillFromDropQueues(QORDropQueues &queues) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"PRESENTATION_PALETTE"); }
};

} // namespace zenolo
