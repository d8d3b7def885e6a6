#pragma once
// CRenderEffect: switches its node between playing and paused at the effect's start.
// Attributes: startTime (an effect without an end lasts 500 ms), endTime, duration; every other
// attribute is kept. A kept playRate of "play" or "normal" resumes the node, "pause" pauses it;
// the skip words are kept and do nothing.

#include "framework/xml/XmlAttribute.h"
#include "render/CEffectClass.h"

#include <vector>

namespace zenolo {

class CRenderEffect : public CEffectClass<CRenderEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_RENDER;
    static constexpr const wchar_t *kElementName = L"RenderEffect";
    static constexpr float kOrderKey = -0.9f;

    CRenderEffect() = default;
    CRenderEffect(const CRenderEffect &source);

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    const std::vector<std::unique_ptr<XmlAttribute>> &GetAttributes() const { return m_attributes; }

private:
    std::vector<std::unique_ptr<XmlAttribute>> m_attributes;
};

} // namespace zenolo
