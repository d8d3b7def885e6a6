#pragma once
// CShadowEffect: a soft black drop shadow to the right of and below a picture, drawn before the
// picture so that it lies behind it; on a text node a darkened copy of the text (the text node
// draws it with GetOffset and GetAlpha).
// Attributes: depth or startDepth (also sets the end), endDepth: the offset in pixels (long);
// startAlpha, endAlpha: percent of 255 (inner and outer edge of a picture's shadow; a text's
// shadow at the effect's start and end); startX (also sets the end), endX: degrees, accepted and
// kept, with no effect on the drawing.

#include "platform/gfx/GfxVertexBuffer.h"
#include "render/CEffectClass.h"

namespace zenolo {

class CShadowEffect : public CEffectClass<CShadowEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_SHADOW;
    static constexpr const wchar_t *kElementName = L"ShadowEffect";
    static constexpr float kOrderKey = -0.21f;

    CShadowEffect() = default;
    CShadowEffect(const CShadowEffect &source);

    bool SetAttribute(XmlAttribute *attribute) override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT Uninitialize() override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    // The offset at the time, in clip units: (2 x offset / width, 2 x offset / height).
    GfxVector3 GetOffset(int time, int width, int height) const;
    // The interpolated alpha in the top byte of a colour.
    uint32_t GetAlpha(int time) const;

    // The shadow's geometry for a quad (corners 0 .. 3), as the five primitives it draws: a fan
    // of 9 vertices, a strip of 4, a fan of 9, a strip of 4 and a fan of 9, one after the other.
    static constexpr int kShadowVertices = 35;
    void BuildShadow(GfxVertex *out, const GfxVertex *quad, int time, int width, int height) const;

    int offsetStart = 10, offsetEnd = 10;
    uint8_t alphaStart = 204, alphaEnd = 17;
    float angleStart = 0.7853982f, angleEnd = 0.7853982f;

private:
    std::shared_ptr<GfxVertexBuffer> m_buffer; // 9 vertices, as the design's device needed
};

} // namespace zenolo
