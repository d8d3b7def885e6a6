#pragma once
// CRollEffect: scrolls the texture across the quad.
// Attributes: startX, startY, startZ (also set the end), endX, endY, endZ; percent.

#include "render/CEffect.h"

namespace zenolo {

class CRollEffect : public CEffect
{
public:
    CRollEffect() = default;
    CRollEffect(const CRollEffect &) = default;

    static std::unique_ptr<CEffect> CreateInstance() { return std::make_unique<CRollEffect>(); }
    static void RegisterClass();

    uint32_t GetTypeCode() const override;
    const wchar_t *GetElementName() const override;
    float GetOrderKey() const override;
    bool SetAttribute(XmlAttribute *attribute) override;
    std::unique_ptr<CEffect> Clone() const override { return std::make_unique<CRollEffect>(*this); }
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float xStart = 0, xEnd = 0;
    float yStart = 0, yEnd = 0;
    float zStart = 0, zEnd = 0;
};

} // namespace zenolo
