/*
 * Scrolls a quad's texture by adding the same u and v shift to every corner. The shift is
 * interpolated between the start and end percentages at the effect's progress. Text quads scale it
 * to the slice of texture they show.
 */
#include "render/CRollEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "render/CSubgraph.h"

namespace zenolo {

bool CRollEffect::SetAttribute(XmlAttribute *attribute)
{
    // Each row pairs a start and an end token with the fields they fill. An attribute that none of
    // them matches goes on to the base effect.
    return SetPercentRange(attribute, {{tok::startX, tok::endX, &xStart, &xEnd},
                                       {tok::startY, tok::endY, &yStart, &yEnd},
                                       {tok::startZ, tok::endZ, &zStart, &zEnd}}) ||
           CEffect::SetAttribute(attribute);
}

std::shared_ptr<GfxTexture> CRollEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                               int, GfxVertex *v, int vertexCount, int time, int,
                                               int)
{
    // Only a four-corner quad is shifted; anything else passes the texture on untouched.
    if (!v || vertexCount != 4)
        return texture;
    const float p = GetProgress(time);
    float dx = Lerp(xStart, xEnd, p);
    float dy = Lerp(yStart, yEnd, p);
    // A text's quad shows only part of its texture: roll by fractions of that part.
    if (m_owner && m_owner->IsType(SUBGRAPH_TYPE_TEXT, false)) {
        // Example: a text quad with u from 0.25 to 0.75 and dx 0.5 shifts by 0.25, which is half
        // of its visible slice.
        dx *= v[3].u - v[0].u;
        dy *= v[3].v - v[0].v;
    }
    for (int i = 0; i < 4; ++i) {
        v[i].u += dx;
        v[i].v += dy;
    }
    return texture;
}

} // namespace zenolo
