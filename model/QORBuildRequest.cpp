/*
 * Implements the build request element. Its constructors only pass the BuildRequest type code and
 * name to the scene data base, and Clone goes through the copy constructor.
 */
#include "model/QORBuildRequest.h"

namespace zenolo {

QORBuildRequest::QORBuildRequest() : QORSceneData(dcode::BuildRequest, L"BuildRequest") {}

QORBuildRequest::QORBuildRequest(const XmlElement &element) : QORSceneData(dcode::BuildRequest, element) {}

QORBuildRequest::QORBuildRequest(const QORBuildRequest &source, bool deep) : QORSceneData(source, deep) {}

std::unique_ptr<XmlElement> QORBuildRequest::Clone(bool deep) const
{
    return std::make_unique<QORBuildRequest>(*this, deep);
}

} // namespace zenolo
