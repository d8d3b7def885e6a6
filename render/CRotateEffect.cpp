/*
 * Turns a node by rewriting its world matrix. The angle and pivot for each axis are interpolated
 * at the effect's progress. The world's translation is lifted off and the node is shifted by the
 * pivot. It is then turned about z, then y, then x, and both shifts are put back. SetAttribute
 * fills the degree and percent fields that Apply reads, and angles are stored in radians.
 */
#include "render/CRotateEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "render/CSubgraph.h"

#include <cmath>

namespace zenolo {

namespace {
// Degrees to radians, so the angles can go straight to sin, cos and the rotation matrices.
constexpr float kDegrees = 0.017453292f;
}

bool CRotateEffect::SetAttribute(XmlAttribute *attribute)
{
    const unsigned id = attribute ? unsigned(attribute->GetTokenId()) : 0u;
    switch (id) {
    case tok::startX:
    case tok::startY:
    case tok::startZ: {
        // Relies on the X, Y and Z tokens having consecutive ids in that order, so the difference
        // indexes the three-element arrays; the end and axis cases below rely on the same.
        int i = int(id - tok::startX);
        angleStart[i] = angleEnd[i] = attribute->GetFloatValue() * kDegrees;
        return true;
    }
    case tok::endX:
    case tok::endY:
    case tok::endZ:
        angleEnd[id - tok::endX] = attribute->GetFloatValue() * kDegrees;
        return true;
    case tok::startAxisX:
    case tok::startAxisY:
    case tok::startAxisZ: {
        int i = int(id - tok::startAxisX);
        pivotStart[i] = attribute->GetPercentValue();
        // An end pivot set earlier is kept, while one still at 0 follows the start, so startAxisX
        // 50% alone gives a fixed pivot of 0.5. An explicit end of 0 is overwritten this way.
        if (pivotEnd[i] == 0.0f)
            pivotEnd[i] = pivotStart[i];
        return true;
    }
    case tok::endAxisX:
    case tok::endAxisY:
    case tok::endAxisZ:
        pivotEnd[id - tok::endAxisX] = attribute->GetPercentValue();
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

std::shared_ptr<GfxTexture> CRotateEffect::Apply(std::shared_ptr<GfxTexture> texture,
                                                 GfxMatrix *transforms, int transformCount,
                                                 GfxVertex *, int, int time, int width, int height)
{
    // Works on the world matrix: nodes without matrices (audio) are left alone.
    if (!transforms || transformCount < 1)
        return texture;
    const float p = GetProgress(time);
    const float ax = Lerp(angleStart[0], angleEnd[0], p);
    const float ay = Lerp(angleStart[1], angleEnd[1], p);
    const float az = Lerp(angleStart[2], angleEnd[2], p);
    const float px = Lerp(pivotStart[0], pivotEnd[0], p);
    const float py = Lerp(pivotStart[1], pivotEnd[1], p);
    const float pz = Lerp(pivotStart[2], pivotEnd[2], p);
    const bool is3D = m_owner && m_owner->IsRender3D();
    // Example: a 1920x1080 target gives q = 0.5625.
    const float q = is3D || width == 0 ? 1.0f : float(height) / float(width);

    GfxMatrix &world = transforms[0];
    const float tx = world.m[3][0], ty = world.m[3][1], tz = world.m[3][2];
    GfxMatrix m =
        world * GfxMatrix::Translation(-tx, -ty, -tz) * GfxMatrix::Translation(px, py, pz);
    if (az != 0.0f) {
        // A turn about z corrected for the target's aspect in 2-D, so squares stay square.
        GfxMatrix rz = GfxMatrix::Identity();
        const float c = std::cos(az), s = std::sin(az);
        rz.m[0][0] = c;
        // With q 0.5625 and a 90 degree turn, a point 1 clip unit to the right (960 pixels) lands
        // 1/q = 1.778 clip units up, again 960 pixels, so the turn is a true one in pixels.
        rz.m[0][1] = s / q;
        rz.m[1][0] = -q * s;
        rz.m[1][1] = c;
        m = m * rz;
    }
    if (ay != 0.0f)
        m = m * GfxMatrix::RotationY(ay);
    if (ax != 0.0f)
        m = m * GfxMatrix::RotationX(ax);
    // The pivot shift is undone before the original translation goes back, so a zero pivot turns
    // the node about its own position.
    world = m * GfxMatrix::Translation(-px, -py, -pz) * GfxMatrix::Translation(tx, ty, tz);
    return texture;
}

} // namespace zenolo
