#pragma once
// CFadeEffect: fades the node's corners.
// Attributes: startAlpha or startLevel (also sets the end), endAlpha or endLevel; percent of 255.

#include "render/CEffect.h"

namespace zenolo {

class CFadeEffect : public CEffect
{
public:
    CFadeEffect() = default;
    CFadeEffect(const CFadeEffect &) = default;

    static std::unique_ptr<CEffect> CreateInstance() { return std::make_unique<CFadeEffect>(); }
    static void RegisterClass();

    uint32_t GetTypeCode() const override;
    const wchar_t *GetElementName() const override;
    float GetOrderKey() const override;
    bool SetAttribute(XmlAttribute *attribute) override;
    std::unique_ptr<CEffect> Clone() const override { return std::make_unique<CFadeEffect>(*this); }
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    // Percent to a byte, truncated; the scene node drives a fade with these.
    void SetStartAlpha(float percent);
    void SetEndAlpha(float percent);

    uint8_t alphaStart = 255, alphaEnd = 255;
};

} // namespace zenolo
