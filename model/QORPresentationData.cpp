/*
 * Scene data of the PresentationData kind. Every constructor passes that code to QORSceneData,
 * Clone keeps the derived class, and Register maps the code and name to a factory that builds an
 * empty instance.
 */
#include "model/QORPresentationData.h"

namespace zenolo {

QORPresentationData::QORPresentationData() : QORSceneData(dcode::PresentationData, L"PresentationData") {}

QORPresentationData::QORPresentationData(const XmlElement &element) : QORSceneData(dcode::PresentationData, element) {}

QORPresentationData::QORPresentationData(const QORPresentationData &source, bool deep) : QORSceneData(source, deep) {}

std::unique_ptr<XmlElement> QORPresentationData::Clone(bool deep) const
{
    return std::make_unique<QORPresentationData>(*this, deep);
}

void QORPresentationData::Register()
{
    RegisterClass(dcode::PresentationData, L"PresentationData", []() -> std::unique_ptr<QORData> {
        return std::make_unique<QORPresentationData>();
    });
}

} // namespace zenolo
