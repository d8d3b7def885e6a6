// The render classes' shared caches and the media-server folder.
#include "framework/app/Settings.h"
#include "platform/base/Event.h"
#include "render/CEffect.h"
#include "render/RenderCache.h"
#include "render/RenderClasses.h"

#include <gtest/gtest.h>

using namespace zenolo;

namespace {

std::shared_ptr<GfxTexture> Texture()
{
    return GfxTexture::Create(2, 2, 1, GfxUsage::None, GfxFormat::A8R8G8B8);
}

// Add's last argument marks a record as not kept, so its count can fall to zero and free the
// record.
TEST(RenderCache, TexturesAreCountedAndFreedOnTheLastRelease)
{
    TextureCache cache;
    auto texture = Texture();
    std::weak_ptr<GfxTexture> watch = texture;
    cache.Add(L"C:\\Photos\\A.jpg", texture, 300, 200, false);
    // Dropping the local pointer leaves the cache and later finds as the only owners, which the
    // expiry check at the end relies on.
    texture.reset();
    int w = 0, h = 0;
    // The lookup ignores case, and the width and height stored by Add come back through the
    // out-parameters.
    auto first = FindCachedTexture(cache, L"c:\\photos\\a.JPG", &w, &h);
    ASSERT_TRUE(first);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    auto second = FindCachedTexture(cache, L"C:\\Photos\\A.jpg");
    // The add counts 1 and each successful find adds 1, so the count is 3.
    EXPECT_EQ(cache.References(L"C:\\Photos\\A.jpg"), 3);
    ReleaseCachedTexture(cache, first.get());
    ReleaseCachedTexture(cache, second.get());
    EXPECT_EQ(cache.Size(), 1u);
    ReleaseCachedTexture(cache, first.get());
    // The third release takes the count from 1 to 0, and the record is removed.
    EXPECT_EQ(cache.Size(), 0u);
    first.reset();
    second.reset();
    EXPECT_TRUE(watch.expired());

    // Absent names give nothing and a size of 0 x 0.
    w = h = 7;
    EXPECT_FALSE(FindCachedTexture(cache, L"B.jpg", &w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(RenderCache, KeptRecordsStayAtZeroAndFlushNeverFreesAHeldTexture)
{
    TextureCache cache;
    cache.Add(L"Stock.jpg", Texture(), 2, 2, true);
    auto held = cache.Find(L"Stock.jpg");
    // A kept record (true at Add) goes from 1 to 0 and then stays at 0 on the extra release, never
    // going negative or being removed.
    cache.Release(held.get());
    cache.Release(held.get());
    EXPECT_EQ(cache.Size(), 1u);
    EXPECT_EQ(cache.References(L"Stock.jpg"), 0);
    // Clear removes even kept records, but holders keep their own references.
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    // The node still draws its texture after the flush.
    ASSERT_TRUE(held);
    EXPECT_EQ(held->Width(), 2);
    cache.Release(held.get()); // no record any more: nothing happens
}

TEST(RenderCache, KeysAreKeptWhole)
{
    TextureCache cache;
    const std::wstring longName = std::wstring(200, L'x') + L"-G";
    cache.Add(longName, Texture(), 1, 1, false);
    EXPECT_TRUE(cache.Find(longName));
    // A 200-character prefix of the key does not match, so keys are neither cut short nor matched
    // by prefix.
    EXPECT_FALSE(cache.Find(std::wstring(200, L'x')));

    PixelShaderCache shaders;
    std::string messages;
    auto shader = GfxPixelShader::Compile("float4 Main(float4 c : COLOR0) : COLOR { return c; }",
                                          "Main", "ps_2_0", &messages);
    ASSERT_TRUE(shader) << messages;
    shaders.Add(L"Sepia.psh", shader);
    EXPECT_EQ(FindCachedPixelShader(shaders, L"SEPIA.PSH"), shader);
    // The add counts 1 and the find counts 1, and both lookups ignore case.
    EXPECT_EQ(shaders.References(L"sepia.psh"), 2);
    shaders.Clear();
    EXPECT_FALSE(shaders.Find(L"Sepia.psh"));
}

TEST(RenderClasses, MediaServerFolder)
{
    SetMediaServerFolder(L"C:\\Data\\QORMediaServer\\Style1\\x.fx");
    // The folder is taken two levels above the given file.
    EXPECT_EQ(GetMediaServerFolder(), L"C:\\Data\\QORMediaServer");
    SetMediaServerFolder(L"");
    // An empty path leaves the folder as it was.
    EXPECT_EQ(GetMediaServerFolder(), L"C:\\Data\\QORMediaServer");
    SetMediaServerFolder(L"D:\\Styles\\Style2\\x.fx");
    EXPECT_EQ(GetMediaServerFolder(), GetServerRoot() + L"\\BaseMediaServer");
}

TEST(RenderClasses, StartFlushAndEnd)
{
    const size_t before = CEffect::RegisteredClassCount();
    Event *mp3 = InitializeRenderClasses();
    ASSERT_TRUE(mp3);
    EXPECT_TRUE(mp3->IsSet());
    EXPECT_EQ(GetMp3DecodingEvent(), mp3);
    EXPECT_TRUE(CEffect::Create(L"FadeEffect", EFFECT_CREATE_MASK));
    // Started again: the same records once more, and the event a decoder may hold stays.
    const size_t effects = CEffect::RegisteredClassCount();
    EXPECT_EQ(InitializeRenderClasses(), mp3);
    // A second start registers every class again, so the count grows by the same amount as the
    // first start did.
    EXPECT_EQ(CEffect::RegisteredClassCount(), 2 * effects - before);
    // Class names are matched without regard to case.
    EXPECT_TRUE(CEffect::Create(L"fadeeffect", EFFECT_CREATE_MASK));
    TheImageTextureCache().Add(L"a.jpg", Texture(), 2, 2, true);
    TheShaderTextureCache().Add(L"b.tif", Texture(), 2, 2, true);
    FlushRenderCaches();
    // A flush empties both global caches, kept records included.
    EXPECT_EQ(TheImageTextureCache().Size(), 0u);
    EXPECT_EQ(TheShaderTextureCache().Size(), 0u);
    TerminateRenderClasses();
    EXPECT_FALSE(GetMp3DecodingEvent());
    EXPECT_FALSE(CEffect::Create(L"FadeEffect", EFFECT_CREATE_MASK));
}

} // namespace
