#pragma once
// QORBuildManifest: the build requests of one order; made with `appVersion` and `appName`.
// Bases: "SceneData", "Data". Attributes: the scene rule.

#include "model/QORSceneData.h"

namespace zenolo {

class QORBuildManifest : public QORSceneData
{
public:
    QORBuildManifest();
    explicit QORBuildManifest(const XmlElement &element);
    QORBuildManifest(const QORBuildManifest &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::BuildManifest; }
    const wchar_t *GetElementName() const override { return L"BuildManifest"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override
    {
        return IsSceneFamilyName(name, L"BuildManifest", acceptBases);
    }
    bool IsType(std::uint32_t code, bool acceptBases) const override
    {
        return IsSceneFamilyType(code, dcode::BuildManifest, acceptBases);
    }

};

} // namespace zenolo
