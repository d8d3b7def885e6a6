/*
 * The metadata bag of a style element. It is created through the registered factory or from an XML
 * element, and cloned deeply or shallowly through the copy constructor. Its tests match its own
 * code and name, and also the generic "Data" when bases are accepted.
 */
#include "model/QORMetaData.h"

#include "platform/base/Text.h"

namespace zenolo {

QORMetaData::QORMetaData() : QORData(dcode::MetaData, L"MetaData") {}

QORMetaData::QORMetaData(const XmlElement &element) : QORData(dcode::MetaData, element) {}

QORMetaData::QORMetaData(const QORMetaData &source, bool deep) : QORData(source, deep) {}

std::unique_ptr<XmlElement> QORMetaData::Clone(bool deep) const
{
    return std::make_unique<QORMetaData>(*this, deep);
}

bool QORMetaData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    // Case-insensitive: "metadata" matches. "Data" matches only with acceptBases.
    return EqualsNoCase(name, L"MetaData") || (acceptBases && EqualsNoCase(name, L"Data"));
}

bool QORMetaData::IsType(std::uint32_t code, bool acceptBases) const
{
    // The own code uses MaskTest; the base must equal dcode::Data exactly.
    return MaskTest(code, dcode::MetaData) || (acceptBases && code == dcode::Data);
}

void QORMetaData::Register()
{
    RegisterClass(dcode::MetaData, L"MetaData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORMetaData>();
    });
}

} // namespace zenolo
