#pragma once
// CFadeEffect: fades the node's corners.
// Attributes: startAlpha or startLevel (also sets the end), endAlpha or endLevel; percent of 255.

#include "render/CEffectClass.h"

namespace zenolo {

class CFadeEffect : public CEffectClass<CFadeEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_FADE;
    static constexpr const wchar_t *kElementName = L"FadeEffect";
    static constexpr float kOrderKey = -0.3f;

    CFadeEffect() = default;
    CFadeEffect(const CFadeEffect &) = default;

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    // Percent to a byte, truncated; the scene node drives a fade with these.
    void SetStartAlpha(float percent);
    void SetEndAlpha(float percent);

    uint8_t alphaStart = 255, alphaEnd = 255;
};

} // namespace zenolo
