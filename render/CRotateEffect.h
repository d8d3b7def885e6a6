#pragma once
// CRotateEffect: turns the node about a pivot (angles in degrees, held as radians).
// Attributes: startX, startY, startZ (also set the end), endX, endY, endZ; degrees.
// startAxisX/Y/Z set the start pivot, and the end too while it is still 0; endAxisX/Y/Z; percent.

#include "render/CEffect.h"

namespace zenolo {

class CRotateEffect : public CEffect
{
public:
    CRotateEffect() = default;
    CRotateEffect(const CRotateEffect &) = default;

    static std::unique_ptr<CEffect> CreateInstance() { return std::make_unique<CRotateEffect>(); }
    static void RegisterClass();

    uint32_t GetTypeCode() const override;
    const wchar_t *GetElementName() const override;
    float GetOrderKey() const override;
    bool SetAttribute(XmlAttribute *attribute) override;
    std::unique_ptr<CEffect> Clone() const override
    {
        return std::make_unique<CRotateEffect>(*this);
    }
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float angleStart[3] = {0, 0, 0}, angleEnd[3] = {0, 0, 0};
    float pivotStart[3] = {0, 0, 0}, pivotEnd[3] = {0, 0, 0};
};

} // namespace zenolo
