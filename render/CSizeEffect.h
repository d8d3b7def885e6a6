#pragma once
// CSizeEffect: scales the node's quad about its own origin.
// Attributes: startSize (also sets the end), endSize; percent.

#include "render/CEffectClass.h"

namespace zenolo {

class CSizeEffect : public CEffectClass<CSizeEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_SIZE;
    static constexpr const wchar_t *kElementName = L"SizeEffect";
    static constexpr float kOrderKey = -0.81f;

    CSizeEffect() = default;
    CSizeEffect(const CSizeEffect &) = default;

    bool SetAttribute(XmlAttribute *attribute) override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float sizeStart = 1.0f, sizeEnd = 1.0f;
};

} // namespace zenolo
