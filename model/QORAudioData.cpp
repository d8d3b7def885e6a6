/*
 * Implements the audio data item of a request. Each constructor passes the AudioData type code,
 * and the default one also the element name, to QORData, and Clone goes through the copy
 * constructor. The name and type tests accept "AudioData" itself or, with bases allowed, "Data".
 * Register installs a factory that makes an empty item.
 */
#include "model/QORAudioData.h"

#include "platform/base/Text.h"

namespace zenolo {

QORAudioData::QORAudioData() : QORData(dcode::AudioData, L"AudioData") {}

QORAudioData::QORAudioData(const XmlElement &element) : QORData(dcode::AudioData, element) {}

QORAudioData::QORAudioData(const QORAudioData &source, bool deep) : QORData(source, deep) {}

std::unique_ptr<XmlElement> QORAudioData::Clone(bool deep) const
{
    return std::make_unique<QORAudioData>(*this, deep);
}

bool QORAudioData::IsElementName(std::wstring_view name, bool acceptBases) const
{
    // Names are compared without regard to case, so "audiodata" and "DATA" (with bases) both
    // match.
    return EqualsNoCase(name, L"AudioData") || (acceptBases && EqualsNoCase(name, L"Data"));
}

bool QORAudioData::IsType(std::uint32_t code, bool acceptBases) const
{
    return MaskTest(code, dcode::AudioData) || (acceptBases && code == dcode::Data);
}

void QORAudioData::Register()
{
    // The factory makes an empty item; its attributes come from whoever fills it afterwards.
    RegisterClass(dcode::AudioData, L"AudioData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORAudioData>();
    });
}

} // namespace zenolo
