#pragma once
// QORAudioElement: a slot holding one sound (the music of a movie, a narration). Its render node
// ("AudioSubgraph") measures the file; a time-dynamic slot takes its length, and generated copies
// of a song play one after the other. Only audio data is taken.
//
// Attributes: `glyph` (a picture), `title`, `duration`, `albumTitle`, `artist`, `genre`,
// `style`, `writer`, `composer`, `publisher`, `organization`, `contact`, `credits`, `sample`
// (stored), `refSku` (a song of the audio catalogue), then the element's.

#include "model/QORElementClass.h"

namespace zenolo {

class QORAudioElement : public QORElementClass<QORAudioElement, QORElement>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Audio;
    static constexpr const wchar_t *kElementName = L"Audio";

    explicit QORAudioElement(std::wstring_view path = {});
    QORAudioElement(const QORAudioElement &source, bool deep);
    ~QORAudioElement() override;
    // A path ending in wav, mpa, mp2, mp3, au, aif, aiff, snd, mid, midi, rmi, m3u or wma.
    static bool Probe(std::wstring_view path);

    bool DropElement(QORElement *element) override;
    bool Drop(QORData *data) override;
    std::wstring GetOutputPath(bool withName, bool withExtension) const override;
    std::wstring GetLabel() const override;
    std::wstring GetSourcePath(bool withName, bool withExtension) const override;
    // The node's measuring result: 0 when the length was measured.
    int Load() override;
    bool ReadAttribute(const XmlAttribute &attribute) override;
    int ReadChildElement(XmlDocument *document, const XmlElement &element) override;
    int ExportToBuildRequest(XmlDocument *request, XmlElement *element) override;
    const Image *GetGlyph() override;
    const Image *LoadClassIcon() override { return ClassIcon(L"AUDIO_PALETTE"); }
    const Image *GetThumbnail() override;
    bool BeginPresentation(CRenderEngine *engine) override;
    CSubgraph *GetSubgraph() override { return EnsureSubgraph(L"AudioSubgraph"); }

private:
    std::unique_ptr<Image> m_glyph;
};

} // namespace zenolo
