// The filter effect: file names from the filter words, the folder computed without moving the
// process-wide one, one compile for forty pictures, the gradient texture on stage 1, and the
// demo's shaders drawing pictures on the EGL device.
#include "RenderFixture.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "platform/ui/MessageBox.h"
#include "render/CFilterEffect.h"
#include "render/CImageSubgraph.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

using namespace zenolo;
using namespace zenolo::test;

namespace {

using Attributes = std::initializer_list<std::pair<const wchar_t *, const wchar_t *>>;

// Works for any object with GetElementName and XmlRead. Attributes are added in list order, which
// decides what src changes.
template<class Object> void Read(Object &object, Attributes list)
{
    XmlElement element(object.GetElementName());
    for (const auto &[name, value] : list)
        element.AddAttributeByName(name, value);
    object.XmlRead(nullptr, &element);
}

TEST(CFilterEffectAttributes, PathsFromTheFilterWordAndTheSourceFolder)
{
    // GetMediaServerFolder later reports this path without its last part, Style1. The filter word
    // names both the .psh and .tif files in that folder's PixelShaders subfolder.
    SetMediaServerFolder(L"C:\\Data\\QORMediaServer\\Style1");
    CFilterEffect plain;
    Read(plain, {{L"addFilter", L"red-enhance"}});
    EXPECT_EQ(plain.GetFlags(), FILTER_RED_ENHANCE);
    EXPECT_EQ(plain.GetShaderPath(), L"C:\\Data\\QORMediaServer\\PixelShaders\\red-enhance.psh");
    EXPECT_EQ(plain.GetTexturePath(), L"C:\\Data\\QORMediaServer\\PixelShaders\\red-enhance.tif");

    // src first: its folder serves this effect only; the process-wide folder stays.
    CFilterEffect sourced;
    // src is read before filterType. The texture path is src itself, and the shader comes from the
    // PixelShaders folder beside src's parent, so Pictures is replaced.
    Read(sourced, {{L"src", L"D:\\Other\\MyMediaServer\\Pictures\\g.tif"}, {L"filterType", L"gradient"}});
    EXPECT_EQ(sourced.GetTexturePath(), L"D:\\Other\\MyMediaServer\\Pictures\\g.tif");
    EXPECT_EQ(sourced.GetShaderPath(), L"D:\\Other\\MyMediaServer\\PixelShaders\\gradient.psh");
    EXPECT_EQ(GetMediaServerFolder(), L"C:\\Data\\QORMediaServer");

    // A clone keeps the shader path that was derived from src.
    auto copy = sourced.Clone();
    EXPECT_EQ(static_cast<CFilterEffect &>(*copy).GetShaderPath(), sourced.GetShaderPath());
}

// The caches are cleared so reference counts start at zero. The demo shaders are copied into the
// temporary PixelShaders folder, and the media folder is set to a Style path under it, so the
// filter words resolve to those copies.
class FilterTest : public RenderTest
{
protected:
    void SetUp() override
    {
        ThePixelShaderCache().Clear();
        TheShaderTextureCache().Clear();
        TheImageTextureCache().Clear();
        const auto shaders = SourceDir() / "demo" / "QORMediaServer" / "PixelShaders";
        const auto here = dir.path() / "QORMediaServer" / "PixelShaders";
        std::filesystem::create_directories(here);
        for (const auto &entry : std::filesystem::directory_iterator(shaders))
            std::filesystem::copy_file(entry.path(), here / entry.path().filename());
        SetMediaServerFolder(FromUtf8((dir.path() / "QORMediaServer" / "Style").string()));
    }
    // The base teardown runs first. ClassTerminate and the image cache clear follow it.
    void TearDown() override
    {
        RenderTest::TearDown();
        CFilterEffect::ClassTerminate();
        TheImageTextureCache().Clear();
    }
    std::unique_ptr<CFilterEffect> Filter(Attributes list)
    {
        auto filter = std::make_unique<CFilterEffect>();
        Read(*filter, list);
        return filter;
    }
};

TEST_F(FilterTest, FortyPicturesCompileTheShaderOnce)
{
    StartEngine(64, 48);
    const std::wstring photo = WriteSolid(dir.file("p.png"), 8, 8, 0xff808080);
    std::vector<CImageSubgraph *> pictures;
    // Forty nodes each get their own filter effect with the same word. They still share one cached
    // shader, which has forty references, and first and last return the same pointer.
    for (int i = 0; i < 40; ++i) {
        CImageSubgraph &node = Make<CImageSubgraph>();
        node.SetSource(photo);
        node.AddEffect(Filter({{L"addFilter", L"red-enhance"}}));
        Add(node);
        pictures.push_back(&node);
    }
    EXPECT_EQ(ThePixelShaderCache().Size(), 1u);
    EXPECT_EQ(ThePixelShaderCache().References(L"red-enhance.psh"), 40);
    auto *first = static_cast<CFilterEffect *>(pictures.front()->GetEffects()[0].get());
    auto *last = static_cast<CFilterEffect *>(pictures.back()->GetEffects()[0].get());
    ASSERT_TRUE(first->GetShader());
    EXPECT_EQ(first->GetShader(), last->GetShader());
    EXPECT_FALSE(first->GetShaderTexture()); // no "gradient": no second texture
}

TEST_F(FilterTest, TheDemoShadersDrawAPicture)
{
    StartEngine(64, 48);
    const std::wstring grey = WriteSolid(dir.file("grey.png"), 64, 48, 0xff808080);
    CImageSubgraph &warm = Make<CImageSubgraph>();
    warm.SetSource(grey);
    warm.AddEffect(Filter({{L"addFilter", L"red-enhance"}}));
    Add(warm);
    auto frame = RenderAt(100);
    SaveFrame(frame, "filter_red_enhance");
    const uint32_t p = frame->Pixel(32, 24);
    // The expected colour is what the demo red-enhance shader makes from grey 0x80, allowing 4
    // either way.
    EXPECT_NEAR(Red(p), 153, 4);
    EXPECT_NEAR(Green(p), 132, 4);
    EXPECT_NEAR(Blue(p), 103, 4);
    // The warm picture is removed, so the movie-mask picture is drawn alone.
    engine.RemoveSubgraph(&warm);

    CImageSubgraph &bars = Make<CImageSubgraph>();
    bars.SetSource(grey);
    bars.AddEffect(Filter({{L"addFilter", L"movie-mask"}}));
    Add(bars);
    frame = RenderAt(200);
    SaveFrame(frame, "filter_movie_mask");
    // Rows 2 and 46 of the 48-row frame fall in the dark bars. Row 24 keeps the grey value of 128.
    EXPECT_LT(Red(frame->Pixel(32, 2)), 5);             // the bar at the top
    EXPECT_LT(Red(frame->Pixel(32, 46)), 5);            // and at the bottom
    EXPECT_NEAR(Red(frame->Pixel(32, 24)), 128, 3);     // the middle unchanged
}

TEST_F(FilterTest, GradientTextureSpansTheQuadOnStageOne)
{
    StartEngine(64, 48);
    // A 4x4 green texture is written as gradient.tif. The shader averages the picture and this
    // texture equally, so red 255 and green 255 each come out near 128.
    WriteSolid(dir.path() / "QORMediaServer" / "PixelShaders" / "gradient.tif", 4, 4, 0xff00ff00);
    WriteFile(dir.path() / "QORMediaServer" / "PixelShaders" / "gradient.psh",
              "sampler2D picture : register(s0);\n"
              "sampler2D ramp : register(s1);\n"
              "float4 Main(float4 d : COLOR0, float2 uv : TEXCOORD0, float2 uv2 : TEXCOORD1) : COLOR0\n"
              "{ return tex2D(picture, uv) * 0.5 + tex2D(ramp, uv2) * 0.5; }\n");
    auto filter = Filter({{L"addFilter", L"gradient"}});
    CImageSubgraph &node = Make<CImageSubgraph>();
    node.SetSource(WriteSolid(dir.file("red.png"), 8, 8, 0xffff0000));
    CFilterEffect *raw = filter.get();
    node.AddEffect(std::move(filter));
    Add(node);
    ASSERT_TRUE(raw->GetShaderTexture());
    EXPECT_EQ(TheShaderTextureCache().References(L"gradient.tif"), 1);
    GfxVertex quad[4];
    // The second coordinates start at 0.5 so the test can see Apply overwrite them: corner 0 gets
    // 0 and corner 3 gets 1, so the texture spans the quad.
    for (auto &v : quad)
        v.u2 = v.v2 = 0.5f;
    {
        // The context lock is held while Apply binds the shader texture to stage 1 and
        // GetTexture(1) reads it back.
        GfxDevice::ContextLock lock(*engine.GetDevice());
        raw->Apply(nullptr, nullptr, 0, quad, 4, 0, 64, 48);
        EXPECT_EQ(engine.GetDevice()->GetTexture(1), raw->GetShaderTexture());
    }
    EXPECT_EQ(quad[3].u2, 1.0f);
    EXPECT_EQ(quad[3].v2, 1.0f);
    EXPECT_EQ(quad[0].u2, 0.0f);
    auto frame = RenderAt(100);
    const uint32_t p = frame->Pixel(32, 24);
    EXPECT_NEAR(Red(p), 128, 3);
    EXPECT_NEAR(Green(p), 128, 3);
}

TEST_F(FilterTest, AShaderThatDoesNotCompileLeavesThePlainPicture)
{
    StartEngine(64, 48);
    // The file is not valid shader source, so GetShader stays empty and the picture is drawn
    // plain, with blue above 250.
    WriteFile(dir.path() / "QORMediaServer" / "PixelShaders" / "grayscale.psh", "not hlsl at all");
    auto filter = Filter({{L"addFilter", L"grayscale"}});
    CImageSubgraph &node = Make<CImageSubgraph>();
    node.SetSource(WriteSolid(dir.file("blue.png"), 8, 8, 0xff0000ff));
    CFilterEffect *raw = filter.get();
    node.AddEffect(std::move(filter));
    Add(node);
    EXPECT_FALSE(raw->GetShader());
    auto frame = RenderAt(100);
    EXPECT_GT(Blue(frame->Pixel(32, 24)), 250);

    MessageBoxRecorder boxes;
    CFilterEffect unsafe;
    // A filter word with a parent-folder step gives an empty shader path. The recorder catches any
    // box shown while it is read.
    Read(unsafe, {{L"addFilter", L"../x"}});
    EXPECT_TRUE(unsafe.GetShaderPath().empty());
}

} // namespace
