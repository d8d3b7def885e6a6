/*
 * Animates a wipe window over a quad: SetAttribute reads start and end percent pairs for the
 * window's centre and size. Apply blends each pair at the current progress and narrows both the
 * texture coordinates and the screen positions to the same window, so the revealed part stays
 * where it is in the picture.
 */
#include "render/CWipeEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"

namespace zenolo {

bool CWipeEffect::SetAttribute(XmlAttribute *attribute)
{
    // Each pair is tried first; an attribute that none of them takes goes on to CEffect's own
    // attributes.
    return SetPercentRange(attribute, {{tok::startX, tok::endX, &xStart, &xEnd},
                                       {tok::startY, tok::endY, &yStart, &yEnd},
                                       {tok::startZ, tok::endZ, &zStart, &zEnd},
                                       {tok::startWidth, tok::endWidth, &widthStart, &widthEnd},
                                       {tok::startHeight, tok::endHeight, &heightStart, &heightEnd},
                                       {tok::startDepth, tok::endDepth, &depthStart, &depthEnd}}) ||
           CEffect::SetAttribute(attribute);
}

std::shared_ptr<GfxTexture> CWipeEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                               int, GfxVertex *v, int vertexCount, int time, int,
                                               int)
{
    // Rewrites the four corners of a quad; other geometry (an audio node's single vertex) is
    // left alone.
    if (!v || vertexCount != 4)
        return texture;
    const float p = GetProgress(time);
    const float w = Lerp(widthStart, widthEnd, p);
    const float h = Lerp(heightStart, heightEnd, p);
    // A collapsed window hides the picture: every corner samples the same texel.
    if (w <= 0 || h <= 0) {
        for (int i = 0; i < 4; ++i)
            v[i].u = v[i].v = 0;
        return texture;
    }
    const float cx = Lerp(xStart, xEnd, p);
    const float cy = Lerp(yStart, yEnd, p);
    // Example: u from 0 to 1 with cx 0.5 and w 0.5 gives c 0.5 and e 0.25, so u becomes 0.25 to
    // 0.75. Corners 0 and 2 are the left edge, 1 and 3 the right.
    const float du = v[3].u - v[0].u, c = cx * du + v[0].u, e = w * du * 0.5f;
    v[0].u = v[2].u = c - e;
    v[1].u = v[3].u = c + e;
    const float dv = v[3].v - v[0].v, d = cy * dv + v[0].v, f = h * dv * 0.5f;
    v[0].v = v[1].v = d - f;
    v[2].v = v[3].v = d + f;
    const float dX = v[3].x - v[0].x, X = cx * dX + v[0].x, E = w * dX * 0.5f;
    v[0].x = v[2].x = X - E;
    v[1].x = v[3].x = X + E;
    // dY is corner 0 minus corner 3, so the centre is measured from corner 0's edge, as v is
    // measured from v[0].v.
    const float dY = v[0].y - v[3].y, Y = v[0].y - cy * dY, F = h * dY * 0.5f;
    v[0].y = v[1].y = Y + F;
    v[2].y = v[3].y = Y - F;
    return texture;
}

} // namespace zenolo
