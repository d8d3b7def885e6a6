#include "render/CRollEffect.h"

#include "framework/XmlAttribute.h"
#include "framework/XmlToken.h"
#include "render/CSubgraph.h"

namespace zenolo {

void CRollEffect::RegisterClass()
{
    CEffect::RegisterClass({EFFECT_TYPE_ROLL, L"RollEffect", &CreateInstance});
}

uint32_t CRollEffect::GetTypeCode() const
{
    return EFFECT_TYPE_ROLL;
}

const wchar_t *CRollEffect::GetElementName() const
{
    return L"RollEffect";
}

float CRollEffect::GetOrderKey() const
{
    return -0.71f;
}

bool CRollEffect::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::startX:
        xStart = xEnd = attribute->GetPercentValue();
        return true;
    case tok::endX:
        xEnd = attribute->GetPercentValue();
        return true;
    case tok::startY:
        yStart = yEnd = attribute->GetPercentValue();
        return true;
    case tok::endY:
        yEnd = attribute->GetPercentValue();
        return true;
    case tok::startZ:
        zStart = zEnd = attribute->GetPercentValue();
        return true;
    case tok::endZ:
        zEnd = attribute->GetPercentValue();
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

std::shared_ptr<GfxTexture> CRollEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                               int, GfxVertex *v, int vertexCount, int time, int,
                                               int)
{
    if (!v || vertexCount != 4)
        return texture;
    const float p = GetProgress(time);
    float dx = Lerp(xStart, xEnd, p);
    float dy = Lerp(yStart, yEnd, p);
    // A text's quad shows only part of its texture: roll by fractions of that part.
    if (m_owner && m_owner->IsType(SUBGRAPH_TYPE_TEXT, false)) {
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
