// The two songs of the demo movie: the songs chosen for both music slots reach the build request,
// the storyboard has an element for each slot, and the preview plays the first song once from
// the start and the second from where the first ends to the end of the movie, whatever the
// lengths of the chosen songs.

#include "tests/model/DemoFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORBuildRequest.h"
#include "model/QORBuildRequirements.h"
#include "model/QORPresentation.h"
#include "render/CAudioSubgraph.h"
#include "render/CRenderEngine.h"
#include "render/RenderClasses.h"
#include "render/preview/CPreviewEngine.h"
#include "wizard/CSelectedMusic.h"

using namespace zenolo;
using namespace zenolo::test;

namespace {

class StoryboardSongsTest : public DemoFixture
{
protected:
    void SetUp() override
    {
        // The real render nodes too: the audio node measures the song files.
        DemoFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QORDatabase::LoadStyleFolder(L"QOR-10-0001"));
        movie = QORDatabase::FindBuildRequirements(L"QOR-10-0001", nullptr, false);
        ASSERT_NE(movie, nullptr);
    }

    // Puts a song into music slot n of the movie, as the selected-songs list does.
    void Choose(int n, const wchar_t *sku)
    {
        XmlElement *slot = CSelectedMusic::FindSlot(movie->Find(L"PRODUCTION_MUSIC", int(tok::id)), n);
        ASSERT_NE(slot, nullptr) << n;
        if (XmlAttribute *value = slot->GetAttribute(int(tok::value), false))
            slot->DeleteAttribute(value);
        slot->AddAttribute(int(tok::value), sku);
    }

    // The song item of the request for a slot's element; null when the request has none.
    static XmlElement *SongOf(XmlElement *request, const wchar_t *refId)
    {
        for (const auto &child : request->GetChildren()) {
            const XmlAttribute *ref = child->GetAttribute(int(tok::refId));
            if (child->GetName() == L"AudioData" && ref && ref->GetValue() == refId)
                return child.get();
        }
        return nullptr;
    }

    static std::wstring Text(const XmlElement *element, unsigned id)
    {
        const XmlAttribute *attribute = element ? element->GetAttribute(int(id)) : nullptr;
        return attribute ? attribute->GetValue() : L"<none>";
    }

    QORBuildRequirements *movie = nullptr;
};

} // namespace

TEST_F(StoryboardSongsTest, BothChosenSongsReachTheBuildRequest)
{
    Choose(1, L"QOR-20-0003");
    Choose(2, L"QOR-20-0001");
    std::unique_ptr<QORBuildRequest> request = movie->CreateBuildRequest(gather::UsePrepared);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(Text(SongOf(request.get(), L"DVD_USER_AUDIO1"), tok::refSku), L"QOR-20-0003");
    EXPECT_EQ(Text(SongOf(request.get(), L"DVD_USER_AUDIO2"), tok::refSku), L"QOR-20-0001");
}

TEST_F(StoryboardSongsTest, TheStoryboardHasAnElementForEachSlot)
{
    CPreviewEngine engine;
    engine.SetPreviewMode(PREVIEW_MODE_MOVIE);
    std::unique_ptr<QORBuildRequest> request = movie->CreateBuildRequest(gather::UsePrepared);
    engine.MakeSampleRequest(request.get());
    QORPresentation *shown = engine.GetPresentation();
    ASSERT_NE(shown, nullptr);
    XmlElement *music = movie->Find(L"PRODUCTION_MUSIC", int(tok::id));
    int slotCount = 0;
    for (int n = 1; CSelectedMusic::FindSlot(music, n); ++n) {
        const std::wstring id = L"DVD_USER_AUDIO" + std::to_wstring(n);
        QORElement *song = shown->FindChildByName(id);
        ASSERT_NE(song, nullptr) << slotCount;
        EXPECT_TRUE(song->IsType(ecode::Audio, false));
        EXPECT_NE(dynamic_cast<CAudioSubgraph *>(song->GetSubgraph()), nullptr);
        ++slotCount;
    }
    EXPECT_EQ(slotCount, 2);
}

TEST_F(StoryboardSongsTest, ThePreviewPlaysTheSecondSongAfterTheFirstToTheEnd)
{
    // The demo songs last 52.5, 62.5 and 43.2 s; the storyboard was written for 52.5 s.
    struct Case
    {
        const wchar_t *first, *second;
        int firstMs;
    } cases[] = {
        {L"QOR-20-0003", L"QOR-20-0001", 43200},
        {L"QOR-20-0002", L"QOR-20-0003", 62500},
        {L"QOR-20-0001", L"QOR-20-0002", 52500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(ToUtf8(c.first));
        Choose(1, c.first);
        Choose(2, c.second);
        std::unique_ptr<QORBuildRequest> request = movie->CreateBuildRequest(gather::UsePrepared);
        CPreviewEngine engine;
        engine.SetPreviewMode(PREVIEW_MODE_MOVIE);
        engine.MakeSampleRequest(request.get());
        QORPresentation *shown = engine.GetPresentation();
        ASSERT_NE(shown, nullptr);

        QORElement *first = shown->FindChildByName(L"DVD_USER_AUDIO1");
        QORElement *second = shown->FindChildByName(L"DVD_USER_AUDIO2");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first->GetAttributeText(tok::src).find(c.first), std::wstring::npos)
            << ToUtf8(first->GetAttributeText(tok::src));
        EXPECT_NE(second->GetAttributeText(tok::src).find(c.second), std::wstring::npos)
            << ToUtf8(second->GetAttributeText(tok::src));

        // The first song once from the start, for its own length.
        CSubgraph *a = first->GetSubgraph();
        CSubgraph *b = second->GetSubgraph();
        EXPECT_EQ(a->GetStart(TIME_RAW, TIME_RAW), 0);
        EXPECT_NEAR(a->GetEnd(TIME_RAW, TIME_RAW), c.firstMs, 150);
        EXPECT_FALSE(a->GetSettings() & SETTING_LOOP);
        // The second where the first ends, repeated to the end of the music.
        EXPECT_EQ(b->GetStart(TIME_RAW, TIME_RAW), a->GetEnd(TIME_RAW, TIME_RAW));
        EXPECT_EQ(b->GetEnd(TIME_RAW, TIME_RAW), 0);
        EXPECT_TRUE(b->GetSettings() & SETTING_LOOP);
        // The music runs from the start to half a second before the movie ends, which is long
        // enough for the second song to be heard.
        QORElement *music = shown->FindChildByName(L"MOVIE_MUSIC");
        ASSERT_NE(music, nullptr);
        EXPECT_EQ(music->GetSubgraph()->GetStart(TIME_RAW, TIME_RAW), 0);
        EXPECT_EQ(music->GetSubgraph()->GetEnd(TIME_RAW, TIME_RAW), -500);
        const int movieEnd = shown->GetSubgraph()->GetEnd(TIME_RAW, TIME_RAW);
        EXPECT_GT(movieEnd - 500, b->GetStart(TIME_RAW, TIME_RAW) + 10000);

        // Presented as the preview presents it, without a report.
        CRenderEngine renderer;
        EXPECT_TRUE(shown->BeginPresentation(&renderer));
        EXPECT_TRUE(shown->EndPresentation(&renderer));
    }
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
}

TEST_F(StoryboardSongsTest, WithoutTheUsersSongsTheStylesOwnPlayOneAfterTheOther)
{
    CPreviewEngine engine;
    engine.SetPreviewMode(PREVIEW_MODE_MOVIE);
    QORBuildRequest request;
    request.AddAttribute(int(tok::refSku), L"QOR-10-0001");
    engine.MakeSampleRequest(&request);
    QORPresentation *shown = engine.GetPresentation();
    ASSERT_NE(shown, nullptr);
    CSubgraph *a = shown->FindChildByName(L"DVD_USER_AUDIO1")->GetSubgraph();
    CSubgraph *b = shown->FindChildByName(L"DVD_USER_AUDIO2")->GetSubgraph();
    EXPECT_NEAR(a->GetEnd(TIME_RAW, TIME_RAW), 52500, 150);
    EXPECT_NEAR(b->GetStart(TIME_RAW, TIME_RAW), a->GetEnd(TIME_RAW, TIME_RAW), 150);
}
