#include "render/CSizeEffect.h"

#include "framework/XmlAttribute.h"
#include "framework/XmlToken.h"

namespace zenolo {

void CSizeEffect::RegisterClass()
{
    CEffect::RegisterClass({EFFECT_TYPE_SIZE, L"SizeEffect", &CreateInstance});
}

uint32_t CSizeEffect::GetTypeCode() const
{
    return EFFECT_TYPE_SIZE;
}

const wchar_t *CSizeEffect::GetElementName() const
{
    return L"SizeEffect";
}

float CSizeEffect::GetOrderKey() const
{
    return -0.81f;
}

bool CSizeEffect::SetAttribute(XmlAttribute *attribute)
{
    switch (attribute ? unsigned(attribute->GetTokenId()) : 0u) {
    case tok::startSize:
        sizeStart = sizeEnd = attribute->GetPercentValue();
        return true;
    case tok::endSize:
        sizeEnd = attribute->GetPercentValue();
        return true;
    default:
        return CEffect::SetAttribute(attribute);
    }
}

std::shared_ptr<GfxTexture> CSizeEffect::Apply(std::shared_ptr<GfxTexture> texture, GfxMatrix *,
                                               int, GfxVertex *vertices, int vertexCount, int time,
                                               int, int)
{
    if (!vertices)
        return texture;
    const float s = Lerp(sizeStart, sizeEnd, GetProgress(time));
    for (int i = 0; i < vertexCount; ++i) {
        vertices[i].x *= s;
        vertices[i].y *= s;
        vertices[i].z *= s;
    }
    return texture;
}

} // namespace zenolo
