// Effect files: the parser's view of the demo's Blur.fx (techniques, parameters, annotations,
// initial values), handles of array elements, files it must refuse, and a blur pass drawn on the
// machine's EGL device.
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxEffect.h"

#include "platform/base/Text.h"
#include "platform/ui/Application.h"
#include "tests/support/DecimalComma.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>

#include <pthread.h>

using namespace zenolo;

namespace {

// Builds the path of the demo's Blur.fx from the source tree and converts it to the wide form the
// effect loader takes.
std::wstring DemoBlur()
{
    return FromUtf8((zenolo::test::SourceDir() / "demo" / "QORMediaServer" / "Effects" / "Blur.fx")
                        .string());
}

TEST(GfxEffect, TheDemoBlurFileParsesAndValidates)
{
    std::string messages;
    auto effect = GfxEffect::CreateFromFile(DemoBlur(), &messages);
    ASSERT_TRUE(effect) << messages;
    EXPECT_TRUE(messages.empty()) << messages;
    for (const char *name : {"HorizontalBlur", "VerticalBlur", "VerticalBlurLow", "VerticalBlurHigh"}) {
        const int technique = effect->GetTechniqueByName(name);
        // A handle of 0 means "not found", as the NoSuchTechnique check below relies on.
        ASSERT_NE(technique, 0) << name;
        EXPECT_TRUE(effect->ValidateTechnique(technique)) << name;
    }
    EXPECT_EQ(effect->GetTechniqueByName("NoSuchTechnique"), 0);

    const int kernel = effect->GetParameterByName("texelKernelX");
    ASSERT_NE(kernel, 0);
    EXPECT_EQ(effect->GetAnnotationString(kernel, "ConvertPixelsToTexels"), "pixelKernelX");
    const int pixels = effect->GetParameterByName("pixelKernelX");
    // 56 bytes is 7 elements of two floats at four bytes each.
    EXPECT_EQ(effect->GetParameterBytes(pixels), 56); // float2[7]
    const std::vector<float> offsets = effect->GetFloats(pixels);
    ASSERT_EQ(offsets.size(), 14u);
    // Values are laid out x then y per element: [0] is the first x (-3), [12] the last x (3) and
    // [13] the last y (0).
    EXPECT_FLOAT_EQ(offsets[0], -3.0f);
    EXPECT_FLOAT_EQ(offsets[12], 3.0f);
    EXPECT_FLOAT_EQ(offsets[13], 0.0f);

    const int weights = effect->GetParameterByName("blurWeights");
    ASSERT_NE(weights, 0);
    const int n = effect->GetParameterComponents(weights); // one float, or a register's four
    EXPECT_EQ(effect->GetParameterElementCount(weights), 7);
    // Example: with one float per element, 7 × 1 × 4 = 28 bytes; with a register's four, 7 × 4 × 4
    // = 112.
    EXPECT_EQ(effect->GetParameterBytes(weights), 7 * n * 4);
    const int third = effect->GetParameterElement(weights, 3);
    ASSERT_NE(third, 0);
    EXPECT_FLOAT_EQ(effect->GetFloats(third)[0], 0.2161f);
    // Writing through the element handle changes the whole array at element 3's offset, 3 × n
    // floats in, and leaves element 2 at 0.1907.
    EXPECT_TRUE(effect->SetFloat(third, 0.5f));
    EXPECT_FLOAT_EQ(effect->GetFloats(weights)[size_t(3 * n)], 0.5f);
    EXPECT_FLOAT_EQ(effect->GetFloats(weights)[size_t(2 * n)], 0.1907f);
    EXPECT_EQ(effect->GetParameterElement(weights, 7), 0);

    // Each group of four floats is one vector. The 9s fill the third and fourth floats, which the
    // checks never read; set[k] is the first float of the second element.
    const float vectors[8] = {0.25f, 0.5f, 9, 9, -1, 2, 9, 9};
    EXPECT_TRUE(effect->SetVectorArray(kernel, vectors, 2));
    const std::vector<float> set = effect->GetFloats(kernel);
    const size_t k = size_t(effect->GetParameterComponents(kernel));
    EXPECT_FLOAT_EQ(set[0], 0.25f);
    EXPECT_FLOAT_EQ(set[1], 0.5f);
    EXPECT_FLOAT_EQ(set[k], -1.0f);
    EXPECT_FLOAT_EQ(set[k + 1], 2.0f);
}

// The application object takes the person's locale from the environment, where a decimal-comma
// desktop's C library reads "0.0702" as 0 and then 702. The file is read as it is written.
TEST(GfxEffect, TheWeightsReadExactlyUnderTheApplicationObjectOfADecimalCommaDesktop)
{
    test::DecimalCommaDesktop desktop;
    ASSERT_TRUE(desktop.ok());
    // Puts the process back to the C locale, so a decimal comma seen later can only come from
    // Application.
    std::setlocale(LC_ALL, "C");
    int argc = 1;
    char name[] = "platform_GfxEffect_test";
    char *argv[] = {name, nullptr};
    Application application(argc, argv);
    // Without the decimal-comma locale in force, the reading below would not test anything.
    ASSERT_TRUE(test::ProcessLocaleHasDecimalComma()) << "the application object took no locale";

    std::string messages;
    auto effect = GfxEffect::CreateFromFile(DemoBlur(), &messages);
    ASSERT_TRUE(effect) << messages;
    const int weights = effect->GetParameterByName("blurWeights");
    ASSERT_NE(weights, 0);
    const size_t n = size_t(effect->GetParameterComponents(weights));
    const std::vector<float> read = effect->GetFloats(weights);
    const float written[7] = {0.0702f, 0.1311f, 0.1907f, 0.2161f, 0.1907f, 0.1311f, 0.0702f};
    ASSERT_EQ(read.size(), 7 * n);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(read[i * n], written[i]) << "weight " << i;
    const std::vector<float> offsets = effect->GetFloats(effect->GetParameterByName("pixelKernelY"));
    ASSERT_EQ(offsets.size(), 14u);
    // In pixelKernelY the offsets sit in y: [1] is the first y and [13] the last.
    EXPECT_EQ(offsets[1], -3.0f);
    EXPECT_EQ(offsets[13], 3.0f);
}

TEST(GfxEffect, BrokenFilesAndPassesAreRefusedWithTheReason)
{
    std::string messages;
    // The signature's bracket never closes, so parsing fails and says why.
    EXPECT_FALSE(GfxEffect::Create("float4 Main( : COLOR0 { return 0; ", &messages));
    EXPECT_FALSE(messages.empty());
    EXPECT_FALSE(GfxEffect::CreateFromFile(L"/no/such/folder/x.fx", &messages));
    EXPECT_NE(messages.find("cannot open"), std::string::npos);

    // A pass whose shader does not compile: the file loads, its technique does not validate.
    auto effect = GfxEffect::Create(
        "float4 Good(float2 uv : TEXCOORD0) : COLOR0 { return float4(uv, 0, 1); }\n"
        "technique A { pass P0 { PixelShader = compile ps_2_0 Missing(); } }\n"
        "technique B { pass P0 { PixelShader = compile ps_2_0 Good(); } }\n",
        &messages);
    // The file still loads although technique A names a function that does not exist.
    ASSERT_TRUE(effect);
    EXPECT_NE(messages.find("Missing"), std::string::npos);
    EXPECT_FALSE(effect->ValidateTechnique(effect->GetTechniqueByName("A")));
    EXPECT_TRUE(effect->ValidateTechnique(effect->GetTechniqueByName("B")));
}

TEST(GfxEffect, ABlurPassSpreadsAColumnAcross)
{
    auto device = GfxDevice::Create(32, 8);
    ASSERT_TRUE(device);
    std::string messages;
    auto effect = GfxEffect::CreateFromFile(DemoBlur(), &messages);
    ASSERT_TRUE(effect) << messages;
    // A black 32 x 8 picture with one white column at x = 16.
    auto source = GfxTexture::Create(32, 8, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    {
        // The braces end the locked rect's life before the texture is handed to the effect.
        GfxLockedRect rect = source->LockRect();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 32; ++x)
                rect.Row(y)[x] = x == 16 ? 0xffffffffu : 0xff000000u;
    }
    const int kernel = effect->GetParameterByName("texelKernelX");
    std::vector<float> vectors(28, 0.0f);
    for (int i = 0; i < 7; ++i)
        vectors[size_t(4 * i)] = float(i - 3) / 32.0f;
    effect->SetVectorArray(kernel, vectors.data(), 7);
    effect->SetTexture(effect->GetParameterByName("textureSrcColor"), source);
    GfxVertex quad[4];
    // The four corners cover the whole clip space in triangle-strip order, with u and v running 0
    // to 1 across the texture.
    const float xs[4] = {-1, 1, -1, 1}, ys[4] = {1, 1, -1, -1}, us[4] = {0, 1, 0, 1},
                vs[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        quad[i].x = xs[i];
        quad[i].y = ys[i];
        quad[i].u = us[i];
        quad[i].v = vs[i];
    }
    {
        GfxDevice::ContextLock lock(*device);
        device->BeginScene();
        device->Clear(0);
        effect->SetTechnique(effect->GetTechniqueByName("HorizontalBlur"));
        // Begin returns the technique's pass count; HorizontalBlur has one pass.
        ASSERT_EQ(effect->Begin(), 1);
        ASSERT_TRUE(effect->BeginPass(*device, 0));
        device->DrawPrimitiveUP(GfxPrimitive::TriangleStrip, 2, quad);
        effect->EndPass();
        effect->End(*device);
        device->EndScene();
        device->Present();
    }
    auto frame = device->LastPresentedFrame();
    ASSERT_TRUE(frame);
    // Red is bits 16 to 23 of the pixel, read on row 4, the middle of the 8 rows.
    auto red = [&](int x) { return int((frame->Pixel(x, 4) >> 16) & 0xff); };
    // The default weights: 0.2161 at the centre, 0.1907, 0.1311, 0.0702 out to three pixels.
    EXPECT_NEAR(red(16), 55, 4);
    EXPECT_NEAR(red(15), 49, 4);
    EXPECT_NEAR(red(17), 49, 4);
    EXPECT_NEAR(red(13), 18, 4);
    EXPECT_EQ(red(11), 0);
    EXPECT_EQ(red(21), 0);
    EXPECT_FALSE(device->GetPixelShader()); // End leaves no shader behind
}

} // namespace

namespace {

// Joins `times` copies of `piece`; the reserve makes one allocation for the whole result.
std::string Repeat(const std::string &piece, size_t times)
{
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// One hostile effect text, with the piece of text its refusal must contain.
struct DamagedEffect
{
    const char *what;
    std::string text;
    const char *reason; // a piece of the refusal's text; "" for a file that loads
    // The file loads but its technique "T" does not validate (its shader is refused).
    bool techniqueRefused = false;
};

// Files a download may bring: each is refused with its reason, none takes the process down or
// asks for more memory than the file's own structure needs.
std::vector<DamagedEffect> DamagedEffects()
{
    // Sizes such as 100000 brackets or 30000 products reach far past any nesting or length bound
    // the parser allows.
    return {
        {"100 KB of '<'", std::string(100000, '<'), "bracket"},
        {"100 KB of '['", std::string(100000, '['), "bracket"},
        {"100 KB of '{'", std::string(100000, '{'), "bracket"},
        {"100 KB of '('", std::string(100000, '('), "bracket"},
        {"an annotation that never closes", "float x < " + std::string(100000, '<'), "bracket"},
        {"an annotation of 100 KB of '<'", "float x <" + std::string(100000, '<') + ">;",
         "annotations"},
        {"a texture annotation of 100 KB of '<'", "texture t <" + std::string(100000, '<') + ">;",
         "texture"},
        {"an initializer of deeply nested '['",
         "float x = {" + std::string(50000, '[') + std::string(50000, ']') + "};", "nested"},
        {"a function of deeply nested '('",
         "float4 F() : COLOR0 { return " + std::string(50000, '(') + "1" +
             std::string(50000, ')') + "; }",
         "nested"},
        {"a billion-element array", "float2 x[999999999];", "constant registers"},
        {"an array of 2^31 elements", "float2 x[2147483648];", "constant registers"},
        {"an array of 2^31 - 1 elements", "float4x4 x[2147483647];", "constant registers"},
        {"an array of 2^64 + 1 elements", "float x[18446744073709551617];", "constant registers"},
        {"an empty array", "float x[0];", "at least one element"},
        {"a negative array size", "float x[-1];", "not a number"},
        {"arrays that together need too many registers",
         "float4 a[200]; float4 b[200];", "constant registers"},
        {"a matrix array beyond the registers", "float4x4 m[57];", "constant registers"},
        {"a parameter without a name", "float [3];", "no name"},
        {"a declaration with trailing text", "float x y z;", "unexpected text"},
        {"100 KB of 'pass' in a technique",
         "technique T { " + Repeat("pass ", 20000) + "}", "", true},
        {"a shader of 30000 products",
         "float4 F(float2 uv : TEXCOORD0) : COLOR0 { return " + Repeat("uv.x*", 30000) + "1; }\n"
         "technique T { pass P { PixelShader = compile ps_2_0 F(); } }",
         "operators", true},
        {"a shader of 30000 swizzles",
         "float4 F(float2 uv : TEXCOORD0) : COLOR0 { return uv" + Repeat(".xy", 30000) + ".xyxy; }\n"
         "technique T { pass P { PixelShader = compile ps_2_0 F(); } }",
         "operators", true},
        // As deep and as long as the compiler is allowed to see: compiled, not a crash.
        {"a shader at the bounds",
         "float4 F(float2 uv : TEXCOORD0) : COLOR0 { return " + std::string(62, '(') +
             Repeat("uv.x*", 500) + "1" + std::string(62, ')') + "; }\n"
             "technique T { pass P { PixelShader = compile ps_2_0 F(); } }",
         ""},
        {"an unterminated string", "float x < string s = \"" + std::string(1000, 'a'), "string"},
        // The compiler itself crashed on a uniform declared again with another type.
        {"a parameter declared twice with two types",
         "float1 k[7] = { 1, 2, 3, 4, 5, 6, 7 };\nfloat2 k[7];\n"
         "float4 F(float2 uv : TEXCOORD0) : COLOR0 { return k[0].x; }\n"
         "technique T { pass P { PixelShader = compile ps_2_0 F(); } }",
         "declared twice"},
        {"a texture and a sampler of one name",
         "texture t; sampler2D t = sampler_state { Texture = <t>; };", "declared twice"},
    };
}

TEST(GfxEffect, DamagedFilesAreRefusedWithTheirReason)
{
    for (const DamagedEffect &d : DamagedEffects()) {
        std::string messages;
        auto effect = GfxEffect::Create(d.text, &messages);
        EXPECT_NE(messages.find(d.reason), std::string::npos) << d.what << ": " << messages;
        // A message under 1000 bytes shows the reason is reported without echoing the 100 KB
        // input.
        EXPECT_LT(messages.size(), 1000u) << d.what; // the reason, not the file
        // Three outcomes: the file loads but technique T is refused; a non-empty reason means
        // nothing loads; an empty reason means the file loads and T validates.
        if (d.techniqueRefused) {
            ASSERT_TRUE(effect) << d.what << ": " << messages;
            EXPECT_FALSE(effect->ValidateTechnique(effect->GetTechniqueByName("T"))) << d.what;
        } else if (*d.reason) {
            EXPECT_FALSE(effect) << d.what;
        } else {
            ASSERT_TRUE(effect) << d.what << ": " << messages;
            EXPECT_TRUE(effect->ValidateTechnique(effect->GetTechniqueByName("T"))) << d.what;
        }
    }
}

// The results are dropped; only that every file is read without the thread dying matters here.
void *ReadDamagedEffects(void *)
{
    for (const DamagedEffect &d : DamagedEffects()) {
        std::string messages;
        GfxEffect::Create(d.text, &messages);
    }
    return nullptr;
}

// The same files in a process of their own, read on a thread with a 512 KB stack (a release
// build's worker threads have no more room than that to spare): the process ends normally.
// ThreadSanitizer's instrumented frames are several times larger: four times the room there.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kSmallStack = 4 * 512 * 1024;
#else
constexpr size_t kSmallStack = 512 * 1024;
#endif
TEST(GfxEffect, DamagedFilesLeaveTheProcessRunning)
{
    // The "threadsafe" style runs the child in a fresh run of the test binary, so the new thread
    // starts from a clean process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 3 means the thread could not be made. A stack overflow ends the child with a
    // signal, which does not match ExitedWithCode(0).
    EXPECT_EXIT(
        {
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, kSmallStack);
            pthread_t thread;
            if (pthread_create(&thread, &attributes, ReadDamagedEffects, nullptr) != 0)
                std::exit(3);
            pthread_join(thread, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GfxEffect, ArraysUpToTheRegistersAreRead)
{
    std::string messages;
    // 200 float4 elements fit in the registers, unlike 400 in the damaged list. The initializer's
    // four values fill only the first element.
    auto effect = GfxEffect::Create("float4 big[200] = { 1, 2, 3, 4 };\nfloat4x4 m[6];\n", &messages);
    ASSERT_TRUE(effect) << messages;
    const int big = effect->GetParameterByName("big");
    EXPECT_EQ(effect->GetParameterElementCount(big), 200);
    EXPECT_EQ(effect->GetParameterBytes(big), 200 * 16);
    // Float index 3 is the w of big[0], the fourth initial value.
    EXPECT_FLOAT_EQ(effect->GetFloats(big)[3], 4.0f);
    EXPECT_EQ(effect->GetParameterElementCount(effect->GetParameterByName("m")), 6);
}

} // namespace
