#pragma once
// CFrameEffect: a coloured border. The node's quad is drawn first in the frame colour with a soft
// outer edge, and the picture drawn over it afterwards is inset by the thickness (cropped, not
// shrunk), so the frame shows as a border of equal width in pixels on all four sides.
// Attributes: depth (percent of the quad's larger extent), color or backgroundColor.

#include "platform/gfx/GfxVertexBuffer.h"
#include "render/CEffectClass.h"

namespace zenolo {

class CFrameEffect : public CEffectClass<CFrameEffect>
{
public:
    static constexpr uint32_t kTypeCode = EFFECT_TYPE_FRAME;
    static constexpr const wchar_t *kElementName = L"FrameEffect";
    static constexpr float kOrderKey = -0.2f;

    CFrameEffect() = default;
    CFrameEffect(const CFrameEffect &source);

    bool SetAttribute(XmlAttribute *attribute) override;
    HRESULT Initialize(CRenderEngine *engine, GfxDevice *device) override;
    HRESULT Uninitialize() override;
    std::shared_ptr<GfxTexture> Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *transforms,
                                      int transformCount, GfxVertex *vertices, int vertexCount,
                                      int time, int width, int height) override;

    // Moves the quad's corners and texture coordinates inward by the thickness.
    void Inset(GfxVertex *vertices, int width, int height) const;

    float thickness = 0.0f;
    uint32_t color = 0xffffff; // 0xRRGGBB

private:
    std::shared_ptr<GfxVertexBuffer> m_buffer; // the 12-vertex frame strip
};

} // namespace zenolo
