// The blur effect: its Gaussian kernels by level, the techniques chosen by direction and the
// flicker filter's strength, weights written only when they change, the failures it reports, and
// a blurred picture on the EGL device.
#include "RenderFixture.h"

#include "framework/app/ReportContext.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "platform/ui/MessageBox.h"
#include "render/CBlurEffect.h"
#include "render/CImageSubgraph.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

using namespace zenolo;
using namespace zenolo::test;

namespace {

using Attributes = std::initializer_list<std::pair<const wchar_t *, const wchar_t *>>;

// Builds an element named after the object's own element name, adds each attribute in turn, and
// reads it with a null first argument.
template<class Object> void Read(Object &object, Attributes list)
{
    XmlElement element(object.GetElementName());
    for (const auto &[name, value] : list)
        element.AddAttributeByName(name, value);
    object.XmlRead(nullptr, &element);
}

// Sigma grows linearly from 0.465 at level 0 to 7 at level 1 (0.5 gives 0.465 + 6.535 / 2 =
// 3.7325), while the size steps from 3 to 5 to 7; the weights always sum to 1.
TEST(CBlurEffectKernel, SizeSigmaAndWeightsByLevel)
{
    struct Case
    {
        float level;
        int size;
        float sigma;
    } cases[] = {{0.0f, 3, 0.465f}, {0.2f, 3, 1.772f}, {0.25f, 5, 2.09875f}, {0.5f, 5, 3.7325f},
                 {0.75f, 7, 5.36625f}, {1.0f, 7, 7.0f}};
    for (const Case &c : cases) {
        const auto kernel = CBlurEffect::GaussianKernel(c.level);
        EXPECT_EQ(kernel.size, c.size) << c.level;
        EXPECT_NEAR(kernel.sigma, c.sigma, 1e-4) << c.level;
        EXPECT_NEAR(std::accumulate(kernel.weights.begin(), kernel.weights.end(), 0.0f), 1.0f,
                    1e-5)
            << c.level;
        // Taps outside the kernel are 0, the kernel is symmetric.
        const int outside = (7 - c.size) / 2;
        // The weights sit in a seven-wide array centred on index 3, so a size of 3 leaves two
        // zeros on each side and a size of 5 leaves one.
        for (int i = 0; i < outside; ++i) {
            EXPECT_EQ(kernel.weights[size_t(i)], 0.0f);
            EXPECT_EQ(kernel.weights[size_t(6 - i)], 0.0f);
        }
        EXPECT_FLOAT_EQ(kernel.weights[2], kernel.weights[4]);
    }
    const auto level0 = CBlurEffect::GaussianKernel(0.0f);
    // At level 0, with sigma 0.465, almost all of the weight is on the centre tap and the two
    // neighbours share what is left equally.
    const float expected[7] = {0, 0, 0.08265f, 0.83469f, 0.08265f, 0, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(level0.weights[size_t(i)], expected[i], 5e-5) << i;
}

// filterType names the .fx file in an Effects folder next to the Style folder; an endLevel of 100
// becomes 1.0, vt becomes direction 2, high becomes quality 32, and the clone keeps the same path.
TEST(CBlurEffectAttributes, ReadingAndTheEffectFilePath)
{
    SetMediaServerFolder(L"C:\\Data\\QORMediaServer\\Style");
    CBlurEffect blur;
    Read(blur, {{L"filterType", L"gaussian-blur"}, {L"startLevel", L"0"}, {L"endLevel", L"100"},
                {L"blurDirection", L"vt"}, {L"blurLevel", L"high"}});
    EXPECT_EQ(blur.filterType, FILTER_GAUSSIAN_BLUR);
    EXPECT_EQ(blur.GetEffectPath(), L"C:\\Data\\QORMediaServer\\Effects\\gaussian-blur.fx");
    EXPECT_FLOAT_EQ(blur.levelEnd, 1.0f);
    EXPECT_EQ(blur.direction, 2u);
    EXPECT_EQ(blur.quality, 32u);
    auto copy = blur.Clone();
    EXPECT_EQ(static_cast<CBlurEffect &>(*copy).GetEffectPath(), blur.GetEffectPath());

    // A name that could leave the Effects folder is refused.
    MessageBoxRecorder boxes;
    // A filterType with parent-folder steps gives an empty effect path and shows a message box.
    CBlurEffect unsafe;
    Read(unsafe, {{L"filterType", L"..\\..\\secret"}});
    EXPECT_TRUE(unsafe.GetEffectPath().empty());
    EXPECT_FALSE(boxes.boxes().empty());
}

// One effect source is copied under the three names that the filter types map to, and the media
// folder is pointed at the sibling Style folder so that GetEffectPath resolves into this temporary
// tree.
class BlurTest : public RenderTest
{
protected:
    void SetUp() override
    {
        // The demo's Blur.fx under the names the filter words give.
        const auto source = SourceDir() / "demo" / "QORMediaServer" / "Effects" / "Blur.fx";
        const auto effects = dir.path() / "QORMediaServer" / "Effects";
        std::filesystem::create_directories(effects);
        for (const char *name : {"blur.fx", "gaussian-blur.fx", "flicker-filter.fx"})
            std::filesystem::copy_file(source, effects / name);
        SetMediaServerFolder(FromUtf8((dir.path() / "QORMediaServer" / "Style").string()));
    }
    // The image texture cache is cleared after the base teardown so that textures cached by one
    // test do not reach the next.
    void TearDown() override
    {
        RenderTest::TearDown();
        TheImageTextureCache().Clear();
    }
    std::unique_ptr<CBlurEffect> Blur(Attributes list)
    {
        auto blur = std::make_unique<CBlurEffect>();
        Read(*blur, list);
        return blur;
    }
};

// With no direction given, horizontal runs before vertical; vt or hz keeps one pass,
// flicker-filter picks its technique by blurLevel, and Uninitialize empties the list.
TEST_F(BlurTest, TechniquesFollowTheDirectionAndTheFlickerStrength)
{
    StartEngine(64, 32);
    using Names = std::vector<std::string>;
    struct Case
    {
        Attributes attributes;
        Names techniques;
    } cases[] = {
        {{{L"filterType", L"blur"}}, {"HorizontalBlur", "VerticalBlur"}},
        {{{L"filterType", L"blur"}, {L"blurDirection", L"vt"}}, {"VerticalBlur"}},
        {{{L"filterType", L"blur"}, {L"blurDirection", L"hz"}}, {"HorizontalBlur"}},
        {{{L"filterType", L"flicker-filter"}, {L"blurLevel", L"low"}}, {"VerticalBlurLow"}},
        {{{L"filterType", L"flicker-filter"}, {L"blurLevel", L"high"}}, {"VerticalBlurHigh"}},
    };
    for (const Case &c : cases) {
        auto blur = Blur(c.attributes);
        ASSERT_EQ(blur->Initialize(&engine, engine.GetDevice()), S_OK);
        EXPECT_EQ(blur->GetPassTechniques(), c.techniques);
        blur->Uninitialize();
        EXPECT_TRUE(blur->GetPassTechniques().empty());
    }
}

// The level runs from 0 at time 0 to 100 at time 1, so t = 0 gives the size-3 kernel and t = 1000
// gives size 7 with sigma 7.
TEST_F(BlurTest, WeightsAreWrittenOnlyWhenTheKernelChangesAndANullTextureIsSkipped)
{
    StartEngine(64, 32);
    auto blur = Blur({{L"filterType", L"gaussian-blur"}, {L"startLevel", L"0"},
                      {L"endLevel", L"100"}, {L"startTime", L"0"}, {L"endTime", L"1"}});
    ASSERT_EQ(blur->Initialize(&engine, engine.GetDevice()), S_OK);
    // A null texture gives a null result and writes no weights.
    EXPECT_FALSE(blur->Apply(nullptr, nullptr, 0, nullptr, 0, 100, 64, 32));
    auto texture = GfxTexture::Create(16, 16, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    // The device context is held for the GPU work in the rest of the test.
    GfxDevice::ContextLock lock(*engine.GetDevice());
    auto out = blur->Apply(texture, nullptr, 0, nullptr, 0, 0, 64, 32);
    // The result is the last pass's target, which has the input's width of 16 rather than the
    // 64-pixel view.
    EXPECT_NE(out, texture); // the last pass's target
    EXPECT_EQ(out->Width(), 16);
    EXPECT_EQ(blur->GetWeightsWritten(), 1);
    EXPECT_EQ(blur->GetLastKernel().size, 3);
    EXPECT_EQ(blur->GetRenderCount(), 1);
    EXPECT_EQ(blur->Apply(texture, nullptr, 0, nullptr, 0, 0, 64, 32), out);
    EXPECT_EQ(blur->GetWeightsWritten(), 1); // unchanged level: nothing written
    EXPECT_EQ(blur->GetRenderCount(), 1);    // and the still picture is not blurred again
    texture->LockRect(); // new pixels (as a video frame brings): blurred again
    blur->Apply(texture, nullptr, 0, nullptr, 0, 0, 64, 32);
    EXPECT_EQ(blur->GetRenderCount(), 2);
    blur->Apply(texture, nullptr, 0, nullptr, 0, 1000, 64, 32);
    EXPECT_EQ(blur->GetWeightsWritten(), 2);
    EXPECT_EQ(blur->GetLastKernel().size, 7);
    EXPECT_NEAR(blur->GetLastKernel().sigma, 7.0f, 1e-5);
    // After the passes the back buffer is the render target again.
    EXPECT_EQ(engine.GetDevice()->GetRenderTarget(), engine.GetDevice()->GetBackBuffer());
}

// A missing file is fatal: the exit hook gets code 1 once and a box names the file; the hook is
// put back before the assertions so that a failure cannot leave it installed.
TEST_F(BlurTest, AMissingEffectFileIsFatal)
{
    StartEngine(64, 32);
    MessageBoxRecorder boxes;
    std::vector<int> exits;
    auto previous = SetExitHook([&](int code) { exits.push_back(code); });
    auto blur = Blur({{L"filterType", L"grayscale"}}); // no grayscale.fx
    EXPECT_EQ(blur->Initialize(&engine, engine.GetDevice()), E_FAIL);
    SetExitHook(previous);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0], 1);
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_NE(boxes.boxes().back().text.find(L"grayscale.fx failed"), std::wstring::npos);
}

// A file of brackets is refused with E_FAIL but without exiting; one box names the file and the
// cause, and Apply then hands back the input texture unchanged.
TEST_F(BlurTest, ADamagedEffectFileIsRefusedAndThePictureShowsWithoutIt)
{
    StartEngine(64, 32);
    // A style download that brought a file of brackets where its effect should be.
    {
        std::ofstream out(dir.path() / "QORMediaServer" / "Effects" / "blur-more.fx");
        out << std::string(100000, '[');
    }
    MessageBoxRecorder boxes;
    std::vector<int> exits;
    auto previous = SetExitHook([&](int code) { exits.push_back(code); });
    auto blur = Blur({{L"filterType", L"blur-more"}});
    EXPECT_EQ(blur->Initialize(&engine, engine.GetDevice()), E_FAIL);
    SetExitHook(previous);
    EXPECT_TRUE(exits.empty()); // the program goes on
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const std::wstring text = boxes.boxes().back().text;
    EXPECT_NE(text.find(L"blur-more.fx failed"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"bracket"), std::wstring::npos) << text; // and why
    auto texture = GfxTexture::Create(16, 16, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
    GfxDevice::ContextLock lock(*engine.GetDevice());
    EXPECT_EQ(blur->Apply(texture, nullptr, 0, nullptr, 0, 0, 64, 32), texture);
}

TEST_F(BlurTest, ABlurredPictureLosesItsSharpEdge)
{
    // Outside a preview the texture keeps the picture's size, so texels are pixels.
    StartEngine(64, 32, 0);
    // Left half black, right half white.
    const std::wstring path = WritePicture(dir.file("edge.png"), 64, 32, [](int x, int) {
        return x < 32 ? 0xff000000u : 0xffffffffu;
    });
    // Each run adds a fresh image node, with a blur at level 100 if asked for, renders it at 100
    // and removes it, so the second frame holds only its own node.
    auto sharpFrame = [&](bool blurred) {
        CImageSubgraph &node = Make<CImageSubgraph>();
        node.SetSource(path);
        if (blurred)
            node.AddEffect(Blur({{L"filterType", L"gaussian-blur"}, {L"startLevel", L"100"}}));
        Add(node);
        auto frame = RenderAt(100);
        engine.RemoveSubgraph(&node);
        return frame;
    };
    auto sharp = sharpFrame(false);
    auto soft = sharpFrame(true);
    SaveFrame(soft, "blur_edge");
    // Sharp: black then white within two pixels of the middle; blurred: grey steps around it.
    const int y = 16;
    EXPECT_LT(Red(sharp->Pixel(28, y)), 10);
    EXPECT_GT(Red(sharp->Pixel(36, y)), 245);
    EXPECT_LT(Red(sharp->Pixel(30, y)), 10);
    EXPECT_GT(Red(sharp->Pixel(33, y)), 245);
    EXPECT_GT(Red(soft->Pixel(30, y)), 20);
    EXPECT_LT(Red(soft->Pixel(33, y)), 235);
    EXPECT_LT(Red(soft->Pixel(30, y)), Red(soft->Pixel(31, y)));
    EXPECT_LT(Red(soft->Pixel(31, y)), Red(soft->Pixel(32, y)));
    EXPECT_LT(Red(soft->Pixel(2, y)), 10);   // far from the edge: unchanged
    EXPECT_GT(Red(soft->Pixel(62, y)), 245);
}

} // namespace
