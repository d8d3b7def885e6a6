#pragma once
// CWipeEffect: reveals a window of the picture in place.
// Attributes: startX, startY, startZ, startWidth, startHeight, startDepth (also set the end),
// endX, endY, endZ, endWidth, endHeight, endDepth; percent. z and depth are kept, not used.

#include "render/CEffect.h"

namespace zenolo {

class CWipeEffect : public CEffect
{
public:
    CWipeEffect() = default;
    CWipeEffect(const CWipeEffect &) = default;

    static std::unique_ptr<CEffect> CreateInstance() { return std::make_unique<CWipeEffect>(); }
    static void RegisterClass();

    uint32_t GetTypeCode() const override;
    const wchar_t *GetElementName() const override;
    float GetOrderKey() const override;
    bool SetAttribute(XmlAttribute *attribute) override;
    std::unique_ptr<CEffect> Clone() const override { return std::make_unique<CWipeEffect>(*this); }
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
