/*
 * Implements the fade. Alpha is held as a byte per end, and Apply scales the alpha byte of each
 * vertex's diffuse colour by the value interpolated for the current progress. The colour channels
 * and the texture are left as they are.
 */
#include "render/CFadeEffect.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"

namespace zenolo {

namespace {
uint8_t PercentToByte(float fraction)
{
    // The fraction is scaled to 0..255, clamped and truncated: 0.5 gives 127.
    float value = fraction * 255.0f;
    if (value <= 0)
        return 0;
    return value >= 255.0f ? 255 : uint8_t(value);
}
} // namespace

void CFadeEffect::SetStartAlpha(float percent)
{
    alphaStart = PercentToByte(percent / 100.0f);
}

void CFadeEffect::SetEndAlpha(float percent)
{
    alphaEnd = PercentToByte(percent / 100.0f);
}

bool CFadeEffect::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::startAlpha:
    case tok::startLevel:
        // A start also sets the end, so a fade given only a start holds still.
        alphaStart = alphaEnd = PercentToByte(attribute->GetPercentValue());
        return true;
    case tok::endAlpha:
    case tok::endLevel:
        alphaEnd = PercentToByte(attribute->GetPercentValue());
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

std::shared_ptr<GfxTexture> CFadeEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                               int, GfxVertex *v, int vertexCount, int time, int,
                                               int)
{
    if (!v)
        return texture;
    const float p = GetProgress(time);
    // The byte is interpolated and truncated toward zero. From 255 to 0 at progress 0.5,
    // int(-127.5) is -127, so m is 128.
    const uint32_t m = uint8_t(int(alphaStart) + int((int(alphaEnd) - int(alphaStart)) * p));
    for (int i = 0; i < vertexCount; ++i) {
        uint32_t a = v[i].diffuse >> 24;
        // Only the alpha byte changes: alpha 200 with m 128 becomes 200*128/255 = 100.
        a = a * m / 255;
        v[i].diffuse = (v[i].diffuse & 0x00ffffffu) | (a << 24);
    }
    return texture;
}

} // namespace zenolo
