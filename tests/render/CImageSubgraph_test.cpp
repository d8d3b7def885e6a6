// The image node: texture sizes by mode, the shared texture cache and its keys, the colour key,
// numbered sequences, a missing file, and a rendered picture's pixels on the EGL device.
#include "RenderFixture.h"

#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlElement.h"
#include "platform/base/Path.h"
#include "platform/ui/MessageBox.h"
#include "render/CFadeEffect.h"
#include "render/CImageSubgraph.h"
#include "render/CSceneSubgraph.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"
#include "platform/base/Thread.h"
#include "tests/support/ThreadPriorities.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Builds an element named like the node, holding the given attributes, and passes it to XmlRead as
// a loaded document would; attributes left out of the list keep their earlier values, as the
// second Read of one node shows.
void Read(CSubgraph &node, std::initializer_list<std::pair<const wchar_t *, const wchar_t *>> list)
{
    XmlElement element(node.GetElementName());
    for (const auto &[name, value] : list)
        element.AddAttributeByName(name, value);
    node.XmlRead(nullptr, &element);
}

// The image texture cache is process-wide and outlives nodes, so it is emptied before and after
// each test to keep Size and References counts per test; the base tear-down runs before the last
// clear.
class ImageNodeTest : public RenderTest
{
protected:
    void SetUp() override { TheImageTextureCache().Clear(); }
    void TearDown() override
    {
        RenderTest::TearDown();
        TheImageTextureCache().Clear();
    }
};

// The expected side is the smallest power of two not below the request, clamped to the cap: 3
// gives 4, 300 gives 512, 513 gives 1024, and 3000 gives 1024, 2048 or 4096 by cap.
TEST(CImageSubgraphSizes, TextureSidesArePowersOfTwoUpToTheCap)
{
    struct Case
    {
        int requested, cap, side;
    } cases[] = {{1, 1024, 1}, {2, 1024, 2}, {3, 1024, 4}, {300, 1024, 512}, {512, 1024, 512},
                 {513, 1024, 1024}, {3000, 1024, 1024}, {3000, 2048, 2048}, {3000, 4096, 4096},
                 {5000, 4096, 4096}};
    for (const Case &c : cases)
        EXPECT_EQ(CImageSubgraph::TextureSide(c.requested, c.cap), c.side)
            << c.requested << " cap " << c.cap;
}

// Only the first integer conversion, with its flags and width, takes the index, and %% before it
// becomes one percent sign; %s and any later conversion stay as text, so f%d_%d with 5 gives
// f5_%d, %3d with 4 gives two spaces then 4, and a path with no conversion comes back unchanged.
TEST(CImageSubgraphSequence, ExactlyOneIntegerIsFilledIn)
{
    struct Case
    {
        const wchar_t *format;
        int index;
        const wchar_t *path;
    } cases[] = {
        {L"C:\\seq\\frame%02d.png", 3, L"C:\\seq\\frame03.png"},
        {L"C:\\seq\\frame%d.png", 12, L"C:\\seq\\frame12.png"},
        {L"C:\\seq\\f%04i.png", 7, L"C:\\seq\\f0007.png"},
        {L"C:\\100%%\\f%d.png", 1, L"C:\\100%\\f1.png"},
        // A second conversion or a string conversion is text, never read as a format.
        {L"C:\\a%s\\f%d_%d.png", 5, L"C:\\a%s\\f5_%d.png"},
        {L"C:\\plain.png", 5, L"C:\\plain.png"},
        {L"C:\\f%3d.png", 4, L"C:\\f  4.png"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CImageSubgraph::SequencePath(c.format, c.index), c.path) << ToUtf8(c.format);
}

TEST(CImageSubgraphAttributes, ColourKeysFramesAndClone)
{
    CImageSubgraph node;
    Read(node, {{L"colorKeyMin", L"#000000"}, {L"inFrame", L"1"}, {L"outFrame", L"3"}});
    EXPECT_EQ(node.GetColorKeyMin(), 0u);
    EXPECT_EQ(node.GetColorKeyMax(), 0u); // black alone
    Read(node, {{L"colorKeyMax", L"#102030"}});
    // #102030 reads back as 0x302010: the first and last byte pairs of the text trade places in
    // the stored value.
    EXPECT_EQ(node.GetColorKeyMax(), 0x302010u);
    // The clone carries the frame range and colour key but not the texture.
    auto copy = node.Clone();
    auto *image = dynamic_cast<CImageSubgraph *>(copy.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetFirstFrame(), 1);
    EXPECT_EQ(image->GetLastFrame(), 3);
    EXPECT_EQ(image->GetColorKeyMax(), 0x302010u);
    EXPECT_FALSE(image->GetTexture());
    EXPECT_TRUE(node.IsElementName(L"imagesubgraph", false));
    // With false only the node's own name matches; with true the base name Subgraph matches too.
    EXPECT_FALSE(node.IsElementName(L"Subgraph", false));
    EXPECT_TRUE(node.IsElementName(L"Subgraph", true));
    EXPECT_TRUE(node.IsType(SUBGRAPH_TYPE_IMAGE, false));
    EXPECT_FALSE(node.IsType(SUBGRAPH_TYPE_BASE, false));
}

// In preview mode the side is floored at 512 and capped at 1024, so 300x200 becomes 512x512 and
// 3000x2000 becomes 1024x1024; with stock media the floor goes and 300x200 takes 512x256.
TEST_F(ImageNodeTest, TextureSizeFollowsTheEngineMode)
{
    const std::wstring small = WriteSolid(dir.file("small.png"), 300, 200, 0xff336699);
    const std::wstring large = WriteSolid(dir.file("large.jpg"), 3000, 2000, 0xff336699);
    StartEngine(64, 48, RENDER_MODE_PREVIEW);
    struct Case
    {
        std::wstring path;
        uint32_t settings;
        int w, h;
    } cases[] = {
        {small, 0, 512, 512},
        {large, 0, 1024, 1024},
        {small, SETTING_STOCK_MEDIA, 512, 256}, // stock media skip the 512 floor
    };
    for (const Case &c : cases) {
        CImageSubgraph node;
        node.SetSettings(node.GetSettings() | c.settings);
        node.SetSource(c.path);
        node.Initialize(&engine, engine.GetDevice());
        ASSERT_EQ(node.AllocateTexture(), S_OK);
        EXPECT_EQ(node.GetTexture()->Width(), c.w);
        EXPECT_EQ(node.GetTexture()->Height(), c.h);
        // The source size stays the picture's own, 3000 or 300 wide, whatever the texture side.
        EXPECT_EQ(node.GetSourceWidth(), ToUtf8(c.path).find("large") != std::string::npos ? 3000 : 300);
        node.Uninitialize(UNINIT_DETACH);
    }

    CRenderEngine movie; // not previewing: 2048 cap, no 512 floor, no cache
    ASSERT_EQ(movie.Initialize(0, 32, 32, RATE_NTSC, 0, false), S_OK);
    CImageSubgraph node;
    node.SetSource(large);
    node.Initialize(&movie, movie.GetDevice());
    ASSERT_EQ(node.AllocateTexture(), S_OK);
    // Width 3000 is clamped to 2048 and height 2000 rounds up to 2048.
    EXPECT_EQ(node.GetTexture()->Width(), 2048);
    EXPECT_EQ(node.GetTexture()->Height(), 2048);
    EXPECT_FALSE(node.TextureFromCache());
    node.Uninitialize(UNINIT_DETACH);
    EXPECT_EQ(TheImageTextureCache().Size(), 1u); // only the stock picture stays
}

// Textures are keyed by file path, so a and b share one texture; the grayscale filter appends -G
// to the key, giving grey its own entry, for two entries and three holders.
TEST_F(ImageNodeTest, PreviewNodesShareOneTextureAndGreyGetsItsOwnKey)
{
    const std::wstring photo = WriteSolid(dir.file("photo.png"), 64, 64, 0xffcc4020);
    StartEngine(64, 48);
    CImageSubgraph a, b, grey;
    for (CImageSubgraph *node : {&a, &b, &grey}) {
        node->SetSource(photo);
        node->Initialize(&engine, engine.GetDevice());
    }
    // The filter is read before grey allocates, so its texture is made and keyed as grey.
    Read(grey, {{L"addFilter", L"grayscale"}});
    ASSERT_EQ(a.AllocateTexture(), S_OK);
    ASSERT_EQ(b.AllocateTexture(), S_OK);
    ASSERT_EQ(grey.AllocateTexture(), S_OK);
    EXPECT_EQ(a.GetTexture(), b.GetTexture());
    EXPECT_NE(a.GetTexture(), grey.GetTexture());
    EXPECT_EQ(TheImageTextureCache().Size(), 2u);
    EXPECT_EQ(TheImageTextureCache().References(photo), 2);
    EXPECT_EQ(TheImageTextureCache().References(photo + L"-G"), 1);
    EXPECT_EQ(b.GetSourceWidth(), 64); // the size comes with the cached texture

    // The grey texture is grey.
    {
        // Equal red, green and blue in a sampled texel is taken as grey.
        GfxLockedRect rect = grey.GetTexture()->LockRect(0, true);
        const uint32_t p = rect.Row(10)[10];
        EXPECT_EQ(Red(p), Green(p));
        EXPECT_EQ(Green(p), Blue(p));
    }

    auto kept = a.GetTexture();
    // Releasing one holder leaves the count at 1 while the other keeps the same texture; after the
    // last release References returns -1, as for a key not in the cache.
    b.ReleaseTexture();
    EXPECT_EQ(a.GetTexture(), kept); // the other node keeps drawing it
    EXPECT_EQ(TheImageTextureCache().References(photo), 1);
    a.ReleaseTexture();
    EXPECT_EQ(TheImageTextureCache().References(photo), -1);
    // Uninitialize drops the grey node's reference too, which leaves the cache empty.
    grey.Uninitialize(UNINIT_DETACH);
    EXPECT_EQ(TheImageTextureCache().Size(), 0u);

    // Different colour keys make different textures even for one file.
    CImageSubgraph keyed, plain;
    // The key is read before allocation, so it takes part in both the texture and CacheKey.
    Read(keyed, {{L"colorKeyMin", L"#000000"}});
    for (CImageSubgraph *node : {&keyed, &plain}) {
        node->SetSource(photo);
        node->Initialize(&engine, engine.GetDevice());
        ASSERT_EQ(node->AllocateTexture(), S_OK);
    }
    EXPECT_NE(keyed.GetTexture(), plain.GetTexture());
    EXPECT_NE(keyed.CacheKey(photo), plain.CacheKey(photo));
    keyed.Uninitialize(UNINIT_DETACH);
    plain.Uninitialize(UNINIT_DETACH);
}

TEST_F(ImageNodeTest, ColourKeyRemovesOnlyTheKeyedColour)
{
    // Left half black, right half dark grey (0x10 each).
    const std::wstring path = WritePicture(dir.file("key.png"), 512, 512, [](int x, int) {
        return x < 256 ? 0xff000000u : 0xff101010u;
    });
    StartEngine(64, 48);
    CImageSubgraph node;
    // A key minimum of #000000 with no maximum clears only pure black to 0, while 0x10 grey keeps
    // full alpha; at 512 a side the texture needs no resampling, so texel columns 50 and 400 fall
    // in the two halves.
    Read(node, {{L"colorKeyMin", L"#000000"}});
    node.SetSource(path);
    node.Initialize(&engine, engine.GetDevice());
    ASSERT_EQ(node.AllocateTexture(), S_OK);
    GfxLockedRect rect = node.GetTexture()->LockRect(0, true);
    EXPECT_EQ(rect.Row(100)[50], 0u);              // keyed out: transparent
    EXPECT_EQ(rect.Row(100)[400], 0xff101010u);    // kept
}

TEST_F(ImageNodeTest, SequenceStepsOnePicturePerFrameAndLoopsOrHolds)
{
    const uint32_t colours[] = {0xffff0000, 0xff00ff00, 0xff0000ff};
    for (int i = 1; i <= 3; ++i)
        WriteSolid(dir.file("seq/pic0" + std::to_string(i) + ".png"), 8, 8, colours[i - 1]);
    // The format uses the directory's system path with backslash separators and a two-digit field,
    // naming the files written under seq.
    const std::wstring format = dir.systemPath() + L"\\seq\\pic%02d.png";
    StartEngine(32, 32);

    for (bool loop : {true, false}) {
        CImageSubgraph &node = Make<CImageSubgraph>();
        node.SetSource(format);
        Read(node, {{L"addSetting", loop ? L"sequence,loop" : L"sequence"},
                    {L"inFrame", L"1"},
                    {L"outFrame", L"3"}});
        Add(node);
        std::vector<std::wstring> shown;
        for (int frame = 1; frame <= 6; ++frame) {
            // Renders at 40, 80, up to 240 each advance the sequence by one picture; the loaded
            // path's file name records which was shown.
            RenderAt(frame * 40);
            shown.push_back(GetFileName(node.GetLoadedPath()));
        }
        const std::vector<std::wstring> looped = {L"pic01.png", L"pic02.png", L"pic03.png",
                                                  L"pic01.png", L"pic02.png", L"pic03.png"};
        const std::vector<std::wstring> held = {L"pic01.png", L"pic02.png", L"pic03.png",
                                                L"pic03.png", L"pic03.png", L"pic03.png"};
        EXPECT_EQ(shown, loop ? looped : held);
        EXPECT_EQ(TheImageTextureCache().Size(), 0u); // sequences are never cached
        // The node is removed so the next round's node is the only one the engine renders.
        engine.RemoveSubgraph(&node);
    }
}

TEST_F(ImageNodeTest, MissingFileWarnsOnceAndKeepsTrying)
{
    MessageBoxRecorder boxes;
    StartEngine(32, 32);
    CImageSubgraph &node = Make<CImageSubgraph>();
    const std::wstring path = dir.systemPath() + L"\\later.png";
    node.SetSource(path);
    Add(node);
    // Three renders without the file give one message box, not three, and no texture.
    RenderAt(100);
    RenderAt(200);
    RenderAt(300);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_NE(boxes.boxes()[0].text.find(L"Unable to render the image file"), std::wstring::npos);
    EXPECT_FALSE(node.GetTexture());
    // The file appears: the next frame loads it.
    WriteSolid(dir.file("later.png"), 16, 16, 0xff00ff00);
    // The render after the file appears loads it without another box; pixel (16, 16) is the centre
    // of the 32x32 target and shows the green.
    auto frame = RenderAt(400);
    EXPECT_TRUE(node.GetTexture());
    EXPECT_EQ(Green(frame->Pixel(16, 16)), 255);
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST_F(ImageNodeTest, RenderedPictureShowsItsPixelsAndFadedOutDrawsNothing)
{
    // Top half red, bottom half blue.
    const std::wstring path = WritePicture(dir.file("halves.png"), 64, 64, [](int, int y) {
        return y < 32 ? 0xffff0000u : 0xff0000ffu;
    });
    StartEngine(128, 96);
    CImageSubgraph &node = Make<CImageSubgraph>();
    node.SetSource(path);
    // Width and height 50 take half of each side of the 128x96 target, 64 by 48 pixels in its
    // middle.
    Read(node, {{L"width", L"50"}, {L"height", L"50"}});
    Add(node);
    auto frame = RenderAt(100);
    ASSERT_TRUE(frame);
    SaveFrame(frame, "image_halves");
    // Only the low byte of the state is compared with the playing state.
    EXPECT_EQ(node.GetState() & 0xff, RENDER_STATE_PLAYING);
    // The quad covers the middle half of the target (x 32..96, y 24..72).
    const uint32_t top = frame->Pixel(64, 30), bottom = frame->Pixel(64, 66);
    EXPECT_GT(Red(top), 240);
    EXPECT_LT(Blue(top), 15);
    EXPECT_GT(Blue(bottom), 240);
    EXPECT_LT(Red(bottom), 15);
    const uint32_t outside = frame->Pixel(10, 10);
    // Only colour is compared; the alpha byte is masked off.
    EXPECT_EQ(outside & 0xffffff, 0u);

    auto fade = std::make_unique<CFadeEffect>();
    // With start and end alpha both 0 the faded quad adds no colour where red showed before.
    fade->alphaStart = fade->alphaEnd = 0;
    node.AddEffect(std::move(fade));
    frame = RenderAt(200);
    EXPECT_EQ(frame->Pixel(64, 30) & 0xffffff, 0u);
}

TEST_F(ImageNodeTest, PrintPagesKeepThePictureAtItsOwnSizeInTheTexture)
{
    const std::wstring path = WriteSolid(dir.file("page.png"), 300, 200, 0xff112233);
    StartEngine(64, 48);
    // The poster preview mode is set before the texture is made, so it decides how the picture is
    // laid into it.
    engine.SetPreviewMode(PREVIEW_MODE_POSTER);
    CImageSubgraph node;
    node.SetSource(path);
    node.Initialize(&engine, engine.GetDevice());
    ASSERT_EQ(node.AllocateTexture(), S_OK);
    auto texture = node.GetTexture();
    ASSERT_EQ(texture->Width(), 512);
    ASSERT_EQ(texture->Height(), 512);
    {
        GfxLockedRect rect = texture->LockRect(0, true);
        EXPECT_EQ(rect.Row(100)[150], 0xff112233u); // the picture, unscaled, at the top left
        EXPECT_EQ(rect.Row(100)[400], 0u);           // beyond it: empty
        EXPECT_EQ(rect.Row(300)[150], 0u);
    }
    // The quad shows the picture's part of the texture, cropped as on the screen: the 3:2
    // picture filling the 4:3 target loses a ninth of its width, half on each side...
    GfxVertex v[4];
    node.BuildVertices(v, 4, 0, 64, 48);
    // su works out to (128/300)/(96/200) = 8/9, the share of the picture's width the 4:3 target
    // shows; u is then scaled by 300/512 because the picture covers only that part of the texture,
    // and v runs uncropped from 0 to 200/512.
    const float su = (64.0f * 2 / 300) / (48.0f * 2 / 200);
    EXPECT_FLOAT_EQ(v[0].u, (0.5f - su / 2) * 300 / 512);
    EXPECT_FLOAT_EQ(v[1].u, (0.5f + su / 2) * 300 / 512);
    EXPECT_FLOAT_EQ(v[0].v, 0.0f);
    EXPECT_FLOAT_EQ(v[2].v, 200.0f / 512);
    // ... and shown whole when its element says so.
    node.SetJustify(JUSTIFY_NATURAL);
    // Here u and v span exactly the picture's part of the texture.
    node.BuildVertices(v, 4, 0, 64, 48);
    EXPECT_FLOAT_EQ(v[0].u, 0.0f);
    EXPECT_FLOAT_EQ(v[1].u, 300.0f / 512);
    EXPECT_FLOAT_EQ(v[2].v, 200.0f / 512);
    node.Uninitialize(UNINIT_DETACH);
}

TEST(CImageSubgraphRegistry, ScenesAndImagesAreCreatedByName)
{
    // Registrations left by earlier tests are cleared first so the init registers afresh;
    // TerminateRenderClasses undoes it at the end.
    CSubgraph::ClassTerminate();
    InitializeRenderClasses();
    auto image = CSubgraph::Create(L"imagesubgraph");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetTypeCode(), SUBGRAPH_TYPE_IMAGE);
    auto scene = CSubgraph::Create(L"SceneSubgraph");
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->GetTypeCode(), SUBGRAPH_TYPE_SCENE);
    EXPECT_FALSE(CSubgraph::Create(L"Subgraph"));
    EXPECT_FALSE(CSubgraph::Create(L"NoSuchSubgraph"));
    TerminateRenderClasses();
}

} // namespace

namespace {

// Copies level 0 row by row, taking width texels from each row so any row padding is left out,
// letting two textures compare with ==.
std::vector<uint32_t> Level0(const std::shared_ptr<GfxTexture> &texture)
{
    std::vector<uint32_t> pixels;
    GfxLockedRect rect = texture->LockRect(0, true);
    for (int y = 0; y < rect.height; ++y)
        pixels.insert(pixels.end(), rect.Row(y), rect.Row(y) + rect.width);
    return pixels;
}

} // namespace

// A texture made from a prefetched picture must equal one made when shown, texel for texel and in
// level count; 300x200 forces resampling, and the colour key and grey filter are applied in both.
TEST_F(ImageNodeTest, APictureMadeAheadIsTheTextureMadeWhenShown)
{
    // A picture that is not a power of two, so that it is resampled, with a colour key and grey.
    const std::wstring path = WritePicture(dir.file("ahead.png"), 300, 200, [](int x, int y) {
        // Red rises along x, green along y and blue with (x + y) % 256, so nearly every texel
        // differs and any change in resampling shows in the comparison.
        return 0xff000000u | uint32_t(x * 255 / 299) << 16 | uint32_t(y * 255 / 199) << 8 |
               uint32_t((x + y) % 256);
    });
    StartEngine(64, 48, RENDER_MODE_PREVIEW);
    std::vector<uint32_t> madeWhenShown;
    int levels = 0;
    {
        CImageSubgraph node;
        Read(node, {{L"colorKeyMin", L"#000000"}, {L"addFilter", L"grayscale"}});
        node.SetSource(path);
        node.Initialize(&engine, engine.GetDevice());
        ASSERT_EQ(node.AllocateTexture(), S_OK);
        madeWhenShown = Level0(node.GetTexture());
        levels = node.GetTexture()->LevelCount();
        node.Uninitialize(UNINIT_DETACH);
    }
    // The first node's detach empties the cache, so the second node cannot reuse its texture and
    // must build from the prefetched picture.
    ASSERT_EQ(TheImageTextureCache().Size(), 0u);

    CImageSubgraph node;
    Read(node, {{L"colorKeyMin", L"#000000"}, {L"addFilter", L"grayscale"}});
    node.SetSource(path);
    node.Initialize(&engine, engine.GetDevice());
    node.PrefetchPicture();
    // PrefetchedPictures counts pictures made ahead but not yet taken by a node.
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 1u);
    node.PrefetchPicture(); // once is enough
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 1u);
    ASSERT_EQ(node.AllocateTexture(), S_OK);
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 0u); // taken
    EXPECT_EQ(node.GetSourceWidth(), 300);
    EXPECT_EQ(node.GetSourceHeight(), 200);
    EXPECT_EQ(node.GetTexture()->LevelCount(), levels);
    EXPECT_EQ(Level0(node.GetTexture()), madeWhenShown);
    // The texture built from the prefetched picture enters the cache under the node's own key.
    EXPECT_EQ(TheImageTextureCache().References(node.CacheKey(path)), 1);
    node.Uninitialize(UNINIT_DETACH);
}

TEST_F(ImageNodeTest, AScenesPicturesAreMadeShortlyBeforeItStartsAndOnlyThen)
{
    const std::wstring path = WriteSolid(dir.file("soon.png"), 64, 64, 0xff2080c0);
    StartEngine(64, 48, RENDER_MODE_PREVIEW);
    CSceneSubgraph scene;
    Read(scene, {{L"startTime", L"5"}, {L"endTime", L"20"}});
    CImageSubgraph photo;
    photo.SetSource(path);
    scene.AddChild(&photo);
    scene.Initialize(&engine, engine.GetDevice());
    photo.Initialize(&engine, engine.GetDevice());

    // The scene's startTime 5 is 5000 in render time, so only the render at 4000 is near enough to
    // prefetch.
    scene.Render(2000, 64, 48); // three seconds ahead: nothing yet
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 0u);
    scene.Render(4000, 64, 48); // one second ahead
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 1u);
    scene.Render(4500, 64, 48); // asked once
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 1u);
    {
        // The render after the start draws, so it holds the device's context lock for that call.
        GfxDevice::ContextLock context(*engine.GetDevice());
        scene.Render(5001, 64, 48); // shown: the texture made ahead is drawn
    }
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 0u);
    ASSERT_NE(photo.GetTexture(), nullptr);
    EXPECT_EQ(Level0(photo.GetTexture())[0], 0xff2080c0u);
    scene.Stop();
    photo.Uninitialize(UNINIT_DETACH);
    scene.Uninitialize(UNINIT_DETACH);
}

TEST_F(ImageNodeTest, AScenesLaterShotsAreLeftToTheirOwnScenes)
{
    // A scene of shots one after the other: as it comes near only its first shot's photo is
    // made ahead, not every shot's at once.
    const std::wstring first = WriteSolid(dir.file("first.png"), 64, 64, 0xff2080c0);
    const std::wstring later = WriteSolid(dir.file("later.png"), 64, 64, 0xffc08020);
    StartEngine(64, 48, RENDER_MODE_PREVIEW);
    CSceneSubgraph scene, shot1, shot2;
    Read(scene, {{L"startTime", L"5"}, {L"endTime", L"30"}});
    Read(shot1, {{L"startTime", L"0"}, {L"endTime", L"4"}});
    Read(shot2, {{L"startTime", L"3"}, {L"endTime", L"7"}});
    CImageSubgraph photo1, photo2;
    photo1.SetSource(first);
    photo2.SetSource(later);
    shot1.AddChild(&photo1);
    shot2.AddChild(&photo2);
    scene.AddChild(&shot1);
    scene.AddChild(&shot2);
    for (CSubgraph *node : std::initializer_list<CSubgraph *>{&scene, &shot1, &shot2})
        node->Initialize(&engine, engine.GetDevice());
    // photo1's shot starts with the scene, photo2's 3 s later, beyond the 1500 ms lead that leaves
    // 500 ms at the scene's start one second ahead, so only photo1 is made ahead.
    scene.Render(4000, 64, 48); // one second ahead
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 1u);
    // -1 means photo2's key is neither cached nor made.
    EXPECT_EQ(TheImageTextureCache().References(photo2.CacheKey(later)), -1);
    ASSERT_EQ(photo1.AllocateTexture(), S_OK);
    EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), 0u); // the first shot's, taken
    for (CSubgraph *node : std::initializer_list<CSubgraph *>{&photo1, &photo2, &shot1, &shot2,
                                                              &scene})
        node->Uninitialize(UNINIT_DETACH);
}

// The picture maker works below the clock that shows its pictures (an ordinary thread, also
// where the clock is a real-time one); a frame that comes to wait for the one it is making lifts
// it to the priority of work a deadline waits for until it is made.
TEST_F(ImageNodeTest, ThePictureMakerWorksBelowTheClockAndIsLiftedWhileAFrameWaitsForIt)
{
    if (!DeadlineIsRealTime() && DeadlineNice() >= 0)
        GTEST_SKIP() << "no thread of this process can be raised: nothing to lift";
    const std::wstring path = WriteSolid(dir.file("lifted.png"), 64, 64, 0xff3060a0);
    StartEngine(64, 48, RENDER_MODE_PREVIEW);

    std::mutex lock;
    std::condition_variable changed;
    int maker = 0;       // the maker's thread, once it begins the picture
    bool release = false; // the maker may go on
    // The hook runs on the maker's thread as it starts a picture: it records the thread, wakes the
    // test, then blocks until release so the picture stays unfinished while priorities are
    // checked; kGiveUp bounds every wait so a failure cannot hang the run.
    CImageSubgraph::SetPrefetchStartHook([&](const std::wstring &) {
        std::unique_lock guard(lock);
        maker = CurrentThreadId();
        changed.notify_all();
        changed.wait_for(guard, test::kGiveUp, [&] { return release; });
    });

    CImageSubgraph node;
    node.SetSource(path);
    node.Initialize(&engine, engine.GetDevice());
    node.PrefetchPicture();
    {
        std::unique_lock guard(lock);
        // Waits until the hook has run, so maker holds the maker thread's id before its priority
        // is read.
        ASSERT_TRUE(changed.wait_for(guard, test::kGiveUp, [&] { return maker != 0; }));
    }
    EXPECT_EQ(ThreadNice(maker), BelowDeadlineNice()) << "the maker works below the clock";
    EXPECT_EQ(GetThreadPriority(maker), BelowDeadlinePriority()) << "the maker works below the clock";

    // A frame on a raised thread (the clock's priority) takes the picture being made; the
    // maker is let go only once it has been lifted to that priority, or after the shared bound.
    ThreadPriority seenWhileWaiting;
    // Polls the maker every millisecond until it reaches the deadline priority or kGiveUp passes,
    // records what it saw, and only then lets the maker finish, so the frame is still waiting at
    // the moment of the reading.
    std::thread watcher([&] {
        const auto giveUp = std::chrono::steady_clock::now() + test::kGiveUp;
        while (GetThreadPriority(maker) != ForDeadlinePriority() &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seenWhileWaiting = GetThreadPriority(maker);
        std::scoped_lock guard(lock);
        release = true;
        changed.notify_all();
    });
    std::thread frame([&] {
        // The frame runs raised, holds the context lock, and its AllocateTexture waits on the
        // unfinished picture, which is the wait that lifts the maker.
        RaisedThreadPriority raised;
        GfxDevice::ContextLock context(*engine.GetDevice());
        EXPECT_EQ(node.AllocateTexture(), S_OK);
    });
    // The frame returns only after the watcher has released the maker.
    frame.join();
    watcher.join();
    // The hook is cleared so later prefetches in this process do not block on it.
    CImageSubgraph::SetPrefetchStartHook({});
    EXPECT_EQ(seenWhileWaiting.nice, DeadlineNice()) << "the maker was not lifted while a frame waited";
    EXPECT_EQ(seenWhileWaiting, ForDeadlinePriority()) << "the maker was not lifted while a frame waited";
    EXPECT_EQ(GetThreadPriority(maker), BelowDeadlinePriority()) << "the maker went back below the clock";
    ASSERT_NE(node.GetTexture(), nullptr);
    EXPECT_EQ(Level0(node.GetTexture())[0], 0xff3060a0u);
    node.Uninitialize(UNINIT_DETACH);
}

// A nested picture is made ahead only once its own start, counted through every scene around
// it, is within the lead of the frame: the lead left at each scene is what remains after that
// scene's own start.
TEST_F(ImageNodeTest, NestedPicturesAreMadeAheadOnlyWithinTheLeadOfTheirOwnStart)
{
    StartEngine(64, 48, RENDER_MODE_PREVIEW);
    // Worked through: the outer lead of 1500 ms at 1000 ms ahead leaves 500 at the outer start,
    // and each start inward is taken off, so a photo at 0.4 leaves 100 and is made, 0.8 leaves
    // -300 and is not, 0.5 + 0.4 reaches 0 then -400, and 0.2 + 0.4 at 800 ms ahead leaves 700 -
    // 200 - 400 = 100.
    struct Case
    {
        const char *name;
        std::vector<const wchar_t *> scenes; // the starts of the scenes around the photo
        const wchar_t *photoStart;
        int ahead;       // ms before the outer scene starts (its lead is 1500 ms)
        bool madeAhead;
    } cases[] = {
        {"a photo at its scene's start", {}, L"0", 1000, true},
        {"a photo 0.4 s into its scene, 1 s ahead", {}, L"0.4", 1000, true},
        {"a photo 0.8 s into its scene, 1 s ahead", {}, L"0.8", 1000, false},
        {"0.5 s + 0.4 s in, 1 s ahead", {L"0.5"}, L"0.4", 1000, false},
        {"0.2 s + 0.4 s in, 0.8 s ahead", {L"0.2"}, L"0.4", 800, true},
        {"0.2 s + 0.4 s in, 1 s ahead", {L"0.2"}, L"0.4", 1000, false},
        {"0.2 s + 0.2 s + 0.2 s in, 0.8 s ahead", {L"0.2", L"0.2"}, L"0.2", 800, true},
        {"0.2 s + 0.2 s + 0.2 s in, 1 s ahead", {L"0.2", L"0.2"}, L"0.2", 1000, false},
        {"0.6 s + 0.6 s in, 1.4 s ahead", {L"0.6"}, L"0.6", 1400, false},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each round writes its own file, so no cached texture or prefetched picture from an
        // earlier round shares its key.
        const std::wstring path = WriteSolid(
            dir.file("nested" + std::to_string(round++) + ".png"), 64, 64, 0xff2080c0);
        CSceneSubgraph outer;
        Read(outer, {{L"startTime", L"5"}, {L"endTime", L"30"}});
        std::vector<std::unique_ptr<CSceneSubgraph>> scenes;
        CSubgraph *parent = &outer;
        // Each listed start adds a scene inside the previous one, and the photo goes in the
        // innermost.
        for (const wchar_t *start : c.scenes) {
            scenes.push_back(std::make_unique<CSceneSubgraph>());
            Read(*scenes.back(), {{L"startTime", start}, {L"endTime", L"20"}});
            parent->AddChild(scenes.back().get());
            parent = scenes.back().get();
        }
        CImageSubgraph photo;
        Read(photo, {{L"startTime", c.photoStart}, {L"endTime", L"10"}});
        photo.SetSource(path);
        parent->AddChild(&photo);
        outer.Initialize(&engine, engine.GetDevice());
        for (auto &scene : scenes)
            scene->Initialize(&engine, engine.GetDevice());
        photo.Initialize(&engine, engine.GetDevice());

        // Counting from before keeps the check to this round alone.
        const size_t before = CImageSubgraph::PrefetchedPictures();
        outer.Render(5000 - c.ahead, 64, 48);
        EXPECT_EQ(CImageSubgraph::PrefetchedPictures() - before, c.madeAhead ? 1u : 0u);
        // Whether or not it was made ahead, allocation leaves the count as before, so nothing is
        // left for the next round.
        ASSERT_EQ(photo.AllocateTexture(), S_OK); // takes what was made ahead
        EXPECT_EQ(CImageSubgraph::PrefetchedPictures(), before);

        photo.Uninitialize(UNINIT_DETACH);
        // The inner scenes are uninitialized innermost first, then the outer.
        for (auto it = scenes.rbegin(); it != scenes.rend(); ++it)
            (*it)->Uninitialize(UNINIT_DETACH);
        outer.Uninitialize(UNINIT_DETACH);
    }
}
