#pragma once
// QORMetaData: the metadata bag of a style element.
// Base: "Data". Attributes: the base rule (every attribute stored by its token id).

#include "model/QORData.h"

namespace zenolo {

class QORMetaData : public QORData
{
public:
    QORMetaData();
    explicit QORMetaData(const XmlElement &element);
    QORMetaData(const QORMetaData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::MetaData; }
    const wchar_t *GetElementName() const override { return L"MetaData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override;
    bool IsType(std::uint32_t code, bool acceptBases) const override;

    static void Register();
};

} // namespace zenolo
