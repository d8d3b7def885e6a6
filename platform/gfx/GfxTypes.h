#pragma once
// Device result codes, the vertex and the small value types of the graphics layer. The layer keeps
// the conventions of the device the render engine was designed on: row-vector left-handed matrices,
// BGRA texels with v = 0 at the top, border addressing, straight-alpha blending.

#include "platform/base/Result.h"

#include <cstdint>

namespace zenolo {

// Device errors, with the values the design's messages were written for.
constexpr HRESULT GFXERR_DEVICELOST = HRESULT(0x88760868u);
constexpr HRESULT GFXERR_DEVICENOTRESET = HRESULT(0x88760869u);
constexpr HRESULT GFXERR_NOTAVAILABLE = HRESULT(0x8876086Au);
constexpr HRESULT GFXERR_OUTOFVIDEOMEMORY = HRESULT(0x8876017Cu);
constexpr HRESULT GFXERR_INVALIDCALL = HRESULT(0x8876086Cu);

// The render nodes' vertex: 32 bytes, position, diffuse colour (0xAARRGGBB) and two pairs of
// texture coordinates. Quads are triangle strips: 0 top left, 1 top right, 2 bottom left,
// 3 bottom right.
struct GfxVertex
{
    float x = 0, y = 0, z = 0;
    std::uint32_t diffuse = 0xffffffff;
    float u = 0, v = 0;
    float u2 = 0, v2 = 0;
};
static_assert(sizeof(GfxVertex) == 32, "the vertex layout is 32 bytes");

// The vertex format code of GfxVertex (position, diffuse, two texture coordinate sets).
constexpr std::uint32_t kGfxVertexFormat = 0x242;

struct GfxRect
{
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct GfxViewport
{
    int x = 0, y = 0, width = 0, height = 0;
};

enum class GfxFormat {
    A8R8G8B8, // 32-bit BGRA in memory
    X8R8G8B8, // as above, alpha ignored (reads 255)
    R8G8B8,   // kept as 32-bit texels, alpha 255
    DXT5,     // kept uncompressed as A8R8G8B8
};

enum class GfxUsage { None, RenderTarget, Dynamic };

enum class GfxPool { Default, Managed, SystemMem };

enum class GfxTransformType { World, View, Projection };

enum class GfxPrimitive { TriangleStrip, TriangleList, TriangleFan };

enum class GfxBlend {
    Zero = 1,
    One = 2,
    SrcColor = 3,
    InvSrcColor = 4,
    SrcAlpha = 5,
    InvSrcAlpha = 6,
    DestAlpha = 7,
    InvDestAlpha = 8,
    DestColor = 9,
    InvDestColor = 10
};

enum class GfxAddress { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4 };

enum class GfxFilter { None = 0, Point = 1, Linear = 2 };

// Render states the layer honours; the others of the design (lighting, culling, dithering,
// depth and stencil, ambient) are accepted and have no effect here, because the engine never
// turns them on.
enum class GfxRenderState {
    AlphaBlendEnable,
    SrcBlend,
    DestBlend,
    Lighting,
    CullMode,
    ZEnable,
    DitherEnable,
    StencilEnable,
    Ambient,
};

enum class GfxSamplerStateType { AddressU, AddressV, MagFilter, MinFilter, MipFilter, BorderColor };

// What the fixed-function stage 0 does with the texture and the vertex colour.
enum class GfxStageOp {
    Modulate,      // texture x diffuse (colour and alpha); diffuse alone when no texture is set
    SelectDiffuse, // the vertex colour only
    SelectTexture, // the texture only
};

} // namespace zenolo
