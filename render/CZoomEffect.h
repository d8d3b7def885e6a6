#pragma once
// CZoomEffect: magnifies a window of the texture; positions stay.
// Attributes: startX, startY (also set the end), endX, endY, startZ, endZ, startSize, endSize;
// percent. z is read and kept, not used.

#include "render/CEffect.h"

namespace zenolo {

class CZoomEffect : public CEffect
{
public:
    CZoomEffect() = default;
    CZoomEffect(const CZoomEffect &) = default;

    static std::unique_ptr<CEffect> CreateInstance() { return std::make_unique<CZoomEffect>(); }
    static void RegisterClass();

    uint32_t GetTypeCode() const override;
    const wchar_t *GetElementName() const override;
    float GetOrderKey() const override;
    bool SetAttribute(XmlAttribute *attribute) override;
    std::unique_ptr<CEffect> Clone() const override { return std::make_unique<CZoomEffect>(*this); }
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float xStart = 0.5f, xEnd = 0.5f;
    float yStart = 0.5f, yEnd = 0.5f;
    float zStart = 0.0f, zEnd = 0.0f;
    float sizeStart = 1.0f, sizeEnd = 1.0f;
};

} // namespace zenolo
