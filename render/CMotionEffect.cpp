/*
 * Moves its node over the effect's time. The start and end offsets of each axis are interpolated
 * by the effect's progress and added to the translation row of the node's first transform.
 */
#include "render/CMotionEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "render/CSubgraph.h"

namespace zenolo {

// The six start and end tokens are taken here, one pair per axis; any other attribute falls
// through to the base's handling.
bool CMotionEffect::SetAttribute(XmlAttribute *attribute)
{
    return SetPercentRange(attribute, {{tok::startX, tok::endX, &offsetStart[0], &offsetEnd[0]},
                                       {tok::startY, tok::endY, &offsetStart[1], &offsetEnd[1]},
                                       {tok::startZ, tok::endZ, &offsetStart[2], &offsetEnd[2]}}) ||
           CEffect::SetAttribute(attribute);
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
    // In 2-D the offset becomes clip units: a dx of 0.25 adds 0.5 to x, and a dy of 0.25 lowers y
    // by 0.5. z is added unscaled either way.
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
