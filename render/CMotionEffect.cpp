#include "render/CMotionEffect.h"

#include "framework/XmlAttribute.h"
#include "framework/XmlToken.h"
#include "render/CSubgraph.h"

namespace zenolo {

void CMotionEffect::RegisterClass()
{
    CEffect::RegisterClass({EFFECT_TYPE_MOTION, L"MotionEffect", &CreateInstance});
}

uint32_t CMotionEffect::GetTypeCode() const
{
    return EFFECT_TYPE_MOTION;
}

const wchar_t *CMotionEffect::GetElementName() const
{
    return L"MotionEffect";
}

float CMotionEffect::GetOrderKey() const
{
    return -0.6f;
}

bool CMotionEffect::SetAttribute(XmlAttribute *attribute)
{
    const unsigned id = attribute ? unsigned(attribute->GetTokenId()) : 0u;
    switch (id) {
    case tok::startX:
    case tok::startY:
    case tok::startZ: {
        int i = int(id - tok::startX);
        offsetStart[i] = offsetEnd[i] = attribute->GetPercentValue();
        return true;
    }
    case tok::endX:
    case tok::endY:
    case tok::endZ:
        offsetEnd[id - tok::endX] = attribute->GetPercentValue();
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

std::shared_ptr<GfxTexture> CMotionEffect::Apply(std::shared_ptr<GfxTexture> texture,
                                                 GfxMatrix *transforms, int transformCount,
                                                 GfxVertex *, int, int time, int, int)
{
    if (!transforms || transformCount < 1)
        return texture;
    const float p = GetProgress(time);
    const float dx = Lerp(offsetStart[0], offsetEnd[0], p);
    const float dy = Lerp(offsetStart[1], offsetEnd[1], p);
    const float dz = Lerp(offsetStart[2], offsetEnd[2], p);
    GfxMatrix &world = transforms[0];
    if (m_owner && m_owner->IsRender3D()) {
        world.m[3][0] += dx;
        world.m[3][1] += dy;
    } else {
        // Clip units: 100 percent is the whole width (2), positive y moves down.
        world.m[3][0] += 2 * dx;
        world.m[3][1] += -2 * dy;
    }
    world.m[3][2] += dz;
    return texture;
}

} // namespace zenolo
