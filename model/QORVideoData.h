#pragma once
// QORVideoData: a clip of a request: `src` and `refId`.
// Base: "Data". Attributes: the base rule (every attribute stored by its token id).

#include "model/QORData.h"

namespace zenolo {

class QORVideoData : public QORData
{
public:
    QORVideoData();
    explicit QORVideoData(const XmlElement &element);
    QORVideoData(const QORVideoData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::VideoData; }
    const wchar_t *GetElementName() const override { return L"VideoData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override;
    bool IsType(std::uint32_t code, bool acceptBases) const override;

    static void Register();
};

} // namespace zenolo
