/*
 * Draws a picture's soft drop shadow as untextured geometry. BuildShadow lays out three rounded
 * corner fans and two side strips around the quad's right and bottom edges. The geometry is offset
 * by the interpolated depth and shaded from an inner to an outer alpha. Apply sets the node's
 * three matrices and draws it. GetOffset and GetAlpha give the same interpolated values to callers
 * that draw a text shadow themselves. Initialize or Apply creates a vertex buffer, and
 * Uninitialize releases it.
 */
#include "render/CShadowEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "platform/gfx/GfxDevice.h"
#include "render/CRenderEngine.h"

#include <algorithm>
#include <cmath>

namespace zenolo {

namespace {

uint8_t PercentToByte(float fraction)
{
    // Maps a fraction to a byte, clamped: 0.8 gives 204 and 0.5 gives 127 (truncated). Negatives
    // give 0, and anything from 1 up gives 255.
    const float value = fraction * 255.0f;
    if (value <= 0)
        return 0;
    return value >= 255.0f ? 255 : uint8_t(value);
}

// Degrees to radians for the angle attributes.
constexpr float kDegrees = 3.14159265f / 180.0f;

} // namespace

// Copies the attribute fields only, so the clone gets no vertex buffer and makes its own in
// Initialize or Apply.
CShadowEffect::CShadowEffect(const CShadowEffect &source)
    : CEffectClass<CShadowEffect>(source)
    , offsetStart(source.offsetStart)
    , offsetEnd(source.offsetEnd)
    , alphaStart(source.alphaStart)
    , alphaEnd(source.alphaEnd)
    , angleStart(source.angleStart)
    , angleEnd(source.angleEnd)
{}

bool CShadowEffect::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::depth:
    case tok::startDepth:
        // depth and startDepth set both ends and endDepth sets only the end, so endDepth must come
        // after them to take effect.
        offsetStart = offsetEnd = int(attribute->GetLongValue());
        return true;
    case tok::endDepth:
        offsetEnd = int(attribute->GetLongValue());
        return true;
    case tok::startAlpha:
        // Start and end alpha are set independently; neither copies to the other.
        alphaStart = PercentToByte(attribute->GetPercentValue());
        return true;
    case tok::endAlpha:
        alphaEnd = PercentToByte(attribute->GetPercentValue());
        return true;
    case tok::startX:
        angleStart = angleEnd = attribute->GetFloatValue() * kDegrees;
        return true;
    case tok::endX:
        angleEnd = attribute->GetFloatValue() * kDegrees;
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

HRESULT CShadowEffect::Initialize(CRenderEngine *engine, GfxDevice *device)
{
    CEffect::Initialize(engine, device);
    // The buffer is made ahead only in preview mode; otherwise Apply makes it on first use.
    if (device && engine && (engine->GetEngineMode() & RENDER_MODE_PREVIEW) && !m_buffer)
        device->CreateVertexBuffer(9, &m_buffer);
    return S_OK;
}

HRESULT CShadowEffect::Uninitialize()
{
    // Released here; the next Apply creates it again while the device is still set.
    m_buffer.reset();
    return S_OK;
}

GfxVector3 CShadowEffect::GetOffset(int time, int width, int height) const
{
    // The offset in pixels is truncated to a whole number before conversion. Example: 10 pixels on
    // a 1000-wide, 500-high target gives 0.02 and 0.04.
    const int offset = int(Lerp(float(offsetStart), float(offsetEnd), GetProgress(time)));
    GfxVector3 result;
    result.x = width > 0 ? 2.0f * float(offset) / float(width) : 0.0f;
    result.y = height > 0 ? 2.0f * float(offset) / float(height) : 0.0f;
    return result;
}

uint32_t CShadowEffect::GetAlpha(int time) const
{
    // Example: 204 to 17 at progress 0.5 gives 204 + int(-93.5) = 111, shifted into the top byte.
    const int alpha =
        int(alphaStart) + int(float(int(alphaEnd) - int(alphaStart)) * GetProgress(time));
    return uint32_t(std::clamp(alpha, 0, 255)) << 24;
}

void CShadowEffect::BuildShadow(GfxVertex *out, const GfxVertex *q, int time, int width,
                                int height) const
{
    const GfxVector3 d = GetOffset(time, width, height);
    const float dx = d.x, dy = d.y;
    // The soft rim: (4.0 + 2.0) pixels of smooth edge in clip units.
    const float e = width > 0 ? 6.0f / float(width) : 0.0f;
    const float f = height > 0 ? 6.0f / float(height) : 0.0f;
    // Both alphas scale by the quad's own alpha. A fully opaque quad passes the default 204 and 17
    // unchanged; at 127 they become 101 and 8.
    const uint32_t a = q[3].diffuse >> 24;
    const uint32_t inner = (uint32_t(alphaStart) * a / 255) << 24;
    const uint32_t outer = (uint32_t(alphaEnd) * a / 255) << 24;
    // Rx and Ry are the radii of the rounded corners: the offset plus the rim.
    const float Rx = dx + e, Ry = dy + f;
    const float x1 = q[1].x, y1 = q[1].y, x2 = q[2].x, y2 = q[2].y, x3 = q[3].x, y3 = q[3].y;

    int n = 0;
    // Each vertex copies a quad corner, keeping that corner's other fields, and takes a new
    // position and colour.
    auto put = [&](float x, float y, uint32_t colour, int corner) {
        GfxVertex v = q[corner];
        v.x = x;
        v.y = y;
        v.diffuse = colour;
        out[n++] = v;
    };
    // Each arc runs from angle 0 to 6pi/16 in six steps and then closes at the quarter turn.
    const float kStep = 3.14159265f / 16.0f;

    // Top-right rounded corner.
    const float ax = x1 - e, ay = y1 - Ry - dy / 2;
    // Fan of 9: the centre at inner alpha, then eight rim points at outer alpha around the
    // top-right corner.
    put(ax, ay, inner, 1);
    put(ax, ay + Ry, outer, 1);
    for (int k = 1; k <= 6; ++k)
        put(ax + Rx * std::sin(k * kStep), ay + Ry * std::cos(k * kStep), outer, 1);
    put(ax + Rx, ay, outer, 1);
    // Right side.
    put(x1 - e, ay, inner, 1);
    put(x1 - e + Rx, ay, outer, 1);
    // Together with the two vertices above, this makes a strip of 4 down the right side: inner
    // then outer at the top, then inner then outer at the bottom-right.
    put(x3 - e, y3 + f, inner, 3);
    put(x3 - e + Rx, y3 + f, outer, 3);
    // Bottom-right rounded corner.
    const float bx = x3 - e, by = y3 + f;
    put(bx, by, inner, 3);
    put(bx + Rx, by, outer, 3);
    for (int k = 1; k <= 6; ++k)
        put(bx + Rx * std::cos(k * kStep), by - Ry * std::sin(k * kStep), outer, 3);
    put(bx, by - Ry, outer, 3);
    // Bottom side.
    const float cx = x2 + Rx + dx / 2, cy = y2 + f;
    // Strip of 4 along the bottom, from the bottom-right corner to the bottom-left fan: both inner
    // vertices first, then both outer ones.
    put(x3 - e, y3 + f, inner, 3);
    put(cx, cy, inner, 2);
    put(x3 - e, y3 + f - Ry, outer, 3);
    put(cx, cy - Ry, outer, 2);
    // Bottom-left rounded corner.
    put(cx, cy, inner, 2);
    put(cx, cy - Ry, outer, 2);
    for (int k = 1; k <= 6; ++k)
        put(cx - Rx * std::sin(k * kStep), cy - Ry * std::cos(k * kStep), outer, 2);
    put(cx - Rx, cy, outer, 2);
}

std::shared_ptr<GfxTexture> CShadowEffect::Apply(std::shared_ptr<GfxTexture> texture,
                                                 GfxMatrix *transforms, int transformCount,
                                                 GfxVertex *vertices, int vertexCount, int time,
                                                 int width, int height)
{
    // Nodes without a quad (audio) or matrices have nothing to cast a shadow.
    if (!m_device || !vertices || vertexCount < 4 || !transforms || transformCount < 3)
        return texture;
    if (!m_buffer)
        m_device->CreateVertexBuffer(9, &m_buffer);
    if (!m_buffer)
        return texture;
    // The five primitives start at 0, 9, 13, 22 and 26, matching the 9, 4, 9, 4 and 9 vertices
    // BuildShadow writes. A fan of 9 draws 7 triangles, and a strip of 4 draws 2.
    GfxVertex shadow[kShadowVertices];
    BuildShadow(shadow, vertices, time, width, height);
    m_device->SetTransform(GfxTransformType::World, transforms[0]);
    m_device->SetTransform(GfxTransformType::View, transforms[1]);
    m_device->SetTransform(GfxTransformType::Projection, transforms[2]);
    // Stage 0 is emptied so the shadow takes its colour from the vertices alone. It is restored
    // afterwards so the picture drawn next keeps its texture.
    auto saved = m_device->GetTexture(0);
    m_device->SetTexture(0, nullptr);
    m_device->DrawPrimitiveUP(GfxPrimitive::TriangleFan, 7, shadow);
    m_device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, shadow + 9);
    m_device->DrawPrimitiveUP(GfxPrimitive::TriangleFan, 7, shadow + 13);
    m_device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, shadow + 22);
    m_device->DrawPrimitiveUP(GfxPrimitive::TriangleFan, 7, shadow + 26);
    m_device->SetTexture(0, saved);
    m_device->SetStreamSource(nullptr);
    return texture;
}

} // namespace zenolo
