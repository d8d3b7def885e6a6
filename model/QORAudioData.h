#pragma once
// QORAudioData: a song or sound of a request: `refSku` names the song, `refId` its slot.
// Base: "Data". Attributes: the base rule (every attribute stored by its token id).

#include "model/QORData.h"

namespace zenolo {

class QORAudioData : public QORData
{
public:
    QORAudioData();
    explicit QORAudioData(const XmlElement &element);
    QORAudioData(const QORAudioData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::AudioData; }
    const wchar_t *GetElementName() const override { return L"AudioData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override;
    bool IsType(std::uint32_t code, bool acceptBases) const override;

    static void Register();
};

} // namespace zenolo
