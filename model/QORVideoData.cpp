/*
 * Implements the VideoData record on QORData: constructors pass the VideoData code, Clone goes
 * through the copying constructor, and Register files a factory under that code and name.
 */
#include "model/QORVideoData.h"

#include "platform/base/Text.h"

namespace zenolo {

QORVideoData::QORVideoData() : QORData(dcode::VideoData, L"VideoData") {}

QORVideoData::QORVideoData(const XmlElement &element) : QORData(dcode::VideoData, element) {}

QORVideoData::QORVideoData(const QORVideoData &source, bool deep) : QORData(source, deep) {}

std::unique_ptr<XmlElement> QORVideoData::Clone(bool deep) const
{
    return std::make_unique<QORVideoData>(*this, deep);
}

bool QORVideoData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    return EqualsNoCase(name, L"VideoData") || (acceptBases && EqualsNoCase(name, L"Data"));
}

bool QORVideoData::IsType(std::uint32_t code, bool acceptBases) const
{
    // The own code goes through MaskTest, while "Data" must match exactly and counts only when
    // bases are accepted.
    return MaskTest(code, dcode::VideoData) || (acceptBases && code == dcode::Data);
}

void QORVideoData::Register()
{
    RegisterClass(dcode::VideoData, L"VideoData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORVideoData>();
    });
}

} // namespace zenolo
