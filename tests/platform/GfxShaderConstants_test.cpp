// Pixel-shader constants of every type reach the shader from the float registers, read back as
// pixels: scalars, vectors, a float4x4 (registers hold its columns), bool, arrays, register(cN),
// and the packing reported for each constant; and COLOR1 (no specular colour) reads 0.
#include "platform/gfx/GfxDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace zenolo;

namespace {

// One constant register: its index as in cN and the four floats written to it.
struct Register
{
    int index;
    float value[4];
};

// A pixel shader whose Main builds its colour from constants, the registers to fill before
// drawing, and the pixel expected in the frame's middle.
struct Case
{
    const char *what;
    const char *hlsl;
    std::vector<Register> registers;
    uint32_t expected; // 0xAARRGGBB
};

// Makes a fresh 8 x 8 device for each call, so no constant or shader from an earlier case is left
// behind. A failed device or compile is recorded as a failure and returns 0, so the other cases
// still run.
uint32_t Draw(const Case &c, uint32_t diffuse = 0xffffffff)
{
    std::string error;
    auto device = GfxDevice::Create(8, 8, &error);
    EXPECT_TRUE(device) << error;
    if (!device)
        return 0;
    std::string messages;
    auto shader = GfxPixelShader::Compile(c.hlsl, "Main", "ps_2_0", &messages);
    EXPECT_TRUE(shader) << c.what << ": " << messages;
    if (!shader)
        return 0;
    for (const Register &r : c.registers)
        device->SetPixelShaderConstantF(r.index, r.value, 1);
    device->SetPixelShader(shader);
    device->SetRenderState(GfxRenderState::AlphaBlendEnable, 0); // the output as it is
    // The quad spans clip space from -1 to 1, so it covers every pixel; diffuse is the same at all
    // four corners.
    GfxVertex v[4];
    v[0] = {-1, 1, 0, diffuse, 0, 0, 0, 0};
    v[1] = {1, 1, 0, diffuse, 1, 0, 1, 0};
    v[2] = {-1, -1, 0, diffuse, 0, 1, 0, 1};
    v[3] = {1, -1, 0, diffuse, 1, 1, 1, 1};
    EXPECT_EQ(device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, v), S_OK) << c.what;
    EXPECT_EQ(device->Present(), S_OK);
    // (4, 4) is the middle of the 8 x 8 frame, away from the quad's edges.
    return device->LastPresentedFrame()->Pixel(4, 4);
}

::testing::AssertionResult Near(uint32_t got, uint32_t expected)
{
    // Compares alpha and the three colour bytes one by one, allowing 2 each: 0.5 x 255 = 127.5 may
    // come back as 0x7F or 0x80.
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((got >> shift) & 0xff) - int((expected >> shift) & 0xff)) > 2) {
            char text[64];
            std::snprintf(text, sizeof text, "0x%08X, expected 0x%08X", got, expected);
            return ::testing::AssertionFailure() << text;
        }
    return ::testing::AssertionSuccess();
}

TEST(GfxShaderConstants, EveryTypeReachesTheShader)
{
    // Unread components hold 0.9 or 1 so that reading the wrong one shows. In the column case,
    // mul(m, float4(0, 1, 0, 0)) yields column 1, which is c1 whole: 0.2, 0.4, 0.6 and 0.8 give
    // 0x33, 0x66, 0x99 and alpha 0xCC. In packing, a is c0.x = 0.2, b is c0.zw = 0.4 and 0.6, and
    // v.w is c1.w = 0.8, which gives the same pixel.
    const Case cases[] = {
        {"float", "float k; float4 Main() : COLOR { return float4(k, 0, 0, 1); }",
         {{0, {0.5f, 0.9f, 0.9f, 0.9f}}},
         0xff800000},
        {"float2", "float2 k; float4 Main() : COLOR { return float4(k, 0, 1); }",
         {{0, {0.25f, 0.75f, 0.9f, 0.9f}}},
         0xff40bf00},
        {"float3", "float3 k; float4 Main() : COLOR { return float4(k, 1); }",
         {{0, {1.0f, 0.5f, 0.25f, 0.9f}}},
         0xffff8040},
        {"float4", "float4 k; float4 Main() : COLOR { return k; }",
         {{0, {0.0f, 0.0f, 1.0f, 1.0f}}},
         0xff0000ff},
        // Registers hold the matrix's columns: row 0 is the x of c0 .. c3.
        {"float4x4",
         "float4x4 m; float4 Main() : COLOR { return mul(float4(1, 0, 0, 0), m); }",
         {{0, {0.2f, 0.9f, 0.9f, 0.9f}},
          {1, {0.4f, 0.9f, 0.9f, 0.9f}},
          {2, {0.6f, 0.9f, 0.9f, 0.9f}},
          {3, {0.8f, 0.9f, 0.9f, 0.9f}}},
         0xcc336699},
        {"float4x4 column",
         "float4x4 m; float4 Main() : COLOR { return mul(m, float4(0, 1, 0, 0)); }",
         {{0, {0.1f, 0.2f, 0.3f, 0.4f}},
          {1, {0.2f, 0.4f, 0.6f, 0.8f}},
          {2, {0.9f, 0.9f, 0.9f, 0.9f}},
          {3, {0.9f, 0.9f, 0.9f, 0.9f}}},
         0xcc336699},
        {"bool true",
         "bool flag; float4 Main() : COLOR { return flag ? float4(0, 1, 0, 1) : float4(1, 0, 0, 1); }",
         {{0, {1.0f, 0, 0, 0}}},
         0xff00ff00},
        {"bool false",
         "bool flag; float4 Main() : COLOR { return flag ? float4(0, 1, 0, 1) : float4(1, 0, 0, 1); }",
         {{0, {0.0f, 1.0f, 1.0f, 1.0f}}},
         0xffff0000},
        {"float4 array", "float4 a[2]; float4 Main() : COLOR { return a[1]; }",
         {{0, {1, 1, 1, 1}}, {1, {0.0f, 1.0f, 0.0f, 1.0f}}},
         0xff00ff00},
        {"register(c5)", "float4 t : register(c5); float4 Main() : COLOR { return t; }",
         {{0, {1, 1, 1, 1}}, {5, {1.0f, 0.0f, 1.0f, 1.0f}}},
         0xffff00ff},
        // A scalar and a vector share register 0 (x, then z and w); the float4 takes c1.
        {"packing",
         "float a; float2 b; float4 v; float4 Main() : COLOR { return float4(a, b, v.w); }",
         {{0, {0.2f, 0.9f, 0.4f, 0.6f}}, {1, {0.9f, 0.9f, 0.9f, 0.8f}}},
         0xcc336699},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails, each failure tagged
    // with its name.
    for (const Case &c : cases)
        EXPECT_TRUE(Near(Draw(c), c.expected)) << c.what;
}

TEST(GfxShaderConstants, EachConstantReportsWhereItLives)
{
    std::string messages;
    // Every constant takes part in Main's result.
    auto shader = GfxPixelShader::Compile(
        "float a; float2 b; float4x4 m; bool flag; float4 arr[3]; float e : register(c12);\n"
        "float4 Main() : COLOR { return float4(a, b, e) + mul(float4(1, 0, 0, 0), m) + arr[2] "
        "+ (flag ? 1 : 0); }",
        "Main", "ps_2_0", &messages);
    ASSERT_TRUE(shader) << messages;
    struct Expected
    {
        const char *name;
        int reg, component, columns, arraySize;
    };
    // m takes c1 to c4 (four columns), so flag follows at c5 and arr fills c6 to c8; e sits at c12
    // by its register(c12). Non-arrays report an arraySize of 0.
    const Expected expected[] = {
        {"a", 0, 0, 1, 0}, {"b", 0, 2, 1, 0},    {"m", 1, 0, 4, 0},
        {"flag", 5, 0, 1, 0}, {"arr", 6, 0, 1, 3}, {"e", 12, 0, 1, 0},
    };
    for (const Expected &e : expected) {
        const GfxPixelShader::Constant *c = shader->FindConstant(e.name);
        ASSERT_TRUE(c) << e.name;
        EXPECT_EQ(c->reg, e.reg) << e.name;
        EXPECT_EQ(c->component, e.component) << e.name;
        EXPECT_EQ(c->columns, e.columns) << e.name;
        EXPECT_EQ(c->arraySize, e.arraySize) << e.name;
    }
    EXPECT_EQ(shader->FindConstant("missing"), nullptr);
}

TEST(GfxShaderConstants, SpecularColourReadsZero)
{
    // The vertices carry only a diffuse colour, so COLOR1 must read 0 for d + s to equal the
    // diffuse 0x80404040 unchanged.
    const Case sum{"COLOR1",
                   "float4 Main(float4 d : COLOR0, float4 s : COLOR1) : COLOR { return d + s; }",
                   {},
                   0x80404040};
    EXPECT_TRUE(Near(Draw(sum, 0x80404040), sum.expected));
    // Alone, COLOR1 is 0 in every channel, alpha included, so the pixel is 0x00000000 even with a
    // white diffuse.
    const Case alone{"COLOR1 alone", "float4 Main(float4 s : COLOR1) : COLOR { return s; }", {}, 0};
    EXPECT_TRUE(Near(Draw(alone, 0xffffffff), 0x00000000));
}

} // namespace
