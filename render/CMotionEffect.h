#pragma once
// CMotionEffect: moves the node (100 percent is the target's width or height in 2-D).
// Attributes: startX, startY, startZ (also set the end), endX, endY, endZ; percent.

#include "render/CEffect.h"

namespace zenolo {

class CMotionEffect : public CEffect
{
public:
    CMotionEffect() = default;
    CMotionEffect(const CMotionEffect &) = default;

    static std::unique_ptr<CEffect> CreateInstance() { return std::make_unique<CMotionEffect>(); }
    static void RegisterClass();

    uint32_t GetTypeCode() const override;
    const wchar_t *GetElementName() const override;
    float GetOrderKey() const override;
    bool SetAttribute(XmlAttribute *attribute) override;
    std::unique_ptr<CEffect> Clone() const override
    {
        return std::make_unique<CMotionEffect>(*this);
    }
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float offsetStart[3] = {0, 0, 0}, offsetEnd[3] = {0, 0, 0};
};

} // namespace zenolo
