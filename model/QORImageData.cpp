/*
 * Image data, the photo record of a request. It is created through the registered factory or from
 * an XML element, and cloned deeply or shallowly through the copy constructor. Its type and name
 * tests match its own code and name, and also the generic "Data" when bases are accepted.
 */
#include "model/QORImageData.h"

#include "platform/base/Text.h"

namespace zenolo {

QORImageData::QORImageData() : QORData(dcode::ImageData, L"ImageData") {}

QORImageData::QORImageData(const XmlElement &element) : QORData(dcode::ImageData, element) {}

QORImageData::QORImageData(const QORImageData &source, bool deep) : QORData(source, deep) {}

std::unique_ptr<XmlElement> QORImageData::Clone(bool deep) const
{
    return std::make_unique<QORImageData>(*this, deep);
}

bool QORImageData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    // Names match case-insensitively: "imagedata" passes. "Data" passes only when acceptBases is
    // true.
    return EqualsNoCase(name, L"ImageData") || (acceptBases && EqualsNoCase(name, L"Data"));
}

bool QORImageData::IsType(std::uint32_t code, bool acceptBases) const
{
    // The own code goes through MaskTest, while the base must equal dcode::Data exactly.
    return MaskTest(code, dcode::ImageData) || (acceptBases && code == dcode::Data);
}

void QORImageData::Register()
{
    // The factory lambda builds an empty instance; attributes are filled in afterwards by whoever
    // reads it.
    RegisterClass(dcode::ImageData, L"ImageData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORImageData>();
    });
}

} // namespace zenolo
