/*
 * Scales every vertex of the node's quad about the quad's own origin, by a factor interpolated
 * between startSize and endSize. Texture coordinates are left alone.
 */
#include "render/CSizeEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"

namespace zenolo {

bool CSizeEffect::SetAttribute(XmlAttribute *attribute)
{
    return SetPercentRange(attribute, {{tok::startSize, tok::endSize, &sizeStart, &sizeEnd}}) ||
           CEffect::SetAttribute(attribute);
}

std::shared_ptr<GfxTexture> CSizeEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                               int, GfxVertex *vertices, int vertexCount, int time,
                                               int, int)
{
    if (!vertices)
        return texture;
    // Example: 0.5 to 1.0 at progress 0.5 gives 0.75; a zero vertex count changes nothing.
    const float s = Lerp(sizeStart, sizeEnd, GetProgress(time));
    for (int i = 0; i < vertexCount; ++i) {
        vertices[i].x *= s;
        vertices[i].y *= s;
        vertices[i].z *= s;
    }
    return texture;
}

} // namespace zenolo
