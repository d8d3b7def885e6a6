#pragma once
// QORVideoElement: a slot holding one video clip. Its render node ("VideoSubgraph") probes the
// clip; a time-dynamic slot takes the clip's length. Only video data is taken.
//
// Attributes: the element's.

#include "model/QORElementClass.h"

namespace zenolo {

class QORVideoElement : public QORElementClass<QORVideoElement, QORElement>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Video;
    static constexpr const wchar_t *kElementName = L"Video";

    explicit QORVideoElement(std::wstring_view path = {}) : QORElementClass(path) {}
    QORVideoElement(const QORVideoElement &source, bool deep);
    // A path ending in avi, qt, mpg, mpeg, m1v, m2v, mp4 or wmv.
    static bool Probe(std::wstring_view path);

    bool DropElement(QORElement *element) override;
    bool Drop(QORData *data) override;
    std::wstring GetOutputPath(bool withName, bool withExtension) const override;
    std::wstring GetSourcePath(bool withName, bool withExtension) const override;
    // The clip probe; 1 when the node probed the clip, 0 otherwise.
    int Load() override;
    int ReadChildElement(XmlDocument *document, const XmlElement &element) override;
    int ExportToBuildRequest(XmlDocument *request, XmlElement *element) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"VIDEO_PALETTE"); }
    const Image *GetThumbnail() override;
    bool BeginPresentation(CRenderEngine *engine) override;
    CSubgraph *GetSubgraph() override { return EnsureSubgraph(L"VideoSubgraph"); }
};

} // namespace zenolo
