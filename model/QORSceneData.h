#pragma once
// QORSceneData: a grouping of data items (a scene of a request, a soundtrack, stock media).
// Base: "Data". Attributes: the scene rule. Every attribute but `refSku` is stored by its token
// id; `refSku` is not stored: it names an audio resource whose `xlink` document is read into this
// element when its root's type is one this element accepts (its attributes and children join
// this element's). Classes below it (presentation, request, manifest, requirements) read the same
// way.

#include "model/QORData.h"

namespace zenolo {

class QORSceneData : public QORData
{
public:
    QORSceneData();
    explicit QORSceneData(const XmlElement &element);
    QORSceneData(const QORSceneData &source, bool deep);

    std::unique_ptr<XmlElement> Clone(bool deep) const override;
    std::uint32_t GetTypeCode() const override { return dcode::SceneData; }
    const wchar_t *GetElementName() const override { return L"SceneData"; }
    bool IsElementName(std::wstring_view name, bool acceptBases) const override;
    bool IsType(std::uint32_t code, bool acceptBases) const override;
    int ReadAttribute(const XmlAttribute &attribute) override;

    static void Register();

protected:
    QORSceneData(std::uint32_t code, const wchar_t *name);
    QORSceneData(std::uint32_t code, const XmlElement &element);
    // Own code by mask, or with bases "SceneData" by mask and "Data" by equality.
    bool IsSceneFamilyType(std::uint32_t code, std::uint32_t own, bool acceptBases) const;
    bool IsSceneFamilyName(std::wstring_view name, const wchar_t *own, bool acceptBases) const;
};

} // namespace zenolo
