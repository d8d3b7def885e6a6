#pragma once
// CCameraEffect: flies a key-framed camera (view and projection matrices).
// Attributes: seriesType ("linear", "bezier", "auto-up"), fieldOfView (degrees),
// eyeValues, lookValues, upValues (groups of seconds and three percentages).

#include "render/CEffectClass.h"

namespace zenolo {

class CCameraEffect : public CEffectClass<CCameraEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_CAMERA;
    static constexpr const wchar_t *kElementName = L"CameraEffect";
    static constexpr float kOrderKey = -0.4f;

    CCameraEffect() = default;
    CCameraEffect(const CCameraEffect &) = default;

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    struct KeyFrame
    {
        int time = 0;
        float x = 0, y = 0, z = 0;
    };
    // The value of a key-frame list at a time (linear between neighbours, held outside).
    static KeyFrame ValueAt(const std::vector<KeyFrame> &keys, int time,
                            bool *interpolated = nullptr);

    uint32_t seriesType = 0;
    float fieldOfView = 0;
    std::vector<KeyFrame> eyeKeys, lookKeys, upKeys;
};

} // namespace zenolo
