#pragma once
// CSizeEffect: scales the node's quad about its own origin.
// Attributes: startSize (also sets the end), endSize; percent.

#include "render/CEffect.h"

namespace zenolo {

class CSizeEffect : public CEffect
{
public:
    CSizeEffect() = default;
    CSizeEffect(const CSizeEffect &) = default;

    static std::unique_ptr<CEffect> CreateInstance() { return std::make_unique<CSizeEffect>(); }
    static void RegisterClass();

    uint32_t GetTypeCode() const override;
    const wchar_t *GetElementName() const override;
    float GetOrderKey() const override;
    bool SetAttribute(XmlAttribute *attribute) override;
    std::unique_ptr<CEffect> Clone() const override { return std::make_unique<CSizeEffect>(*this); }
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    float sizeStart = 1.0f, sizeEnd = 1.0f;
};

} // namespace zenolo
