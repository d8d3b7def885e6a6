/*
 * A text data item registered under the TextData code, with constructors for a blank item, one
 * read from an XML element and the shallow or deep copy that Clone uses. It matches its own name
 * and code, and with bases also "Data".
 */
#include "model/QORTextData.h"

#include "platform/base/Text.h"

namespace zenolo {

QORTextData::QORTextData() : QORData(dcode::TextData, L"TextData") {}

QORTextData::QORTextData(const XmlElement &element) : QORData(dcode::TextData, element) {}

QORTextData::QORTextData(const QORTextData &source, bool deep) : QORData(source, deep) {}

std::unique_ptr<XmlElement> QORTextData::Clone(bool deep) const
{
    return std::make_unique<QORTextData>(*this, deep);
}

bool QORTextData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    return EqualsNoCase(name, L"TextData") || (acceptBases && EqualsNoCase(name, L"Data"));
}

bool QORTextData::IsType(std::uint32_t code, bool acceptBases) const
{
    // The own code is tested with MaskTest, while with bases a code matches "Data" only when it
    // equals dcode::Data exactly.
    return MaskTest(code, dcode::TextData) || (acceptBases && code == dcode::Data);
}

void QORTextData::Register()
{
    RegisterClass(dcode::TextData, L"TextData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORTextData>();
    });
}

} // namespace zenolo
