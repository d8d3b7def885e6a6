#pragma once
// CRollEffect: scrolls the texture across the quad.
// Attributes: startX, startY, startZ (also set the end), endX, endY, endZ; percent.

#include "render/CEffectClass.h"

namespace zenolo {

class CRollEffect : public CEffectClass<CRollEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_ROLL;
    static constexpr const wchar_t *kElementName = L"RollEffect";
    static constexpr float kOrderKey = -0.71f;

    CRollEffect() = default;
    CRollEffect(const CRollEffect &) = default;

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float xStart = 0, xEnd = 0;
    float yStart = 0, yEnd = 0;
    float zStart = 0, zEnd = 0;
};

} // namespace zenolo
