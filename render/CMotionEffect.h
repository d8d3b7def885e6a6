#pragma once
// CMotionEffect: moves the node (100 percent is the target's width or height in 2-D).
// Attributes: startX, startY, startZ (also set the end), endX, endY, endZ; percent.

#include "render/CEffectClass.h"

namespace zenolo {

class CMotionEffect : public CEffectClass<CMotionEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_MOTION;
    static constexpr const wchar_t *kElementName = L"MotionEffect";
    static constexpr float kOrderKey = -0.6f;

    CMotionEffect() = default;
    CMotionEffect(const CMotionEffect &) = default;

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float offsetStart[3] = {0, 0, 0}, offsetEnd[3] = {0, 0, 0};
};

} // namespace zenolo
