#pragma once
// QORImageElement: a slot holding one picture. Loading reads the picture's size (and makes its
// thumbnail); its render node is an "ImageSubgraph". Only image data is taken.
//
// Attributes: the element's.

#include "model/QORElementClass.h"

namespace zenolo {

class QORImageElement : public QORElementClass<QORImageElement, QORElement>
{
public:
    static constexpr std::uint32_t kTypeCode = ecode::Image;
    static constexpr const wchar_t *kElementName = L"Image";

    explicit QORImageElement(std::wstring_view path = {}) : QORElementClass(path) {}
    QORImageElement(const QORImageElement &source, bool deep);
    // A path ending in bmp, gif, jpg, jpeg, png, tif or tiff.
    static bool Probe(std::wstring_view path);

    bool DropElement(QORElement *element) override;
    bool Drop(QORData *data) override;
    std::wstring GetOutputPath(bool withName, bool withExtension) const override;
    std::wstring GetSourcePath(bool withName, bool withExtension) const override;
    std::wstring GetThumbnailPath() const override;
    // 1 when the picture was read, 0 otherwise.
    int Load() override;
    int ExportToBuildRequest(XmlDocument *request, XmlElement *element) override;
    const Image *LoadClassIcon() override { return ClassIcon(L"IMAGE_PALETTE"); }
    bool BeginPresentation(CRenderEngine *engine) override;
    CSubgraph *GetSubgraph() override { return EnsureSubgraph(L"ImageSubgraph"); }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

private:
    int m_width = 0;
    int m_height = 0;
};

} // namespace zenolo
