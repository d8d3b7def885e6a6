// The audio node on sound files made by ffmpeg: a clip's sound through the graph and the capture
// filter keeps its pitch and its length (stereo, mono and 5.1, at 44100, 11025 and 48000 Hz),
// the volume a fade gives it, its play range, its loops, its end under a parent, seeking within
// its range, and a file that cannot be read.
#include "TestNode.h"

#include "framework/xml/XmlElement.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/media/MediaGraph.h"
#include "platform/ui/MessageBox.h"
#include "render/CAudioFilter.h"
#include "render/CAudioSubgraph.h"
#include "render/CFadeEffect.h"
#include "render/CRenderEngine.h"
#include "render/CVideoSubgraph.h"
#include "tests/support/MediaClips.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The engine's sound timeline as the capture filters write it.
class RecordingEngine : public CRenderEngine
{
public:
    bool WriteAudio(const void *samples, int64_t position, int count) override
    {
        std::scoped_lock lock(m_lock);
        const size_t end = size_t(position) + size_t(count);
        if (data.size() < end)
            data.resize(end);
        std::memcpy(data.data() + position, samples, size_t(count));
        return true;
    }
    void SetAudioFormat(const void *format) override
    {
        std::scoped_lock lock(m_lock);
        announced = *static_cast<const AudioFormat *>(format);
    }
    std::vector<uint8_t> Data()
    {
        std::scoped_lock lock(m_lock);
        return data;
    }
    AudioFormat announced;

private:
    std::mutex m_lock;
    std::vector<uint8_t> data;
};

// A tone in 16-bit stereo: where it sounds and how often it rises through zero.
struct Tone
{
    double seconds = 0;   // from the first to the last loud sample
    double frequency = 0; // rising zero crossings per second in between
    double rightToLeft = 0; // the right channel's loudness against the left's
};

Tone Measure(const std::vector<uint8_t> &bytes, int rate)
{
    const size_t frames = bytes.size() / 4;
    auto sample = [&](size_t frame, int channel) {
        int16_t v;
        std::memcpy(&v, bytes.data() + frame * 4 + size_t(channel) * 2, 2);
        return int(v);
    };
    size_t first = frames, last = 0;
    double left = 0, right = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (std::abs(sample(i, 0)) > 1000) {
            first = std::min(first, i);
            last = i;
        }
        left += std::abs(sample(i, 0));
        right += std::abs(sample(i, 1));
    }
    Tone tone;
    if (first >= last)
        return tone;
    int crossings = 0;
    for (size_t i = first + 1; i <= last; ++i)
        if (sample(i - 1, 0) < 0 && sample(i, 0) >= 0)
            ++crossings;
    tone.seconds = double(last - first) / rate;
    tone.frequency = crossings / tone.seconds;
    tone.rightToLeft = left > 0 ? right / left : 0;
    return tone;
}

class CAudioSubgraphTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // 2.00 s of 1000 Hz, then a second of silence, so the tone's end can be seen.
        const std::string tone = "-f lavfi -i sine=frequency=1000:duration=2:sample_rate=";
        const std::string pad = " -af apad=whole_dur=3 -c:a pcm_s16le";
        ASSERT_TRUE(MakeClip(s_dir->file("stereo44100.wav"), tone + "44100" + pad + " -ac 2"));
        ASSERT_TRUE(MakeClip(s_dir->file("mono11025.wav"), tone + "11025" + pad + " -ac 1"));
        ASSERT_TRUE(MakeClip(s_dir->file("surround48000.wav"), tone + "48000" + pad + " -ac 6"));
        ASSERT_TRUE(MakeClip(s_dir->file("mono.mp4"),
                             "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 " + tone +
                                 "22050 -af apad=whole_dur=3 -ac 1 -c:v libx264 -pix_fmt yuv420p "
                                 "-c:a aac -shortest"));
    }
    static void TearDownTestSuite() { delete s_dir; }
    static std::wstring Clip(const char *name) { return s_dir->file(name).wstring(); }

    void SetUp() override { engine.SetTimeline(0, 30000); }

    static void Read(CSubgraph &node, std::initializer_list<std::pair<const wchar_t *, const wchar_t *>> values)
    {
        XmlElement element(node.GetElementName());
        for (const auto &[name, value] : values)
            element.AddAttributeByName(name, value);
        node.XmlRead(nullptr, &element);
    }

    // The clip through the node while the engine captures its sound: the first render builds
    // the graph and the capture filter, the filter runs the graph until the clip has been read,
    // and one render at t hands the engine the sound up to t.
    std::vector<uint8_t> Capture(CAudioSubgraph &node, const char *clip, int t)
    {
        engine.SetState(RENDER_STATE_AUDIO_CAPTURE);
        node.SetSource(Clip(clip));
        node.SetEnd(10000);
        Read(node, {{L"removeSetting", L"loop"}});
        EXPECT_EQ(node.Initialize(&engine, nullptr), S_OK);
        node.Render(1, 64, 48);
        CAudioFilter *filter = node.GetCaptureFilter();
        EXPECT_NE(filter, nullptr) << clip;
        if (!filter)
            return {};
        // The whole clip is 3 s: wait for all but the last tenth of a second of it.
        const int bytesPerSecond = int(filter->GetOutputFormat().avgBytesPerSec);
        EXPECT_TRUE(WaitUntil([&] {
            return filter->GetFill() + filter->GetEnginePosition() >= int64_t(bytesPerSecond) * 29 / 10;
        })) << clip;
        node.Render(t, 64, 48);
        return engine.Data();
    }

    MessageBoxRecorder boxes;
    RecordingEngine engine;
    static TempDir *s_dir;
};

TempDir *CAudioSubgraphTest::s_dir = nullptr;

} // namespace

TEST_F(CAudioSubgraphTest, ThroughTheCapturePathASoundKeepsItsPitchAndLength)
{
    struct Case
    {
        const char *clip;
    } cases[] = {{"stereo44100.wav"}, {"mono11025.wav"}, {"surround48000.wav"}};
    for (const Case &c : cases) {
        CAudioSubgraph node;
        const std::vector<uint8_t> sound = Capture(node, c.clip, 2900);
        EXPECT_EQ(engine.announced.samplesPerSec, 48000u) << c.clip;
        EXPECT_EQ(engine.announced.channels, 2u) << c.clip;
        const Tone tone = Measure(sound, 48000);
        EXPECT_NEAR(tone.seconds, 2.0, 0.01) << c.clip;
        EXPECT_NEAR(tone.frequency, 1000.0, 5.0) << c.clip;
        EXPECT_NEAR(tone.rightToLeft, 1.0, 0.05) << c.clip; // heard on both sides
        EXPECT_TRUE(boxes.boxes().empty()) << c.clip;
        node.Uninitialize(UNINIT_DETACH);
    }
}

TEST_F(CAudioSubgraphTest, AClipsMonoSoundIsCapturedFromItsVideoNode)
{
    if (!GfxDevice::IsAvailable())
        GTEST_SKIP() << "no EGL device";
    ASSERT_EQ(engine.Initialize(0, 64, 48, 2997, 0, false), S_OK);
    engine.SetState(RENDER_STATE_AUDIO_CAPTURE);
    CVideoSubgraph node;
    node.SetSource(Clip("mono.mp4"));
    ASSERT_EQ(node.AllocateGraph(&engine, engine.GetDevice()), S_OK);
    CVideoAudioFilter *filter = node.GetCaptureFilter();
    ASSERT_NE(filter, nullptr); // connected, not left without sound
    EXPECT_EQ(filter->GetOutputFormat().channels, 2u);
    EXPECT_EQ(filter->GetOutputFormat().samplesPerSec, 48000u);
    EXPECT_TRUE(boxes.boxes().empty());
    node.Uninitialize(UNINIT_DETACH);
    engine.Uninitialize();
}

TEST_F(CAudioSubgraphTest, AFadeLowersTheVolumeOverItsSpan)
{
    CAudioSubgraph node;
    node.SetSource(Clip("stereo44100.wav"));
    node.SetEnd(10000);
    auto fade = std::make_unique<CFadeEffect>();
    CFadeEffect *effect = fade.get();
    node.AddEffect(std::move(fade));
    XmlElement element(L"FadeEffect");
    element.AddAttributeByName(L"startTime", L"-3");
    element.AddAttributeByName(L"startAlpha", L"100");
    element.AddAttributeByName(L"endAlpha", L"0");
    effect->XmlRead(nullptr, &element);
    ASSERT_EQ(node.Initialize(&engine, nullptr), S_OK);
    struct Step
    {
        int t, volume;
    } steps[] = {{1000, 0}, {7000, 0}, {8500, -3000}, {10000, -6000}};
    for (const Step &s : steps) {
        node.Render(s.t, 64, 48);
        EXPECT_NEAR(node.GetVolume(), s.volume, 30) << s.t;
    }
    node.Uninitialize(UNINIT_DETACH);
}

TEST_F(CAudioSubgraphTest, InAndOutTimesSetThePlayRangeAndSeeksStayInIt)
{
    CAudioSubgraph node;
    Read(node, {{L"inTime", L"0.5"}, {L"outTime", L"2.5"}});
    node.SetSource(Clip("stereo44100.wav"));
    node.SetEnd(10000);
    ASSERT_EQ(node.Initialize(&engine, nullptr), S_OK);
    node.Render(1, 64, 48);
    ASSERT_NE(node.GetGraph(), nullptr);
    EXPECT_EQ(node.GetStartPosition(), 5000000);
    EXPECT_EQ(node.GetEndPosition(), 25000000);
    // Seeks land inside 0.5 .. 2.5 s of the clip: the range repeats, it never wraps before it.
    struct Seek
    {
        int t;
        int64_t position;
    } seeks[] = {{0, 5000000}, {1000, 15000000}, {2000, 25000000}, {2500, 10000000},
                 {4200, 7000000}};
    for (const Seek &s : seeks) {
        EXPECT_EQ(node.Seek(s.t), RENDER_RESULT_BUSY);
        EXPECT_EQ(node.GetGraph()->GetCurrentPosition(), s.position) << s.t;
    }
    node.Uninitialize(UNINIT_DETACH);
}

TEST_F(CAudioSubgraphTest, ALoopingClipCountsItsPasses)
{
    engine.SetState(RENDER_STATE_AUDIO_CAPTURE);
    CAudioSubgraph node;
    Read(node, {{L"outTime", L"1"}});
    node.SetSource(Clip("stereo44100.wav"));
    node.SetEnd(10000);
    ASSERT_EQ(node.Initialize(&engine, nullptr), S_OK);
    node.Render(1, 64, 48);
    ASSERT_NE(node.GetCaptureFilter(), nullptr);
    EXPECT_EQ(node.GetLoopCount(), 1);
    node.Render(1500, 64, 48);
    EXPECT_EQ(node.GetLoopCount(), 2);
    node.Render(3200, 64, 48);
    EXPECT_EQ(node.GetLoopCount(), 3);
    node.Uninitialize(UNINIT_DETACH);
}

TEST_F(CAudioSubgraphTest, APlayingClipEndsWithItsParent)
{
    TestNode parent(0, 5000);
    CAudioSubgraph node;
    node.SetSource(Clip("stereo44100.wav"));
    node.SetEnd(8000);
    parent.AddChild(&node);
    node.SetParent(&parent);
    EXPECT_EQ(node.GetEnd(TIME_RELATIVE, 1), 8000); // not playing: its own end
    ASSERT_EQ(node.Initialize(&engine, nullptr), S_OK);
    node.Render(1, 64, 48);
    ASSERT_TRUE(node.IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED));
    if (node.IsState(RENDER_STATE_PAUSED))
        node.TogglePause();
    EXPECT_EQ(node.GetEnd(TIME_RELATIVE, 1), 5000);
    node.Uninitialize(UNINIT_DETACH);
    parent.RemoveChild(&node);
}

TEST_F(CAudioSubgraphTest, AnUnreadableSoundFileIsReportedOnce)
{
    test::WriteFile(s_dir->file("broken.wav"), std::string(4096, '\x5a'));
    CAudioSubgraph node;
    node.SetSource(Clip("broken.wav"));
    node.SetEnd(10000);
    ASSERT_EQ(node.Initialize(&engine, nullptr), S_OK);
    for (int t = 10; t <= 100; t += 10)
        node.Render(t, 64, 48);
    EXPECT_EQ(node.GetGraph(), nullptr);
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"Unable to render the audio file"), std::wstring::npos);
    EXPECT_NE(shown[0].text.find(L"broken.wav"), std::wstring::npos);
    node.Uninitialize(UNINIT_DETACH);
}
