#pragma once
// CZoomEffect: magnifies a window of the texture; positions stay. The window never grows past
// the texture (a size below 100 percent shows the whole picture, not the border beside it).
// Attributes: startX, startY (also set the end), endX, endY, startZ, endZ, startSize, endSize;
// percent. z is read and kept, not used.

#include "render/CEffectClass.h"

namespace zenolo {

class CZoomEffect : public CEffectClass<CZoomEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_ZOOM;
    static constexpr const wchar_t *kElementName = L"ZoomEffect";
    static constexpr float kOrderKey = -0.8f;

    CZoomEffect() = default;
    CZoomEffect(const CZoomEffect &) = default;

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float xStart = 0.5f, xEnd = 0.5f;
    float yStart = 0.5f, yEnd = 0.5f;
    float zStart = 0.0f, zEnd = 0.0f;
    float sizeStart = 1.0f, sizeEnd = 1.0f;
};

} // namespace zenolo
