#pragma once
// QORTextData: a text of a request: `caption` and `refId`.
// Base: "Data". Attributes: the base rule (every attribute stored by its token id).

#include "model/QORData.h"

namespace zenolo {

class QORTextData : public QORData
{
public:
    QORTextData();
    explicit QORTextData(const XmlElement &element);
    QORTextData(const QORTextData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::TextData; }
    const wchar_t *GetElementName() const override { return L"TextData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override;
    bool IsType(std::uint32_t code, bool acceptBases) const override;

    static void Register();
};

} // namespace zenolo
