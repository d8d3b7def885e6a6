#pragma once
// QORBuildRequest: what a production server builds one product from: `refSku`, `copies`,
// `jobNumber`, `burnFormat` and one data item per photo, song, text and clip.
// Bases: "SceneData", "Data". Attributes: the scene rule.

#include "model/QORSceneData.h"

namespace zenolo {

class QORBuildRequest : public QORSceneData
{
public:
    QORBuildRequest();
    explicit QORBuildRequest(const XmlElement &element);
    QORBuildRequest(const QORBuildRequest &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::BuildRequest; }
    const wchar_t *GetElementName() const override { return L"BuildRequest"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override
    {
        return IsSceneFamilyName(name, L"BuildRequest", acceptBases);
    }
    bool IsType(std::uint32_t code, bool acceptBases) const override
    {
        return IsSceneFamilyType(code, dcode::BuildRequest, acceptBases);
    }

};

} // namespace zenolo
