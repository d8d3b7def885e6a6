// The drop queues and the media fill: items spread over a scene's slots, the slots after a copy
// template filled from the end, copies generated for the items in between, repeats when there
// are fewer items than slots.

#include "tests/model/ElementFixture.h"

#include "framework/xml/XmlToken.h"
#include "model/QORCopyTemplate.h"
#include "model/QORDropQueues.h"
#include "model/QORImageData.h"
#include "model/QORPresentationData.h"
#include "model/QORScene.h"
#include "model/QORVideoData.h"

#include <algorithm>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Photo items named p1..pN (their `src`).
std::vector<std::unique_ptr<QORImageData>> Photos(int count)
{
    std::vector<std::unique_ptr<QORImageData>> photos;
    for (int i = 1; i <= count; ++i) {
        auto photo = std::make_unique<QORImageData>();
        photo->AddAttribute(tok::src, L"C:\\Photos\\p" + std::to_wstring(i) + L".jpg");
        photos.push_back(std::move(photo));
    }
    return photos;
}

std::wstring NameOf(const QORData *item)
{
    const wchar_t *src = item->GetAttributeValue(tok::src);
    std::wstring text = src ? src : L"";
    return text.substr(text.rfind(L'\\') + 1, 2);
}

} // namespace

class DropQueuesTest : public ElementFixture
{
protected:
    // The slots' photos in tree order ("-" for an empty slot), copies marked with "*".
    std::wstring Slots(QORElement *root)
    {
        std::wstring text;
        for (QORElement *n = QORElement::NextInSubtree(root, root); n;
             n = QORElement::NextInSubtree(root, n)) {
            if (!n->IsType(ecode::Image, false))
                continue;
            bool prototype = false;
            for (QORElement *a = n->GetParent(); a; a = a->GetParent())
                prototype = prototype || a->IsType(ecode::CopyTemplate, false);
            if (prototype)
                continue;
            std::wstring src = n->GetAttributeText(tok::src);
            text += src.empty() ? L"-" : src.substr(src.rfind(L'\\') + 1, 2);
            if (n->HasFlags(eflag::Temporary))
                text += L"*";
            text += L" ";
        }
        return text;
    }

    std::unique_ptr<QORElement> TemplateScene()
    {
        return Read("Fill.xml", R"(<Scene id="SHOW">
  <Image id="S1"/><Image id="S2"/><Image id="S3"/>
  <CopyTemplate id="T" seriesType="sequential"><Image id="PROTO"/></CopyTemplate>
  <Image id="S4"/><Image id="S5"/>
</Scene>)");
    }

    bool DropPhotos(QORElement *scene, int count)
    {
        QORPresentationData request;
        for (auto &photo : Photos(count))
            request.AppendChild(std::move(photo));
        return scene->Drop(&request);
    }
};

TEST_F(DropQueuesTest, TopUpRepeatsTheLastItemsOfThePool)
{
    struct Case
    {
        int items, target;
        const wchar_t *pending;
    } cases[] = {
        {5, 8, L"p1 p2 p3 p4 p5 p3 p4 p5 "},
        {2, 5, L"p1 p2 p1 p2 p2 "},
        {3, 3, L"p1 p2 p3 "},
        {1, 4, L"p1 p1 p1 p1 "},
    };
    for (const Case &c : cases) {
        auto photos = Photos(c.items);
        QORDropQueues queues;
        for (auto &photo : photos)
            queues.Push(photo.get());
        queues.TopUp(ecode::Image, c.target);
        std::wstring text;
        for (QORData *item : queues.Pending(ecode::Image))
            text += NameOf(item) + L" ";
        EXPECT_EQ(text, c.pending) << c.items << " into " << c.target;
    }
}

namespace {

std::wstring PendingNames(const QORDropQueues &queues, std::uint32_t kind)
{
    std::wstring text;
    for (QORData *item : queues.Pending(kind))
        text += NameOf(item) + L" ";
    return text;
}

} // namespace

TEST_F(DropQueuesTest, TopUpAfterItemsWereTakenFromTheBack)
{
    // Five photos, the last two already given to the slots after a template: p4 and p5 are
    // repeated from their place in the pool while they cover the need, else the pool's start
    // goes before the pending items.
    struct Case
    {
        int target;
        const wchar_t *pending;
    } cases[] = {
        {4, L"p1 p2 p3 p4 "},
        {5, L"p1 p2 p3 p4 p5 "},
        {6, L"p1 p2 p3 p1 p2 p3 "},
        {3, L"p1 p2 p3 "},
    };
    for (const Case &c : cases) {
        auto photos = Photos(5);
        QORDropQueues queues;
        for (auto &photo : photos)
            queues.Push(photo.get());
        ASSERT_EQ(NameOf(queues.PopLast(ecode::Image)), L"p5");
        ASSERT_EQ(NameOf(queues.PopLast(ecode::Image)), L"p4");
        queues.TopUp(ecode::Image, c.target);
        EXPECT_EQ(PendingNames(queues, ecode::Image), c.pending) << "target " << c.target;
    }
}

TEST_F(DropQueuesTest, TopUpAfterItemsWereTakenFromBothEnds)
{
    // Some photos given from the front, one or more from the back, then fewer pending than
    // slots: the repeats go before the pending items, and the place in the pool they start from
    // counts the photos still pending as well as those taken from the back.
    struct Case
    {
        int items;
        const char *takes; // 'F' PopNext, 'B' PopLast
        int target;
        const wchar_t *pending;
    } cases[] = {
        {9, "FFFFB", 7, L"p2 p3 p4 p5 p6 p7 p8 "},
        {9, "FFFB", 8, L"p1 p2 p3 p4 p5 p6 p7 p8 "},
        {9, "FFFFFB", 5, L"p4 p5 p6 p7 p8 "},
        {5, "FB", 6, L"p1 p2 p3 p2 p3 p4 "},
        {6, "FFBB", 3, L"p3 p4 p5 "},
        {6, "FFBB", 4, L"p3 p4 p5 p6 "},
    };
    for (const Case &c : cases) {
        auto photos = Photos(c.items);
        QORDropQueues queues;
        for (auto &photo : photos)
            queues.Push(photo.get());
        for (const char *take = c.takes; *take; ++take)
            ASSERT_NE(*take == 'F' ? queues.PopNext(ecode::Image) : queues.PopLast(ecode::Image),
                      nullptr);
        queues.TopUp(ecode::Image, c.target);
        EXPECT_EQ(PendingNames(queues, ecode::Image), c.pending)
            << c.items << " photos, taken " << c.takes << ", target " << c.target;
    }
}

TEST_F(DropQueuesTest, AResetForgetsWhatWasTakenSoTheTopUpIsThatOfAFreshQueue)
{
    // Whatever was taken before (from the front, the back or both), after a reset of the kind or
    // of all kinds the queue tops up exactly as one that was never touched: the last pool items
    // are repeated after the pending ones.
    struct Case
    {
        const char *takes; // 'F' PopNext, 'B' PopLast
        bool all;          // ResetAll instead of ResetKind
        int target;
        const wchar_t *pending;
    } cases[] = {
        {"B", false, 8, L"p1 p2 p3 p4 p5 p3 p4 p5 "},
        {"BB", false, 8, L"p1 p2 p3 p4 p5 p3 p4 p5 "},
        {"BB", true, 8, L"p1 p2 p3 p4 p5 p3 p4 p5 "},
        {"BBBBB", false, 6, L"p1 p2 p3 p4 p5 p5 "},
        {"FB", false, 7, L"p1 p2 p3 p4 p5 p4 p5 "},
        {"FBB", true, 6, L"p1 p2 p3 p4 p5 p5 "},
        {"BB", false, 5, L"p1 p2 p3 p4 p5 "},
        {"F", false, 8, L"p1 p2 p3 p4 p5 p3 p4 p5 "},
    };
    for (const std::uint32_t kind : {ecode::Image, ecode::Video}) {
        for (const Case &c : cases) {
            auto photos = Photos(5);
            std::vector<std::unique_ptr<QORVideoData>> clips;
            QORDropQueues queues;
            for (auto &photo : photos) {
                if (kind == ecode::Image) {
                    queues.Push(photo.get());
                } else {
                    clips.push_back(std::make_unique<QORVideoData>());
                    clips.back()->AddAttribute(tok::src, photo->GetAttributeValue(tok::src));
                    queues.Push(clips.back().get());
                }
            }
            for (const char *take = c.takes; *take; ++take)
                ASSERT_NE(*take == 'F' ? queues.PopNext(kind) : queues.PopLast(kind), nullptr);
            if (c.all)
                queues.ResetAll();
            else
                queues.ResetKind(kind);
            ASSERT_EQ(queues.GetPendingCount(kind), 5) << c.takes;
            queues.TopUp(kind, c.target);
            EXPECT_EQ(PendingNames(queues, kind), c.pending)
                << (kind == ecode::Image ? "photos" : "clips") << ", taken " << c.takes
                << (c.all ? ", all reset" : ", kind reset") << ", target " << c.target;
        }
    }
}

TEST_F(DropQueuesTest, TopUpCountsTopsUpVideoAudioAndImagesButNotTexts)
{
    auto photos = Photos(2);
    std::vector<std::unique_ptr<QORVideoData>> clips;
    QORDropQueues queues;
    for (auto &photo : photos)
        queues.Push(photo.get());
    for (int i = 1; i <= 2; ++i) {
        clips.push_back(std::make_unique<QORVideoData>());
        clips.back()->AddAttribute(tok::src, L"C:\\Clips\\v" + std::to_wstring(i) + L".mp4");
        queues.Push(clips.back().get());
    }
    MediaCounts counts;
    counts.image = 3;
    counts.video = 5;
    counts.text = 4;
    queues.TopUpCounts(counts);
    EXPECT_EQ(PendingNames(queues, ecode::Video), L"v1 v2 v1 v2 v2 ");
    EXPECT_EQ(PendingNames(queues, ecode::Image), L"p1 p2 p2 ");
    EXPECT_EQ(queues.GetPendingCount(ecode::Text), 0);
    EXPECT_EQ(queues.GetPendingCount(ecode::Audio), 0);
}

TEST_F(DropQueuesTest, PushSortsByKindAndOpensOtherItems)
{
    QORPresentationData request;
    for (auto &photo : Photos(3))
        request.AppendChild(std::move(photo));
    QORDropQueues queues;
    queues.Push(&request);
    EXPECT_EQ(queues.GetCount(), 3);
    EXPECT_EQ(queues.GetKinds(), ecode::Image);
    EXPECT_EQ(NameOf(queues.PopLast(ecode::Image)), L"p3");
    EXPECT_EQ(NameOf(queues.PopNext(ecode::Image)), L"p1");
    EXPECT_EQ(queues.PopNext(ecode::Video), nullptr);
    EXPECT_EQ(queues.PopNext(ecode::Scene), nullptr);
    queues.ResetAll();
    EXPECT_EQ(queues.GetCount(), 3);
    EXPECT_EQ(NameOf(queues.PopNext(ecode::Image)), L"p1");
}

TEST_F(DropQueuesTest, FivePhotosFillSlotsBeforeAndAfterTheTemplateWithoutCopies)
{
    auto scene = TemplateScene();
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(DropPhotos(scene.get(), 5));
    EXPECT_EQ(Slots(scene.get()), L"p1 p2 p3 p4 p5 ");
}

TEST_F(DropQueuesTest, SevenPhotosMakeTwoCopiesBeforeTheTemplate)
{
    auto scene = TemplateScene();
    EXPECT_TRUE(DropPhotos(scene.get(), 7));
    EXPECT_EQ(Slots(scene.get()), L"p1 p2 p3 p4* p5* p6 p7 ");
    // The copies sit just before the template.
    QORElement *tmpl = scene->FindChildByName(L"T");
    EXPECT_TRUE(tmpl->GetPrevSibling()->HasFlags(eflag::Temporary));
    EXPECT_TRUE(EndsWithNoCase(tmpl->GetPrevSibling()->GetAttributeText(tok::src), L"p5.jpg"));
}

TEST_F(DropQueuesTest, TwoPhotosIntoFiveSlotsAreRepeated)
{
    auto scene = Read("Five.xml", R"(<Scene><Image/><Image/><Image/><Image/><Image/></Scene>)");
    EXPECT_TRUE(DropPhotos(scene.get(), 2));
    EXPECT_EQ(Slots(scene.get()), L"p1 p2 p1 p2 p2 ");
}

TEST_F(DropQueuesTest, ARefillRemovesTheCopiesOfTheFirst)
{
    auto scene = TemplateScene();
    DropPhotos(scene.get(), 9);
    EXPECT_EQ(Slots(scene.get()), L"p1 p2 p3 p4* p5* p6* p7* p8 p9 ");
    scene->ResetUseCounts(ecode::AnyElement, true);
    DropPhotos(scene.get(), 6);
    EXPECT_EQ(Slots(scene.get()), L"p1 p2 p3 p4* p5 p6 ");
}

TEST_F(DropQueuesTest, ASingleElementWithoutChildrenFillsNothing)
{
    auto scene = TemplateScene();
    auto photo = QORElement::Create(L"photo.jpg");
    EXPECT_FALSE(scene->DropElement(photo.get()));
    EXPECT_EQ(Slots(scene.get()), L"- - - - - ");
}

TEST_F(DropQueuesTest, CopiesThatTakeNothingStop)
{
    // The prototype's only slot is hidden: the template claims images but no copy can take one.
    auto scene = Read("Stuck.xml", R"(<Scene>
  <CopyTemplate id="T"><Scene id="PAGE"><Image addSetting="hidden"/></Scene></CopyTemplate>
</Scene>)");
    EXPECT_FALSE(DropPhotos(scene.get(), 3));
    EXPECT_EQ(scene->CountChildren(ecode::AnyElement), 1);
}

TEST_F(DropQueuesTest, SceneCopiesTakeTheirShareAndAreChained)
{
    RegisterNodes();
    auto scene = Read("Pages.xml", R"(<Scene id="SHOW" addSetting="time-dynamic">
  <Scene id="OPEN"><Render duration="3"/><Image id="TITLEPHOTO"/></Scene>
  <CopyTemplate id="T"><Scene id="PAGE"><Render duration="5" overlapTime="1"/>
    <Image id="LEFT"/><Image id="RIGHT"/></Scene></CopyTemplate>
  <Scene id="CLOSE"><Render duration="2"/></Scene>
</Scene>)");
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(DropPhotos(scene.get(), 5));
    // One photo before the template, then pages of two.
    EXPECT_EQ(Slots(scene.get()), L"p1 p2 p3 p4 p5 ");
    std::vector<std::pair<int, int>> pages;
    for (QORElement *n = scene->GetFirstChild(); n; n = n->GetNextSibling())
        if (n->HasFlags(eflag::Temporary))
            pages.emplace_back(n->GetSubgraph()->GetStart(TIME_RAW, TIME_RAW),
                               n->GetSubgraph()->GetEnd(TIME_RAW, TIME_RAW));
    EXPECT_EQ(pages, (std::vector<std::pair<int, int>>{{3000, 8000}, {7000, 12000}}));
    CSubgraph *close = scene->FindChildByName(L"CLOSE")->GetSubgraph();
    EXPECT_EQ(close->GetStart(TIME_RAW, TIME_RAW), 11000);
    EXPECT_EQ(scene->GetSubgraph()->GetEnd(TIME_RAW, TIME_RAW), 13000);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(DropQueuesTest, ARefillGivesEveryPhotoToTheNewSceneCopiesAndTheirNodes)
{
    RegisterNodes();
    auto scene = Read("Pages.xml", R"(<Scene id="SHOW" addSetting="time-dynamic">
  <Scene id="OPEN"><Render duration="3"/><Image id="TITLEPHOTO"/></Scene>
  <CopyTemplate id="T"><Scene id="PAGE"><Render duration="5" overlapTime="1"/>
    <Image id="LEFT"/><Image id="RIGHT"/></Scene></CopyTemplate>
  <Scene id="CLOSE"><Render duration="2"/></Scene>
</Scene>)");
    ASSERT_NE(scene, nullptr);
    // Presented: the children's nodes hang under the scene's node.
    ASSERT_TRUE(scene->BeginPresentation(nullptr));
    EXPECT_TRUE(DropPhotos(scene.get(), 5));
    scene->BeginPresentation(nullptr);
    scene->ResetUseCounts(ecode::AnyElement, true);
    // The slots of the first fill's copies are not filled again: they are deleted with their
    // copies, and what they took would be lost.
    QORPresentationData request;
    for (int i = 1; i <= 5; ++i) {
        auto photo = std::make_unique<QORImageData>();
        photo->AddAttribute(tok::src, L"C:\\Photos\\q" + std::to_wstring(i) + L".jpg");
        request.AppendChild(std::move(photo));
    }
    EXPECT_TRUE(scene->Drop(&request));
    EXPECT_EQ(Slots(scene.get()), L"q1 q2 q3 q4 q5 ");
    // The deleted copies' nodes left the scene's node with them; the new ones are attached when
    // the scene is presented again.
    std::vector<CSubgraph *> live;
    for (QORElement *n = scene->GetFirstChild(); n; n = n->GetNextSibling())
        if (n->GetRenderNode())
            live.push_back(n->GetRenderNode());
    for (CSubgraph *node : scene->GetSubgraph()->GetChildren())
        EXPECT_NE(std::find(live.begin(), live.end(), node), live.end());
    scene->BeginPresentation(nullptr);
    EXPECT_EQ(scene->GetSubgraph()->GetChildren().size(), 4u); // OPEN, two pages, CLOSE
    scene->EndPresentation(nullptr);
    EXPECT_TRUE(scene->GetSubgraph()->GetChildren().empty());
}

// The backward fill runs from the scene's end down to where the forward fill stopped. A copy
// template on that way (a second one, or one the forward fill passed over for its time override)
// holds prototypes, which are only ever copied: they stay as the style has them.
TEST_F(DropQueuesTest, TheBackwardFillLeavesThePrototypesAlone)
{
    struct Case
    {
        const char *name;
        const char *scene;
        int photos, clips;
        // The slots in the scene's order, where the case says (the forward fill goes on past a
        // template whose time override is for other kinds than the drop's, so the photos keep
        // their order up to the end).
        const wchar_t *slots = nullptr;
    };
    const Case cases[] = {
        {"two templates",
         R"(<Scene><Image id="S1"/>
  <CopyTemplate id="T1" seriesType="sequential"><Image id="P1"/></CopyTemplate><Image id="S2"/>
  <CopyTemplate id="T2" seriesType="sequential"><Image id="P2"/></CopyTemplate><Image id="S3"/>
</Scene>)",
         6, 0},
        {"a template passed over for its time override",
         R"(<Scene><Image id="S1"/>
  <CopyTemplate id="T" seriesType="time-override"><Image id="P"/></CopyTemplate>
  <Image id="S2"/><Video id="V"/>
</Scene>)",
         4, 1, L"p1 p3* p4* p2 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto scene = Read("Prototypes.xml", c.scene);
        ASSERT_NE(scene, nullptr);
        QORPresentationData request;
        for (auto &photo : Photos(c.photos))
            request.AppendChild(std::move(photo));
        for (int i = 0; i < c.clips; ++i) {
            auto clip = std::make_unique<QORVideoData>();
            clip->AddAttribute(tok::src, L"C:\\Clips\\v" + std::to_wstring(i + 1) + L".mp4");
            request.AppendChild(std::move(clip));
        }
        EXPECT_TRUE(scene->Drop(&request));
        int prototypes = 0;
        for (QORElement *n = QORElement::NextInSubtree(scene.get(), scene.get()); n;
             n = QORElement::NextInSubtree(scene.get(), n)) {
            if (!n->IsType(ecode::Image, false) || !n->GetParent()->IsType(ecode::CopyTemplate, false))
                continue;
            ++prototypes;
            EXPECT_EQ(n->GetAttributeText(tok::src), L"") << ToUtf8(n->GetId());
            EXPECT_EQ(n->GetUseCount(), 0) << ToUtf8(n->GetId());
        }
        EXPECT_GE(prototypes, 1);
        if (c.slots)
            EXPECT_EQ(Slots(scene.get()), c.slots);
        // Every slot of the scene got a photo all the same.
        EXPECT_EQ(Slots(scene.get()).find(L"-"), std::wstring::npos) << ToUtf8(Slots(scene.get()));
    }
}

TEST_F(DropQueuesTest, ReadOnlyStockAndHiddenSlotsAreNotFilled)
{
    auto scene = Read("Skip.xml", R"(<Scene>
  <Image id="A"/><Image id="RO" addSetting="read-only"/>
  <Scene addSetting="stock-media"><Image id="STOCK"/></Scene>
  <Scene addSetting="hidden"><Image id="HID"/></Scene><Image id="B"/>
</Scene>)");
    auto *s = static_cast<QORScene *>(scene.get());
    MediaCounts counts = s->CountMediaSlots();
    EXPECT_EQ(counts.image, 3); // A, HID, B: hidden slots are counted but never filled
    DropPhotos(scene.get(), 2);
    EXPECT_EQ(Slots(scene.get()), L"p1 - - - p2 ");
}
