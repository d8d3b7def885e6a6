#pragma once
// QORPresentationData: a presentation of a request: scenes of data items.
// Bases: "SceneData", "Data". Attributes: the scene rule.

#include "model/QORSceneData.h"

namespace zenolo {

class QORPresentationData : public QORSceneData
{
public:
    QORPresentationData();
    explicit QORPresentationData(const XmlElement &element);
    QORPresentationData(const QORPresentationData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::PresentationData; }
    const wchar_t *GetElementName() const override { return L"PresentationData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override
    {
        return IsSceneFamilyName(name, L"PresentationData", acceptBases);
    }
    bool IsType(std::uint32_t code, bool acceptBases) const override
    {
        return IsSceneFamilyType(code, dcode::PresentationData, acceptBases);
    }
    static void Register();
};

} // namespace zenolo
