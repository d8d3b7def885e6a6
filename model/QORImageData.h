#pragma once
// QORImageData: a photo of a request: `src`, `refId`, "highRes"; may hold a "RotateEffect".
// Base: "Data". Attributes: the base rule (every attribute stored by its token id).

#include "model/QORData.h"

namespace zenolo {

class QORImageData : public QORData
{
public:
    QORImageData();
    explicit QORImageData(const XmlElement &element);
    QORImageData(const QORImageData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::ImageData; }
    const wchar_t *GetElementName() const override { return L"ImageData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override;
    bool IsType(std::uint32_t code, bool acceptBases) const override;

    static void Register();
};

} // namespace zenolo
