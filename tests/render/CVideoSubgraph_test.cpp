// The video node on clips made by ffmpeg: the probe's numbers, the play range, seeking with
// wrap-around, holding or looping at the clip's end, the volume that follows the quad's alpha,
// a decoded picture in the node's texture, and its failures.
#include "MediaNodeFixture.h"

#include "framework/app/QORSessionLog.h"
#include "framework/xml/XmlAttribute.h"
#include "framework/xml/XmlToken.h"
#include "render/CFadeEffect.h"
#include "render/CVideoSubgraph.h"
#include "render/RenderClasses.h"

#include <fstream>
#include <iterator>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Fixture whose three clips are made once for the whole suite and kept in one temporary directory
// that every test reads through Clip.
class CVideoSubgraphTest : public MediaNodeTest
{
protected:
    // Runs once before the suite's first test; if a clip cannot be made, the ASSERT stops the
    // setup and the tests that need that clip fail when they open it.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // An NTSC clip: 300 test-pattern frames of 64x48 at 30000/1001 frames a second, in an
        // MPEG-1 stream.
        ASSERT_TRUE(MakeClip(s_dir->file("ntsc.mpg"),
                             "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 300 "
                             "-c:v mpeg1video -f mpeg"));
        // A clip of 250 frames at 25 a second, so 10 seconds with each frame 40 ms long.
        ASSERT_TRUE(MakeClip(s_dir->file("ten.mp4"), "-f lavfi -i testsrc=size=64x48:rate=25 "
                                                     "-frames:v 250 -c:v libx264 -pix_fmt yuv420p"));
        ASSERT_TRUE(MakeColorClip(s_dir->file("red.mp4"), "red", 64, 48, 1,
                                  "-c:v libx264 -pix_fmt yuv420p"));
    }
    // Deleting the directory ends every clip path the suite handed out, so no test may keep a path
    // past the suite.
    static void TearDownTestSuite() { delete s_dir; }
    static std::wstring Clip(const char *name) { return s_dir->file(name).wstring(); }

    // A node on the engine, initialised (its graph built) and started by one render.
    void Start(CVideoSubgraph &node, const char *clip)
    {
        node.SetSource(Clip(clip));
        // Without an end time the node has no time span on the engine; 30000 keeps every render
        // time these tests use inside it.
        node.SetEnd(30000);
        engine.AddSubgraph(&node);
        ASSERT_EQ(node.Initialize(&engine, engine.GetDevice()), S_OK);
        ASSERT_NE(node.GetGraph(), nullptr);
        // Initialize must come first, since the render at time 1 works on the graph it built.
        RenderAt(node, 1);
    }

    static TempDir *s_dir;
};

TempDir *CVideoSubgraphTest::s_dir = nullptr;

} // namespace

TEST_F(CVideoSubgraphTest, NtscMpegClipGivesRateDurationAndSize)
{
    CVideoSubgraph node;
    node.SetSource(Clip("ntsc.mpg"));
    node.SetVideoParameters();
    // Frame rates are in hundredths of a frame a second: 29.97 gives 2997.
    EXPECT_EQ(node.GetFrameRate(), 2997);
    EXPECT_EQ(node.GetSourceDuration(), 9976); // (300000 - 1000) / 29.97
    EXPECT_EQ(node.GetSourceWidth(), 64);
    EXPECT_EQ(node.GetSourceHeight(), 48);
    EXPECT_EQ(node.GetStreamKind(), 0);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(CVideoSubgraphTest, Mp4ClipIsStreamKindTwo)
{
    CVideoSubgraph node;
    node.SetSource(Clip("ten.mp4"));
    node.SetVideoParameters();
    // Against the MPEG clip's kind 0, an MP4 reports kind 2.
    EXPECT_EQ(node.GetStreamKind(), 2);
    EXPECT_EQ(node.GetFrameRate(), 2500);
    // As in the NTSC case, one frame fewer than the count: 249 frames of 40 ms give 9960.
    EXPECT_EQ(node.GetSourceDuration(), 9960);
}

TEST_F(CVideoSubgraphTest, SeekBeyondTheEndWrapsAround)
{
    CVideoSubgraph node;
    Start(node, "ten.mp4");
    EXPECT_TRUE(node.IsState(RENDER_STATE_PAUSED)); // the engine does not play
    // Positions count 10,000 to a millisecond, so 10 s is 100000000.
    EXPECT_EQ(node.GetEndPosition(), 100000000);
    // 12000 ms is past the 10000 ms clip and wraps to 2000 ms, that is 20000000; 4000 ms lies
    // inside and is taken as it is.
    EXPECT_EQ(node.Seek(12000), RENDER_RESULT_BUSY);
    EXPECT_EQ(node.GetGraph()->GetCurrentPosition(), 20000000);
    EXPECT_EQ(node.Seek(4000), RENDER_RESULT_BUSY);
    EXPECT_EQ(node.GetGraph()->GetCurrentPosition(), 40000000);
    engine.RemoveSubgraph(&node);
}

TEST_F(CVideoSubgraphTest, InAndOutTimesSetThePlayRange)
{
    CVideoSubgraph node;
    // Times are read in seconds and kept in milliseconds; the play rate is a fraction.
    ReadAttributes(node, {{L"inTime", L"2"}, {L"outTime", L"5"}, {L"playRate", L"1.5"},
                          {L"trackType", L"narrative"}});
    EXPECT_EQ(node.GetInTime(), 2000);
    EXPECT_EQ(node.GetOutTime(), 5000);
    EXPECT_EQ(node.GetTrackType(), 3);
    Start(node, "ten.mp4");
    // The in and out times bound the graph's positions, and the start render seeks straight to the
    // in time.
    EXPECT_EQ(node.GetStartPosition(), 20000000);
    EXPECT_EQ(node.GetEndPosition(), 50000000);
    EXPECT_EQ(node.GetGraph()->GetCurrentPosition(), 20000000);
    EXPECT_FLOAT_EQ(node.GetPlayRate(), 1.5f);
    engine.RemoveSubgraph(&node);
}

TEST_F(CVideoSubgraphTest, WithoutLoopTheClipHoldsItsLastPictureAndPauses)
{
    CVideoSubgraph node;
    // Removing the loop setting makes the out time a stop instead of a restart.
    ReadAttributes(node, {{L"removeSetting", L"loop"}, {L"outTime", L"5"}});
    engine.SetState(RENDER_STATE_PLAYING);
    Start(node, "ten.mp4");
    EXPECT_TRUE(node.IsState(RENDER_STATE_PLAYING));
    EXPECT_EQ(node.GetGraph()->GetState(), MEDIA_STATE_RUNNING);
    // At 4961 ms there are still about 40 ms to the 5000 ms out time, so the node keeps playing.
    clock.AdvanceMs(4960);
    RenderAt(node, 4961);
    EXPECT_TRUE(node.IsState(RENDER_STATE_PLAYING));
    clock.AdvanceMs(20); // within 30 ms of the out time
    // At 4981 ms under 20 ms remain, so both the node and its graph pause.
    RenderAt(node, 4981);
    EXPECT_TRUE(node.IsState(RENDER_STATE_PAUSED));
    EXPECT_EQ(node.GetGraph()->GetState(), MEDIA_STATE_PAUSED);
    engine.RemoveSubgraph(&node);
}

TEST_F(CVideoSubgraphTest, WithLoopTheClipStartsAgainAndCountsTheLoop)
{
    CVideoSubgraph node;
    // A play range from 1000 to 3000 ms; the loop setting stays on by default.
    ReadAttributes(node, {{L"inTime", L"1"}, {L"outTime", L"3"}});
    engine.SetState(RENDER_STATE_PLAYING);
    Start(node, "ten.mp4");
    clock.AdvanceMs(1990);
    // After 1990 ms the clip has reached its 3000 ms out time, so it is sent back to the in time,
    // 10000000, and keeps running.
    RenderAt(node, 1991);
    EXPECT_TRUE(node.IsState(RENDER_STATE_PLAYING));
    EXPECT_EQ(node.GetGraph()->GetCurrentPosition(), 10000000);
    EXPECT_EQ(node.GetGraph()->GetState(), MEDIA_STATE_RUNNING);
    engine.RemoveSubgraph(&node);
}

TEST_F(CVideoSubgraphTest, DecodedPictureLandsInTheNodesTexture)
{
    CVideoSubgraph node;
    Start(node, "red.mp4");
    auto texture = node.GetTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Width(), 64);
    EXPECT_EQ(texture->Height(), 48);
    // Reads the packed pixel at the picture's centre, row 24 and column 32, through a read-only
    // lock.
    auto center = [&] {
        GfxLockedRect rect = texture->LockRect(0, true);
        return rect.Row(24)[32];
    };
    // Decoding may fill the texture after Start returns, so the test polls until red, the third
    // byte, exceeds 200.
    ASSERT_TRUE(WaitUntil([&] { return ((center() >> 16) & 0xff) > 200; }))
        << std::hex << center();
    const uint32_t c = center();
    EXPECT_EQ(c >> 24, 0xffu);
    EXPECT_LT((c >> 8) & 0xff, 60u);
    EXPECT_LT(c & 0xff, 60u);
    // And the frame drawn with it on the back buffer.
    engine.SetState(RENDER_STATE_PAUSED);
    // The engine is paused at frame 30 so one frame is drawn at a fixed time, with the node's
    // picture on it.
    engine.SetCurrentFrame(30); // about 1 s: inside the node's time
    engine.RenderFrame();
    auto frame = engine.GetPresentedFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_GT((frame->Pixel(32, 24) >> 16) & 0xff, 200u);
    engine.RemoveSubgraph(&node);
}

TEST_F(CVideoSubgraphTest, VolumeFollowsTheQuadsAlpha)
{
    CVideoSubgraph node;
    auto fade = std::make_unique<CFadeEffect>();
    fade->alphaStart = fade->alphaEnd = 128;
    fade->SetTimes(0, 30000);
    node.AddEffect(std::move(fade));
    Start(node, "ten.mp4");
    // 6000 × 128 is 768000; divided by 255 and floored that is 3011, and 3011 − 6000 is −2989.
    EXPECT_EQ(node.GetVolume(), -2989); // floor(6000 x 128 / 255) - 6000
    EXPECT_EQ(node.GetGraph()->GetVolume(), -2989);
    engine.RemoveSubgraph(&node);
}

TEST_F(CVideoSubgraphTest, StepShowsTheNextPicturesAndWaitsForItsEvent)
{
    CVideoSubgraph node;
    Start(node, "ten.mp4");
    // Step is only tried once the first picture has been shown.
    ASSERT_TRUE(WaitUntil([&] { return node.GetGraph()->FramesPresented() == 1; }));
    EXPECT_EQ(node.Step(1, 2), 0);
    // The position moves 800000, which is 80 ms: two 40 ms frames of this clip.
    EXPECT_EQ(node.GetGraph()->GetCurrentPosition(), 800000);
    engine.RemoveSubgraph(&node);
}

TEST_F(CVideoSubgraphTest, MissingClipFailsInitialize)
{
    CVideoSubgraph node;
    node.SetSource(Clip("absent.mp4"));
    // A path that does not exist fails at Initialize, and no graph is kept.
    EXPECT_EQ(node.Initialize(&engine, engine.GetDevice()), VFW_E_NOT_FOUND);
    EXPECT_EQ(node.GetGraph(), nullptr);
}

TEST_F(CVideoSubgraphTest, UnreadableClipIsReportedOnceAndTriedAgain)
{
    // A file of one repeated byte that exists but is no video.
    test::WriteFile(s_dir->file("broken.avi"), std::string(2048, '\x11'));
    CVideoSubgraph node;
    node.SetSource(Clip("broken.avi"));
    node.SetEnd(30000);
    // A file that exists passes Initialize even when no graph can be built from it; the failure
    // only shows when the node renders.
    ASSERT_EQ(node.Initialize(&engine, engine.GetDevice()), S_OK);
    EXPECT_EQ(node.GetGraph(), nullptr);
    // Two renders, yet one message box: a clip is reported only once.
    RenderAt(node, 10);
    RenderAt(node, 20);
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"Because the file type or format is not supported."),
              std::wstring::npos);
    node.Uninitialize(UNINIT_DETACH);
}

TEST_F(CVideoSubgraphTest, LibraryWarningsGoToTheSessionLogOnly)
{
    CreateSessionLog();
    CurrentSessionLog()->AddAppInfo();
    // The format signs in the text are stored literally; the expected log entry holds them
    // unchanged after the class prefix.
    CVideoSubgraph::VideoWarning("stream 0: %s %n odd header");
    EXPECT_TRUE(boxes.boxes().empty());
    {
        std::scoped_lock lock(SessionLogLock());
        XmlElement *root = CurrentSessionLog()->GetRoot();
        ASSERT_NE(root, nullptr);
        XmlElement *entry = root->FindChild(L"Information", 0);
        ASSERT_NE(entry, nullptr);
        const XmlAttribute *description = entry->GetAttribute(int(tok::description));
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->GetValue(),
                  L"[CVideoSubgraph::VideoWarning] stream 0: %s %n odd header");
        EXPECT_EQ(root->GetAttribute(int(tok::status)), nullptr); // a decoder's chatter is no failure
    }
    DeleteSessionLog();
}

// Damaged clips, as a person's camera or a cut-off copy leaves them: one report per clip, for all
// the frames the node is asked to draw, and the node stays empty.
TEST_F(CVideoSubgraphTest, ADamagedClipIsReportedOnceAndDrawsNothing)
{
    // Whole bytes of the good MP4, cut below into damaged copies of it.
    std::string whole;
    {
        std::ifstream in(s_dir->file("ten.mp4"), std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    // With more than 4096 bytes, the cut-off copies below differ from the whole clip and from one
    // another.
    ASSERT_GT(whole.size(), 4096u);
    struct Case
    {
        const char *name;
        std::string bytes;
    } cases[] = {{"garbage.mp4", std::string(4096, '\x5a')},
                 {"empty.mp4", std::string()},
                 {"truncated.mp4", whole.substr(0, whole.size() / 3)},
                 {"header-only.mp4", whole.substr(0, 64)}};
    for (const Case &c : cases) {
        test::WriteFile(s_dir->file(c.name), c.bytes);
        // A new recorder for each case, so message boxes are counted per clip.
        MessageBoxRecorder shown;
        CVideoSubgraph node;
        node.SetSource(Clip(c.name));
        node.SetEnd(30000);
        // Reading the clip's numbers as the style does when it loads must not itself show a box.
        node.SetVideoParameters(nullptr); // the element's probe when the style loads
        engine.AddSubgraph(&node);
        EXPECT_EQ(node.Initialize(&engine, engine.GetDevice()), S_OK) << c.name;
        for (int frame = 1; frame <= 10; ++frame)
            RenderAt(node, frame * 33);
        EXPECT_LE(shown.boxes().size(), 1u) << c.name;
        for (const auto &box : shown.boxes()) {
            EXPECT_EQ(box.caption, L"Warning") << c.name;
            EXPECT_NE(box.text.find(L"Unable to render the video file"), std::wstring::npos)
                << c.name << ": " << box.text;
        }
        // Some cut-off clips may still build a graph; only a node left with none must report its
        // failure exactly once and have no texture.
        if (!node.GetGraph()) {
            EXPECT_EQ(shown.boxes().size(), 1u) << c.name; // a clip that shows nothing says so
            EXPECT_EQ(node.GetTexture(), nullptr) << c.name;
        }
        engine.RemoveSubgraph(&node);
        node.Uninitialize(UNINIT_DETACH);
    }
}

TEST_F(CVideoSubgraphTest, CloneKeepsTheClipsTimesButNoGraph)
{
    CVideoSubgraph node;
    ReadAttributes(node, {{L"inTime", L"2"}, {L"outTime", L"4"}, {L"playRate", L"2"}});
    Start(node, "ten.mp4");
    // The copy is taken from a node that has started, to show that the graph and texture stay with
    // the original.
    auto copy = node.Clone();
    auto *video = dynamic_cast<CVideoSubgraph *>(copy.get());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->GetInTime(), 2000);
    EXPECT_EQ(video->GetOutTime(), 4000);
    EXPECT_FLOAT_EQ(video->GetPlayRate(), 2.0f);
    EXPECT_EQ(video->GetGraph(), nullptr);
    EXPECT_EQ(video->GetTexture(), nullptr);
    // The loop setting, on by default, passes to the clone.
    EXPECT_TRUE(video->GetSettings() & SETTING_LOOP);
    engine.RemoveSubgraph(&node);
}

TEST(RenderClassRegistry, VideoNodesAreCreatedByName)
{
    // Fills the class list that GetRegisteredClasses returns; TerminateRenderClasses below empties
    // it again.
    InitializeRenderClasses();
    bool found = false;
    for (const auto &record : CSubgraph::GetRegisteredClasses()) {
        // Records without an element name are skipped before comparing names.
        if (record.elementName && std::wstring(record.elementName) == L"VideoSubgraph") {
            found = true;
            EXPECT_EQ(record.typeCode, SUBGRAPH_TYPE_VIDEO);
            ASSERT_NE(record.create, nullptr);
            EXPECT_EQ(record.create()->GetTypeCode(), SUBGRAPH_TYPE_VIDEO);
        }
    }
    EXPECT_TRUE(found);
    TerminateRenderClasses();
}
