/*
 * Defines the drop-patch data class. Its constructors hand the DropData code or name to QORData,
 * and Clone copies through the copying constructor. The name and type tests also accept the Data
 * base when acceptBases is set. Register adds a factory for default-built instances.
 */
#include "model/QORDropData.h"

#include "platform/base/Text.h"

namespace zenolo {

QORDropData::QORDropData() : QORData(dcode::DropData, L"DropData") {}

QORDropData::QORDropData(const XmlElement &element) : QORData(dcode::DropData, element) {}

QORDropData::QORDropData(const QORDropData &source, bool deep) : QORData(source, deep) {}

std::unique_ptr<XmlElement> QORDropData::Clone(bool deep) const
{
    return std::make_unique<QORDropData>(*this, deep);
}

bool QORDropData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    return EqualsNoCase(name, L"DropData") || (acceptBases && EqualsNoCase(name, L"Data"));
}

bool QORDropData::IsType(std::uint32_t code, bool acceptBases) const
{
    return MaskTest(code, dcode::DropData) || (acceptBases && code == dcode::Data);
}

void QORDropData::Register()
{
    RegisterClass(dcode::DropData, L"DropData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORDropData>();
    });
}

} // namespace zenolo
