/*
 * Implements the order manifest element. A newly made manifest is stamped with the program's
 * version and name as attributes. One read from XML or copied keeps only the attributes it brings,
 * and Clone goes through the copy constructor.
 */
#include "model/QORBuildManifest.h"

#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"
namespace zenolo {

QORBuildManifest::QORBuildManifest() : QORSceneData(dcode::BuildManifest, L"BuildManifest")
{
    // The manifest says which program made it.
    AddAttribute(tok::appVersion, GetVersionText());
    AddAttribute(tok::appName, GetAppName());
}

QORBuildManifest::QORBuildManifest(const XmlElement &element) : QORSceneData(dcode::BuildManifest, element) {}

QORBuildManifest::QORBuildManifest(const QORBuildManifest &source, bool deep) : QORSceneData(source, deep) {}

std::unique_ptr<XmlElement> QORBuildManifest::Clone(bool deep) const
{
    return std::make_unique<QORBuildManifest>(*this, deep);
}

} // namespace zenolo
