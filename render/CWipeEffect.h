#pragma once
// CWipeEffect: reveals a window of the picture in place.
// Attributes: startX, startY, startZ, startWidth, startHeight, startDepth (also set the end),
// endX, endY, endZ, endWidth, endHeight, endDepth; percent. z and depth are kept, not used.

#include "render/CEffectClass.h"

namespace zenolo {

class CWipeEffect : public CEffectClass<CWipeEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_WIPE;
    static constexpr const wchar_t *kElementName = L"WipeEffect";
    static constexpr float kOrderKey = -0.7f;

    CWipeEffect() = default;
    CWipeEffect(const CWipeEffect &) = default;

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float xStart = 0.5f, xEnd = 0.5f;
    float yStart = 0.5f, yEnd = 0.5f;
    float zStart = 0, zEnd = 0;
    float widthStart = 1.0f, widthEnd = 1.0f;
    float heightStart = 1.0f, heightEnd = 1.0f;
    float depthStart = 1.0f, depthEnd = 1.0f;
};

} // namespace zenolo
