#pragma once
// QORDropData: a drop patch: the attributes a drop applies to a style element.
// Base: "Data". Attributes: the base rule (every attribute stored by its token id).

#include "model/QORData.h"

namespace zenolo {

class QORDropData : public QORData
{
public:
    QORDropData();
    explicit QORDropData(const XmlElement &element);
    QORDropData(const QORDropData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::DropData; }
    const wchar_t *GetElementName() const override { return L"DropData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override;
    bool IsType(std::uint32_t code, bool acceptBases) const override;

    static void Register();
};

} // namespace zenolo
