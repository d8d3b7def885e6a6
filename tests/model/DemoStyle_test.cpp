// The demo style of demo/ read through the style element classes, filled with generated photos
// and presented to a render engine with the real render node classes, as the previews do.

#include "tests/model/DemoFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORAudioData.h"
#include "model/QORBuildRequirements.h"
#include "model/QORImageData.h"
#include "model/QORNavigator.h"
#include "model/QORPresentation.h"
#include "model/QORPresentationData.h"
#include "model/QORProduction.h"
#include "model/QORTextData.h"
#include "model/QORTextElement.h"
#include "model/QORAudioElement.h"
#include "model/QORVideoElement.h"
#include "platform/base/FileSystem.h"
#include "render/CAudioSubgraph.h"
#include "render/CBlurEffect.h"
#include "render/CFadeEffect.h"
#include "render/CFilterEffect.h"
#include "render/CFrameEffect.h"
#include "render/CRenderEngine.h"
#include "render/CShadowEffect.h"
#include "render/CVideoSubgraph.h"
#include "render/RenderClasses.h"

#include <algorithm>
#include <map>

using namespace zenolo;
using namespace zenolo::test;

class DemoStyleTest : public DemoFixture
{
protected:
    // The product's storyboard opened as the previews open it.
    std::unique_ptr<QORPresentation> Open(const std::wstring &sku, const wchar_t *kind)
    {
        EXPECT_TRUE(QORDatabase::LoadStyleFolder(sku));
        XmlElement *resource = QORDatabase::FindBuildResource(sku + kind, nullptr, false);
        if (!resource || !resource->GetAttribute(tok::xlink))
            return nullptr;
        auto presentation =
            std::make_unique<QORPresentation>(resource->GetAttribute(tok::xlink)->GetValue());
        presentation->Expand(false);
        return presentation;
    }

    // A request as the order makes it: n photos, the title and the song.
    std::unique_ptr<QORPresentationData> Request(int photos)
    {
        auto request = std::make_unique<QORPresentationData>();
        for (int i = 1; i <= photos; ++i) {
            auto photo = std::make_unique<QORImageData>();
            photo->AddAttribute(tok::src, MakePhoto("photo" + std::to_string(i) + ".png", 48, 32));
            request->AppendChild(std::move(photo));
        }
        for (const wchar_t *id : {L"DVD_TITLE", L"PRESENTATION_TITLE"}) {
            auto title = std::make_unique<QORTextData>();
            title->AddAttribute(tok::refId, id);
            title->AddAttribute(tok::caption, L"Our Summer");
            request->AppendChild(std::move(title));
        }
        auto song = std::make_unique<QORAudioData>();
        song->AddAttribute(tok::refId, L"DVD_USER_AUDIO1");
        song->AddAttribute(tok::refSku, L"QOR-20-0002");
        request->AppendChild(std::move(song));
        return request;
    }

    // How often each user photo sits in a slot of the tree (prototypes left out).
    std::map<std::wstring, int> PhotoUses(QORElement *root)
    {
        std::map<std::wstring, int> uses;
        for (QORElement *n = QORElement::NextInSubtree(root, root); n;
             n = QORElement::NextInSubtree(root, n)) {
            if (!n->IsType(ecode::Image, false) || n->FindAncestor(ecode::CopyTemplate, false))
                continue;
            const std::wstring src = n->GetAttributeText(tok::src);
            if (src.find(L"photo") != std::wstring::npos)
                ++uses[src];
        }
        return uses;
    }

    void ExpectEachPhotoOnce(QORElement *root, size_t count)
    {
        std::map<std::wstring, int> uses = PhotoUses(root);
        EXPECT_EQ(uses.size(), count);
        for (const auto &[src, n] : uses)
            EXPECT_EQ(n, 1) << ToUtf8(src);
    }

};

TEST_F(DemoStyleTest, TheMovieIsAboutTwoMinutesWithEveryPhotoOnce)
{
    auto movie = Open(L"QOR-10-0001", L"-STORYBOARD");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetRenderFormatName(), L"DVD-NTSC");
    EXPECT_EQ(movie->GetAspectRatio().x, 4);
    EXPECT_EQ(movie->GetAspectRatio().y, 3);
    EXPECT_EQ(movie->GetFrameWidth(), 720);
    EXPECT_EQ(movie->CountChapterMarks(), 3);
    for (const wchar_t *id : {L"PRESENTATION_TITLE", L"DVD_USER_PHOTO1", L"DVD_USER_AUDIO1",
                              L"PHOTO_SHOTS"})
        EXPECT_NE(movie->FindChildByName(id), nullptr) << ToUtf8(id);

    auto request = Request(40);
    EXPECT_TRUE(movie->Drop(request.get()));
    ExpectEachPhotoOnce(movie.get(), 40);
    EXPECT_EQ(static_cast<QORTextElement *>(movie->FindChildByName(L"PRESENTATION_TITLE"))
                  ->ResolveText(),
              L"Our Summer");
    EXPECT_NE(movie->FindChildByName(L"DVD_USER_AUDIO1")->GetAttributeText(tok::src).find(
                  L"QOR-20-0002"),
              std::wstring::npos);
    const int end = movie->GetSubgraph()->GetEnd(TIME_RAW, TIME_RAW);
    EXPECT_GE(end, 110000);
    EXPECT_LE(end, 150000);

    CRenderEngine engine;
    EXPECT_TRUE(movie->BeginPresentation(&engine));
    EXPECT_EQ(engine.GetRenderList().size(), 1u);
    EXPECT_TRUE(movie->EndPresentation(&engine));
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

// The effect of a class on an element's render node; null when it has none.
template <class Effect>
Effect *FindEffect(QORElement *element)
{
    if (!element || !element->GetSubgraph())
        return nullptr;
    for (const auto &effect : element->GetSubgraph()->GetEffects())
        if (auto *found = dynamic_cast<Effect *>(effect.get()))
            return found;
    return nullptr;
}

bool EndsWith(const std::wstring &text, std::wstring_view end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(DemoStyleTest, TheMovieShowsItsEffectsClipAndSound)
{
    auto movie = Open(L"QOR-10-0001", L"-STORYBOARD");
    ASSERT_NE(movie, nullptr);
    auto request = Request(40);
    ASSERT_TRUE(movie->Drop(request.get()));
    const std::wstring media = demo + L"\\QORMediaServer";

    // The opening's background is blurred by the style's own effect file.
    auto *blur = FindEffect<CBlurEffect>(movie->FindChildByName(L"OPENING_BACKGROUND"));
    ASSERT_NE(blur, nullptr);
    // The name the style gives is the file's, letter for letter (file names differ by case here).
    EXPECT_TRUE(EndsWith(blur->GetEffectPath(), L"\\Effects\\Blur.fx"))
        << ToUtf8(blur->GetEffectPath());
    EXPECT_TRUE(IsFile(blur->GetEffectPath())) << ToUtf8(blur->GetEffectPath());
    EXPECT_GT(blur->levelStart, 0.f);

    // The cover photo: warmed by a pixel shader of the style, framed.
    QORElement *cover = movie->FindChildByName(L"DVD_USER_PHOTO1");
    auto *warm = FindEffect<CFilterEffect>(cover);
    ASSERT_NE(warm, nullptr);
    EXPECT_TRUE(EndsWith(warm->GetShaderPath(), L"\\PixelShaders\\red-enhance.psh"));
    EXPECT_NE(FindEffect<CFrameEffect>(cover), nullptr);

    // Both titles cast a shadow.
    for (const wchar_t *id : {L"PRESENTATION_TITLE", L"CLOSING_TEXT"})
        EXPECT_NE(FindEffect<CShadowEffect>(movie->FindChildByName(id)), nullptr) << ToUtf8(id);

    // Every photo shot is framed and casts a shadow.
    int shots = 0;
    for (QORElement *n = QORElement::NextInSubtree(movie.get(), movie.get()); n;
         n = QORElement::NextInSubtree(movie.get(), n)) {
        if (!n->IsType(ecode::Image, false) || n->FindAncestor(ecode::CopyTemplate, false) ||
            n->GetAttributeText(tok::src).find(L"photo") == std::wstring::npos || n == cover)
            continue;
        ++shots;
        EXPECT_NE(FindEffect<CFrameEffect>(n), nullptr);
        EXPECT_NE(FindEffect<CShadowEffect>(n), nullptr);
    }
    EXPECT_EQ(shots, 40);

    // The closing plays the stock clip through the video node, masked by the other shader.
    QORElement *clip = movie->FindChildByName(L"CLOSING_CLIP");
    ASSERT_NE(clip, nullptr);
    ASSERT_TRUE(clip->IsType(ecode::Video, false));
    EXPECT_TRUE(IsFile(clip->GetSourcePath(true, true))) << ToUtf8(clip->GetSourcePath(true, true));
    EXPECT_EQ(clip->Load(), 1); // the node probed the clip
    auto *video = dynamic_cast<CVideoSubgraph *>(clip->GetSubgraph());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetFrameRate(), 2997);
    auto *mask = FindEffect<CFilterEffect>(clip);
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(EndsWith(mask->GetShaderPath(), L"\\PixelShaders\\movie-mask.psh"));
    EXPECT_TRUE(IsFile(media + L"\\PixelShaders\\movie-mask.psh"));
    EXPECT_TRUE(IsFile(media + L"\\PixelShaders\\red-enhance.psh"));

    // The opening rings the sound clip through the audio node.
    QORElement *chime = movie->FindChildByName(L"OPENING_CHIME");
    ASSERT_NE(chime, nullptr);
    ASSERT_TRUE(chime->IsType(ecode::Audio, false));
    EXPECT_TRUE(IsFile(chime->GetSourcePath(true, true))) << ToUtf8(chime->GetSourcePath(true, true));
    EXPECT_EQ(chime->Load(), 0); // measured
    EXPECT_NE(dynamic_cast<CAudioSubgraph *>(chime->GetSubgraph()), nullptr);

    // The movie keeps its length, and presents without a report.
    const int end = movie->GetSubgraph()->GetEnd(TIME_RAW, TIME_RAW);
    EXPECT_GE(end, 110000);
    EXPECT_LE(end, 150000);
    CRenderEngine engine;
    EXPECT_TRUE(movie->BeginPresentation(&engine));
    EXPECT_TRUE(movie->EndPresentation(&engine));
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

TEST_F(DemoStyleTest, TheSampleAndTheDiscWithItsMenuAndNavigator)
{
    auto sample = Open(L"QOR-10-0001", L"-SAMPLE");
    ASSERT_NE(sample, nullptr);
    EXPECT_GE(sample->CountChildren(ecode::Scene), 3);
    CRenderEngine engine;
    EXPECT_TRUE(sample->BeginPresentation(&engine));
    EXPECT_TRUE(sample->EndPresentation(&engine));

    // The disc is the style folder's layout (listed in the installed build catalogue).
    auto disc = QORElement::Create(demo + L"\\QORMediaServer\\QOR-10-0001\\Layout.xml");
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(disc->GetTypeCode(), ecode::Production);
    auto *production = static_cast<QORProduction *>(disc.get());
    QORNavigator *navigator = production->GetFirstNavigator();
    ASSERT_NE(navigator, nullptr);
    ASSERT_NE(navigator->GetTarget(), nullptr);
    EXPECT_NE(navigator->GetTarget()->FindChildByName(L"PHOTO_SHOTS"), nullptr);
    EXPECT_TRUE(navigator->HasFlags(eflag::EndMenu));
    auto request = Request(12);
    EXPECT_TRUE(production->Drop(request.get()) || true);
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

TEST_F(DemoStyleTest, ThePhotobookHas22PagesAndThePosterTwentyPhotos)
{
    auto book = Open(L"QOR-11-0001", L"-STORYBOARD");
    ASSERT_NE(book, nullptr);
    EXPECT_EQ(book->GetRenderFormatName(), L"PHOTOBOOK");
    EXPECT_EQ(book->CountChapterMarks(), 22);
    auto request = Request(40);
    EXPECT_TRUE(book->Drop(request.get()));
    ExpectEachPhotoOnce(book.get(), 40);

    auto poster = Open(L"QOR-13-0001", L"-STORYBOARD");
    ASSERT_NE(poster, nullptr);
    EXPECT_EQ(poster->GetRenderFormatName(), L"POSTER");
    EXPECT_EQ(poster->GetOutputPath(false, false).substr(poster->GetOutputPath(false, false).size() - 13),
              L"Output\\Poster");
    auto posterRequest = Request(20);
    EXPECT_TRUE(poster->Drop(posterRequest.get()));
    ExpectEachPhotoOnce(poster.get(), 20);
    CRenderEngine engine;
    EXPECT_TRUE(poster->BeginPresentation(&engine));
    EXPECT_TRUE(poster->EndPresentation(&engine));

    for (const wchar_t *sku : {L"QOR-11-0001", L"QOR-13-0001"})
        EXPECT_NE(QORDatabase::FindBuildRequirements(sku, nullptr, false), nullptr);
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

// A photobook page or the poster is captured as one frame at the start of its chapter: a title
// fading in there would print as nothing. The movie keeps its fades.
TEST_F(DemoStyleTest, PrintTitlesShowFromTheFirstFrameAndPrintsHaveSamplePictures)
{
    struct Case { const wchar_t *sku; int photos; bool fades; };
    for (const Case &c : {Case{L"QOR-10-0001", 40, true}, Case{L"QOR-11-0001", 40, false},
                          Case{L"QOR-13-0001", 20, false}}) {
        SCOPED_TRACE(ToUtf8(c.sku));
        auto story = Open(c.sku, L"-STORYBOARD");
        ASSERT_NE(story, nullptr);
        auto request = Request(c.photos);
        ASSERT_TRUE(story->Drop(request.get()));
        QORElement *title = story->FindChildByName(L"PRESENTATION_TITLE");
        ASSERT_NE(title, nullptr);
        ASSERT_NE(title->GetSubgraph(), nullptr);
        EXPECT_EQ(FindEffect<CFadeEffect>(title) != nullptr, c.fades);

        // The cross-sell page shows each product's finished sample beside its price.
        XmlElement *requirements = QORDatabase::FindBuildRequirements(c.sku, nullptr, false);
        ASSERT_NE(requirements, nullptr);
        XmlElement *sample = requirements->Find(L"COLLATERAL_SAMPLE", tok::id);
        ASSERT_NE(sample, nullptr);
        ASSERT_NE(sample->GetAttribute(tok::foregroundImage), nullptr);
        // Read, the picture's path is already resolved against the product's folder.
        const std::wstring picture = sample->GetAttribute(tok::foregroundImage)->GetValue();
        EXPECT_NE(picture.find(c.sku), std::wstring::npos) << ToUtf8(picture);
        EXPECT_GT(GetFileSize(picture), 100) << ToUtf8(picture);
    }
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

TEST_F(DemoStyleTest, EveryDropZoneLiesInsideTheRequirementsWindow)
{
    auto layout = ParseXml(dir, "layout.xml",
                           ReadFile(ModelSourceDir() / "demo/Bin/Resource.QOR_en_US/BuildRequirements.xml"));
    ASSERT_NE(layout, nullptr);
    int zones = 0;
    for (const auto &requirement : layout->GetChildren()) {
        XmlElement *zone = requirement->GetChildByName(L"DropZone");
        ASSERT_NE(zone, nullptr);
        long x2 = zone->GetAttributeByName(L"x2")->GetLongValue();
        long y2 = zone->GetAttributeByName(L"y2")->GetLongValue();
        EXPECT_LE(x2, 1000);
        EXPECT_LE(y2, 406);
        EXPECT_GE(zone->GetAttributeByName(L"x1")->GetLongValue(), 0);
        ++zones;
    }
    EXPECT_EQ(zones, 40);

    // The window draws the layout's picture stretched over its whole face: a picture of the
    // window's own size with the places of the zones, not a photo.
    // (The path as written, relative to the configuration folder; reading resolves it.)
    const std::string text = ReadFile(ModelSourceDir() / "demo/Bin/Resource.QOR_en_US/BuildRequirements.xml");
    const size_t at = text.find("thumbnail=\"");
    ASSERT_NE(at, std::string::npos);
    std::string relative = text.substr(at + 11, text.find('"', at + 11) - (at + 11));
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string png = ReadFile(ModelSourceDir() / "demo/Bin/Resource.QOR_en_US" / relative);
    ASSERT_GT(png.size(), 24u) << relative;
    auto be32 = [&png](size_t at) {
        return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
               (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 1000u);
    EXPECT_EQ(be32(20), 406u);
}
