#pragma once
// QORChangeData: a change patch applied to a style element.
// Base: "Data". Attributes: the base rule (every attribute stored by its token id).

#include "model/QORData.h"

namespace zenolo {

class QORChangeData : public QORData
{
public:
    QORChangeData();
    explicit QORChangeData(const XmlElement &element);
    QORChangeData(const QORChangeData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::ChangeData; }
    const wchar_t *GetElementName() const override { return L"ChangeData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override;
    bool IsType(std::uint32_t code, bool acceptBases) const override;

    static void Register();
};

} // namespace zenolo
