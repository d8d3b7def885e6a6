#include "render/CZoomEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"

#include <cmath>

namespace zenolo {

bool CZoomEffect::SetAttribute(XmlAttribute *attribute)
{
    return SetPercentRange(attribute, {{tok::startX, tok::endX, &xStart, &xEnd},
                                       {tok::startY, tok::endY, &yStart, &yEnd},
                                       {tok::startZ, tok::endZ, &zStart, &zEnd},
                                       {tok::startSize, tok::endSize, &sizeStart, &sizeEnd}}) ||
           CEffect::SetAttribute(attribute);
}

std::shared_ptr<GfxTexture> CZoomEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                               int, GfxVertex *v, int vertexCount, int time, int,
                                               int)
{
    // Works on the four corners of a quad only.
    if (!v || vertexCount != 4)
        return texture;
    const float p = GetProgress(time);
    float cx = Lerp(xStart, xEnd, p);
    float cy = Lerp(yStart, yEnd, p);
    const float size = Lerp(sizeStart, sizeEnd, p);
    float k = size != 0.0f ? 0.5f / size : 0.5f;
    // A window wider or taller than the texture would show the empty border beside the
    // picture: a zoom below 100 percent shows at most the whole texture, scaled alike in both
    // directions so the picture keeps its proportions.
    const float spanU = std::fabs(v[3].u - v[0].u), spanV = std::fabs(v[3].v - v[0].v);
    if (spanU > 0 && spanU * k > 0.5f)
        k = 0.5f / spanU;
    if (spanV > 0 && spanV * k > 0.5f)
        k = 0.5f / spanV;
    const float hw = (v[3].u - v[0].u) * k;
    const float hh = (v[3].v - v[0].v) * k;
    if (cx - hw < 0)
        cx = hw;
    else if (cx + hw > 1)
        cx = 1 - hw;
    if (cy - hh < 0)
        cy = hh;
    else if (cy + hh > 1)
        cy = 1 - hh;
    v[0].u = v[2].u = cx - hw;
    v[1].u = v[3].u = cx + hw;
    v[0].v = v[1].v = cy - hh;
    v[2].v = v[3].v = cy + hh;
    return texture;
}

} // namespace zenolo
