/*
 * Defines the change-patch data element: each constructor tags the QORData base with the
 * ChangeData code, and Register adds a factory so that QORData::Create builds this class for
 * elements named ChangeData, case-insensitively.
 */
#include "model/QORChangeData.h"

#include "platform/base/Text.h"

namespace zenolo {

QORChangeData::QORChangeData() : QORData(dcode::ChangeData, L"ChangeData") {}

QORChangeData::QORChangeData(const XmlElement &element) : QORData(dcode::ChangeData, element) {}

QORChangeData::QORChangeData(const QORChangeData &source, bool deep) : QORData(source, deep) {}

std::unique_ptr<XmlElement> QORChangeData::Clone(bool deep) const
{
    return std::make_unique<QORChangeData>(*this, deep);
}

bool QORChangeData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    return EqualsNoCase(name, L"ChangeData") || (acceptBases && EqualsNoCase(name, L"Data"));
}

bool QORChangeData::IsType(std::uint32_t code, bool acceptBases) const
{
    // A mask test: 0x10000200 passes, and so does any code that also carries other bits; plain
    // Data (0x10000000) lacks bit 0x200 and passes only when bases are accepted.
    return MaskTest(code, dcode::ChangeData) || (acceptBases && code == dcode::Data);
}

void QORChangeData::Register()
{
    RegisterClass(dcode::ChangeData, L"ChangeData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORChangeData>();
    });
}

} // namespace zenolo
