/*
 * Turns key-framed eye, look and up points into a node's view and projection matrices.
 * SetAttribute appends key frames to three lists, ValueAt interpolates a list linearly at a given
 * time, and Apply writes the view into transforms[1] and the projection into transforms[2]. The
 * texture always passes through unchanged.
 */
#include "render/CCameraEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "render/CSubgraph.h"

#include <cmath>

namespace zenolo {

namespace {
// Multiplying by this converts degrees to radians.
constexpr float kDegrees = 0.017453292f;

// Keys are appended, so a repeated attribute adds to the list instead of replacing it.
void ReadKeys(const XmlAttribute *attribute, std::vector<CCameraEffect::KeyFrame> &keys)
{
    std::vector<XmlKeyFrame> frames;
    attribute->GetKeyFrameValue(frames);
    for (const XmlKeyFrame &f : frames)
        keys.push_back({f.time, f.x, f.y, f.z});
}
} // namespace

bool CCameraEffect::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::seriesType:
        seriesType = uint32_t(attribute->GetFormatValue(CameraSeriesTokens));
        return true;
    case tok::fieldOfView:
        fieldOfView = attribute->GetFloatValue() * kDegrees;
        return true;
    case tok::eyeValues:
        ReadKeys(attribute, eyeKeys);
        return true;
    case tok::lookValues:
        ReadKeys(attribute, lookKeys);
        return true;
    case tok::upValues:
        ReadKeys(attribute, upKeys);
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

CCameraEffect::KeyFrame CCameraEffect::ValueAt(const std::vector<KeyFrame> &keys, int t,
                                               bool *interpolated)
{
    if (interpolated)
        *interpolated = false;
    if (keys.empty())
        return {};
    // next is the first key at or after t, and previous is the key before it. A t before the first
    // key makes both the first key, and a t after the last makes both the last.
    size_t next = 0, previous = 0;
    bool found = false;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].time >= t) {
            next = i;
            previous = i > 0 ? i - 1 : 0;
            found = true;
            break;
        }
    }
    if (!found)
        next = previous = keys.size() - 1;
    const KeyFrame &a = keys[previous], &b = keys[next];
    const float span = float(b.time - a.time);
    // With integer times this holds only when the two keys differ in time. Example: keys x=0 at 0
    // and x=1 at 1000 with t=250 give f=0.25 and x=0.25. Outside the keys the span is 0, so the
    // key itself comes back with its own time.
    if (span >= 0.001f) {
        float f = float(t - a.time) / span;
        if (interpolated)
            *interpolated = true;
        return {t, a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
    }
    return a;
}

std::shared_ptr<GfxTexture> CCameraEffect::Apply(std::shared_ptr<GfxTexture> texture,
                                                 GfxMatrix *transforms, int transformCount,
                                                 GfxVertex *vertices, int, int time, int width,
                                                 int height)
{
    if (!transforms || transformCount < 3 || !vertices)
        return texture;
    const bool is3D = m_owner && m_owner->IsRender3D();
    GfxVector3 eye{0, 0, -0.5f}, look{0, 0, 0}, up{0, 1, 0};
    // In 2D the key values are doubled and y is negated, so x 0.25, y 0.5 becomes 0.5, -1; for up
    // keys z is left unscaled.
    auto scaled = [&](const KeyFrame &k, bool scaleZ) {
        if (is3D)
            return GfxVector3{k.x, k.y, k.z};
        return GfxVector3{k.x * 2, k.y * -2, scaleZ ? k.z * 2 : k.z};
    };
    if (!eyeKeys.empty())
        eye = scaled(ValueAt(eyeKeys, time), true);
    if (!lookKeys.empty())
        look = scaled(ValueAt(lookKeys, time), true);
    if (!upKeys.empty()) {
        bool between = false;
        KeyFrame found = ValueAt(upKeys, time, &between);
        // Between two up keys only x and y are interpolated; the z is 0 there.
        GfxVector3 u = scaled(found, false);
        if (between)
            u.z = 0;
        // The up vector is rebuilt from the angle of its x and y: u=(1,0) gives th 0 and up
        // (0,-1,z).
        const float th = std::atan2(u.y, u.x);
        up = {-std::sin(th), -std::cos(th), u.z};
    } else if (seriesType & 0x100) {
        const float th = std::atan2(look.y - eye.y, look.x - eye.x);
        up = {-std::sin(th), -std::cos(th), 0};
    }
    up = Normalize(up);
    transforms[1] = GfxMatrix::LookAtLH(eye, look, up);
    float f, r;
    // In 3D the aspect is the window's width over its height, falling back to 1 for a zero height;
    // otherwise a different default field of view is used with aspect 1. The near plane is 0 and
    // the far plane 100.
    if (is3D) {
        f = fieldOfView > 0.01f ? fieldOfView : 0.7853982f;
        r = height > 0 ? float(width) / float(height) : 1.0f;
    } else {
        f = fieldOfView > 0.01f ? fieldOfView : 1.5707964f;
        r = 1.0f;
    }
    transforms[2] = GfxMatrix::PerspectiveFovLH(f, r, 0.0f, 100.0f);
    return texture;
}

} // namespace zenolo
