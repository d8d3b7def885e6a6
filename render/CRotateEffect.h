#pragma once
// CRotateEffect: turns the node about a pivot (angles in degrees, held as radians).
// Attributes: startX, startY, startZ (also set the end), endX, endY, endZ; degrees.
// startAxisX/Y/Z set the start pivot, and the end too while it is still 0; endAxisX/Y/Z; percent.

#include "render/CEffectClass.h"

namespace zenolo {

class CRotateEffect : public CEffectClass<CRotateEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_ROTATE;
    static constexpr const wchar_t *kElementName = L"RotateEffect";
    static constexpr float kOrderKey = -0.61f;

    CRotateEffect() = default;
    CRotateEffect(const CRotateEffect &) = default;

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float angleStart[3] = {0, 0, 0}, angleEnd[3] = {0, 0, 0};
    float pivotStart[3] = {0, 0, 0}, pivotEnd[3] = {0, 0, 0};
};

} // namespace zenolo
