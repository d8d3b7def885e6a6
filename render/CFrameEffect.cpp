/*
 * Implements the frame. Apply fills a 12-vertex edge strip through the owner's BuildSmoothEdge and
 * recolours it to the frame colour, keeping each vertex's alpha. It draws the strip untextured
 * with the node's world, view and projection matrices, then insets the quad so the picture drawn
 * next leaves the frame showing around it. The vertex buffer is made in Initialize, or on demand
 * in Apply, and released in Uninitialize.
 */
#include "render/CFrameEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/gfx/GfxDevice.h"
#include "render/CSubgraph.h"

#include <algorithm>

namespace zenolo {

CFrameEffect::CFrameEffect(const CFrameEffect &source)
    : CEffectClass<CFrameEffect>(source)
    , thickness(source.thickness)
    , color(source.color)
{}

bool CFrameEffect::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::depth:
        thickness = attribute->GetPercentValue();
        return true;
    case tok::color:
    case tok::backgroundColor: {
        const uint32_t c = attribute->GetColorValue(); // 0x00BBGGRR
        // The red and blue bytes are swapped into 0xRRGGBB: 0x000080FF becomes 0xFF8000.
        color = ((c & 0xff) << 16) | (c & 0xff00) | ((c >> 16) & 0xff);
        return true;
    }
    default:
        return CEffect::SetAttribute(attribute);
    }
}

HRESULT CFrameEffect::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    CEffect::Initialize(engine, device);
    // If creation fails, m_buffer stays null and Apply tries again.
    if (device && !m_buffer)
        device->CreateVertexBuffer(12, &m_buffer);
    return S_OK;
}

HRESULT CFrameEffect::Uninitialize()
{
    m_buffer.reset();
    return S_OK;
}

void CFrameEffect::Inset(GfxVertex *v, int width, int height) const
{
    // s is the quad's larger extent. The x margin is scaled by height over width to match the y
    // margin in pixels: s 2, thickness 0.05 at 1920x1080 gives my 0.1 and mx 0.05625.
    const float s = std::max(v[1].x - v[2].x, v[1].y - v[2].y);
    const float mx = width > 0 ? s * thickness * float(height) / float(width) : 0.0f;
    const float my = s * thickness;
    const float spanX = v[1].x - v[0].x, spanY = v[0].y - v[2].y;
    // Texture coordinates move in proportion to the margins, so the picture is cropped rather than
    // squeezed. A zero span leaves them unchanged.
    const float du = spanX != 0 ? mx / spanX * (v[1].u - v[0].u) : 0.0f;
    const float dv = spanY != 0 ? my / spanY * (v[2].v - v[0].v) : 0.0f;
    v[0].x += mx, v[2].x += mx, v[1].x -= mx, v[3].x -= mx;
    v[0].y -= my, v[1].y -= my, v[2].y += my, v[3].y += my;
    v[0].u += du, v[2].u += du, v[1].u -= du, v[3].u -= du;
    v[0].v += dv, v[1].v += dv, v[2].v -= dv, v[3].v -= dv;
}

std::shared_ptr<GfxTexture> CFrameEffect::Apply(std::shared_ptr<GfxTexture> texture,
                                                GfxMatrix *transforms, int transformCount,
                                                GfxVertex *vertices, int vertexCount, int,
                                                int width, int height)
{
    // Nodes without a quad (audio) or matrices have nothing to frame.
    if (!vertices || vertexCount < 4 || !transforms || transformCount < 3 || !m_owner)
        return texture;
    if (m_device) {
        if (!m_buffer)
            m_device->CreateVertexBuffer(12, &m_buffer);
        if (m_buffer) {
            GfxVertex *edge = m_buffer->Lock();
            m_owner->BuildSmoothEdge(edge, vertices, width, height);
            for (int i = 0; i < 12; ++i)
                edge[i].diffuse = (edge[i].diffuse & 0xff000000u) | color;
            m_buffer->Unlock();
            m_device->SetTransform(GfxTransformType::World, transforms[0]);
            m_device->SetTransform(GfxTransformType::View, transforms[1]);
            m_device->SetTransform(GfxTransformType::Projection, transforms[2]);
            // Stage 0 is saved and restored so the node's own texture is bound again for the
            // picture drawn afterwards.
            auto saved = m_device->GetTexture(0);
            m_device->SetTexture(0, nullptr);
            m_device->SetStreamSource(m_buffer);
            // Twelve strip vertices make ten triangles.
            m_device->DrawPrimitive(GfxPrimitive::TriangleStrip, 0, 10);
            m_device->SetStreamSource(nullptr);
            m_device->SetTexture(0, saved);
        }
    }
    // The inset is applied even when no device or buffer was available to draw the frame.
    Inset(vertices, width, height);
    return texture;
}

} // namespace zenolo
