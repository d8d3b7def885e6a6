// The media graph on clips made by ffmpeg: opening and its failures, the clock that releases the
// pictures, preroll and seeks shown while paused, steps, the end event, volume, and sound handed
// to a renderer in place of the sound device. The graph's clock is a manual one, advanced by the
// test, so nothing here depends on how fast the machine is; waits are for conditions.
#include "platform/media/AudioMixer.h"
#include "platform/media/MediaGraph.h"
#include "platform/media/MediaProbe.h"
#include "tests/support/MediaClips.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

using namespace zenolo;
using zenolo::test::MakeClip;
using zenolo::test::TempDir;

namespace {

// The time source reads an atomic, so graph threads can read it while the test thread advances it.
// The graph only moves when AdvanceMs is called.
struct ManualClock
{
    // Starts at a large nonzero count, and positions still read 0 at first, so the graph works
    // from differences of this value.
    std::atomic<int64_t> now{1000000000};
    MediaGraph::TimeSource Source()
    {
        return [this] { return now.load(); };
    }
    // At rate 1, 350 ms advanced gives a position of 3,500,000 further down, so kMediaUnitsPerMs
    // is 10,000.
    void AdvanceMs(int64_t ms) { now += ms * kMediaUnitsPerMs; }
};

struct Presented
{
    int64_t time;
    uint32_t center;
};

// Video sink that records each presented picture's time and centre pixel. Its condition variable
// lets the test wait for a number of pictures instead of sleeping.
class RecordingSink : public MediaVideoSink
{
public:
    HRESULT InitializeDevice(void *user, VideoAllocation &info, int *count) override
    {
        std::scoped_lock lock(m_lock);
        m_user = user;
        m_info = info;
        ++m_initialized;
        *count = 1;
        // Setting refuse makes device setup fail, which Open then reports as VFW_E_CANNOT_CONNECT.
        return refuse ? E_FAIL : S_OK;
    }
    HRESULT TerminateDevice(void *) override
    {
        std::scoped_lock lock(m_lock);
        ++m_terminated;
        return S_OK;
    }
    HRESULT PresentImage(void *, const MediaVideoFrame &frame) override
    {
        std::scoped_lock lock(m_lock);
        // Picks the centre pixel by row-major index; for 64x48 that is row 24 times 64 plus 32,
        // which is 1568.
        const uint32_t center =
            frame.pixels[size_t(frame.height / 2) * size_t(frame.width) + size_t(frame.width / 2)];
        m_frames.push_back({frame.time, center});
        m_changed.notify_all();
        return S_OK;
    }
    // Waits until done holds for the recorded frames or until test::kGiveUp passes, and returns
    // false on timeout.
    bool WaitFor(const std::function<bool(const std::vector<Presented> &)> &done)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, test::kGiveUp, [&] { return done(m_frames); });
    }
    std::vector<Presented> Frames()
    {
        std::scoped_lock lock(m_lock);
        return m_frames;
    }
    VideoAllocation Info()
    {
        std::scoped_lock lock(m_lock);
        return m_info;
    }
    int Terminated()
    {
        std::scoped_lock lock(m_lock);
        return m_terminated;
    }

    bool refuse = false;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Presented> m_frames;
    VideoAllocation m_info;
    void *m_user = nullptr;
    int m_initialized = 0;
    int m_terminated = 0;
};

// Treats the pixel as red in bits 16–23, green in 8–15 and blue in 0–7. The loose thresholds allow
// for the colour drift of yuv420p encoding.
bool IsRed(uint32_t c)
{
    return ((c >> 16) & 0xff) > 200 && ((c >> 8) & 0xff) < 60 && (c & 0xff) < 60;
}
bool IsBlue(uint32_t c)
{
    return ((c >> 16) & 0xff) < 60 && ((c >> 8) & 0xff) < 60 && (c & 0xff) > 200;
}

// Polls up to 100 times with a timeout argument of 200 each. Events with other codes are taken and
// discarded, so a wanted code queued behind them is still found.
bool WaitEvent(MediaGraph &graph, long wanted)
{
    for (int i = 0; i < 100; ++i) {
        long code = 0;
        if (graph.GetEvent(&code, 200) && code == wanted)
            return true;
    }
    return false;
}

class MediaGraphTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        // Red for the first second, blue for the second: 10 pictures a second, key picture
        // every 5, so seeks land between key pictures.
        s_redBlue = s_dir->file("redblue.mp4");
        // Ten pictures a second for two seconds gives 20 pictures at times 0 to 19,000,000. Red
        // ends at 1.0 s, where the blue fill box switches on.
        ASSERT_TRUE(MakeClip(s_redBlue,
                             "-f lavfi -i \"color=c=red:s=64x48:r=10:d=2,drawbox=x=0:y=0:w=iw:h=ih:"
                             "color=blue:t=fill:enable=gte(t\\,1)\" -c:v libx264 -g 5 -bf 0 "
                             "-pix_fmt yuv420p"));
        s_tone = s_dir->file("tone.wav");
        // A half-second stereo 16-bit tone at 44100 Hz is 22,050 frames of 4 bytes each.
        ASSERT_TRUE(MakeClip(s_tone, "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 "
                                     "-ac 2 -c:a pcm_s16le"));
    }
    static void TearDownTestSuite() { delete s_dir; }

    // Each graph gets this fixture's manual clock, so time moves only through clock.AdvanceMs.
    MediaGraph::Options Options(RecordingSink &sink)
    {
        MediaGraph::Options options;
        options.videoSink = &sink;
        options.user = this;
        options.timeSource = clock.Source();
        return options;
    }

    ManualClock clock;
    static TempDir *s_dir;
    static std::filesystem::path s_redBlue;
    static std::filesystem::path s_tone;
};

TempDir *MediaGraphTest::s_dir = nullptr;
std::filesystem::path MediaGraphTest::s_redBlue;
std::filesystem::path MediaGraphTest::s_tone;

std::wstring Wide(const std::filesystem::path &p)
{
    return p.wstring();
}

} // namespace

TEST(MediaVolume, GainIsTenToTheVolumeOverTwoThousand)
{
    // Gain is ten to the power of volume over 2000: -2000 gives 0.1 and -6000 gives 0.001.
    EXPECT_FLOAT_EQ(VolumeToGain(0), 1.0f);
    EXPECT_NEAR(VolumeToGain(-2000), 0.1f, 1e-6);
    EXPECT_NEAR(VolumeToGain(-6000), 0.001f, 1e-7);
    // At -10000 and below the gain is exactly zero, not the formula's 0.00001.
    EXPECT_EQ(VolumeToGain(-10000), 0.0f);
    EXPECT_EQ(VolumeToGain(-20000), 0.0f);
}

TEST_F(MediaGraphTest, FailuresMapOntoGraphResults)
{
    RecordingSink sink;
    MediaGraph graph;
    EXPECT_EQ(graph.Open(Wide(s_dir->file("missing.mp4")), Options(sink)), VFW_E_NOT_FOUND);
    test::WriteFile(s_dir->file("garbage.mp4"), std::string(4096, '\x5a'));
    // A file of repeated bytes opens but holds no stream the graph can use.
    EXPECT_EQ(graph.Open(Wide(s_dir->file("garbage.mp4")), Options(sink)), VFW_E_UNSUPPORTED_STREAM);
    // A path spelled as a protocol stays a file name: nothing is concatenated or fetched.
    const std::string concat = "concat:" + s_redBlue.string() + "|" + s_redBlue.string();
    // The name is taken only as a file path; no file has it, so the result is not-found.
    EXPECT_EQ(graph.Open(std::filesystem::path(concat).wstring(), Options(sink)), VFW_E_NOT_FOUND);
    sink.refuse = true;
    EXPECT_EQ(graph.Open(Wide(s_redBlue), Options(sink)), VFW_E_CANNOT_CONNECT);
}

TEST_F(MediaGraphTest, PausedGraphShowsItsFirstPictureAndTheClockReleasesTheRest)
{
    RecordingSink sink;
    MediaGraph graph;
    ASSERT_EQ(graph.Open(Wide(s_redBlue), Options(sink)), S_OK);
    EXPECT_TRUE(graph.HasVideo());
    // A clip with video gets a filter named VMR9. The red/blue clip has no sound, so no sound
    // device filter is added.
    EXPECT_TRUE(graph.FindFilterByName(L"VMR9"));
    EXPECT_FALSE(graph.FindFilterByName(L"Default DirectSound Device"));
    EXPECT_EQ(sink.Info().width, 64);
    EXPECT_EQ(sink.Info().height, 48);
    // Two seconds at 10,000,000 units a second.
    EXPECT_EQ(graph.GetDuration(), 20000000);
    EXPECT_TRUE(graph.CanSeek());

    ASSERT_EQ(graph.Pause(), S_OK);
    ASSERT_TRUE(sink.WaitFor([](auto &f) { return !f.empty(); }));
    EXPECT_EQ(sink.Frames()[0].time, 0);
    EXPECT_TRUE(IsRed(sink.Frames()[0].center)) << std::hex << sink.Frames()[0].center;

    // The clock stands while paused: nothing more is shown.
    clock.AdvanceMs(500);
    // Advancing the clock while paused leaves the position at 0.
    EXPECT_EQ(graph.GetCurrentPosition(), 0);

    ASSERT_EQ(graph.Run(), S_OK);
    clock.AdvanceMs(350);
    EXPECT_EQ(graph.GetCurrentPosition(), 3500000);
    // At 3,500,000 the picture due last is the one at 3,000,000; the next, at 4,000,000, is not
    // yet due.
    ASSERT_TRUE(sink.WaitFor([](auto &f) { return !f.empty() && f.back().time == 3000000; }));
    for (const Presented &p : sink.Frames())
        EXPECT_LE(p.time, 3500000);

    // At the end: the last (blue) picture, then EC_COMPLETE; the position stays at the end.
    clock.AdvanceMs(5000);
    ASSERT_TRUE(WaitEvent(graph, EC_COMPLETE));
    EXPECT_EQ(graph.GetCurrentPosition(), 20000000);
    const auto frames = sink.Frames();
    // The last picture is number 19, at 1.9 s, inside the blue second.
    EXPECT_EQ(frames.back().time, 19000000);
    EXPECT_TRUE(IsBlue(frames.back().center));
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_LT(frames[i - 1].time, frames[i].time);
    graph.Abort();
    // Abort releases the video device exactly once.
    EXPECT_EQ(sink.Terminated(), 1);
}

TEST_F(MediaGraphTest, SeeksDecodeToTheTargetAndShowItWhilePaused)
{
    RecordingSink sink;
    MediaGraph graph;
    ASSERT_EQ(graph.Open(Wide(s_redBlue), Options(sink)), S_OK);
    ASSERT_EQ(graph.Pause(), S_OK);
    ASSERT_TRUE(sink.WaitFor([](auto &f) { return f.size() == 1; }));

    const int64_t forward = 13000000; // 1.3 s: between key pictures 1.0 and 1.5
    ASSERT_EQ(graph.SetPositions(&forward, nullptr), S_OK);
    // While paused, each seek presents exactly one picture, the target itself, not the key picture
    // before it.
    ASSERT_TRUE(sink.WaitFor([](auto &f) { return f.size() == 2; }));
    EXPECT_EQ(sink.Frames()[1].time, 13000000);
    EXPECT_TRUE(IsBlue(sink.Frames()[1].center));
    EXPECT_EQ(graph.GetCurrentPosition(), 13000000);

    const int64_t back = 7000000; // backward, into the red second
    ASSERT_EQ(graph.SetPositions(&back, nullptr), S_OK);
    ASSERT_TRUE(sink.WaitFor([](auto &f) { return f.size() == 3; }));
    EXPECT_EQ(sink.Frames()[2].time, 7000000);
    EXPECT_TRUE(IsRed(sink.Frames()[2].center));
    // A seek keeps the graph paused.
    EXPECT_EQ(graph.GetState(), MEDIA_STATE_PAUSED);
}

TEST_F(MediaGraphTest, StepShowsTheNextPicturesThenPostsStepComplete)
{
    RecordingSink sink;
    MediaGraph graph;
    ASSERT_EQ(graph.Open(Wide(s_redBlue), Options(sink)), S_OK);
    ASSERT_TRUE(graph.CanStep());
    ASSERT_EQ(graph.Pause(), S_OK);
    ASSERT_TRUE(sink.WaitFor([](auto &f) { return f.size() == 1; }));
    // Three steps from the first picture present the pictures at 0.1, 0.2 and 0.3 s, so the fourth
    // recorded frame and the position are 3,000,000.
    ASSERT_EQ(graph.Step(3), S_OK);
    ASSERT_TRUE(WaitEvent(graph, EC_STEP_COMPLETE));
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[3].time, 3000000);
    EXPECT_EQ(graph.GetCurrentPosition(), 3000000);
    // After stepping the graph is still paused.
    EXPECT_EQ(graph.GetState(), MEDIA_STATE_PAUSED);
}

TEST_F(MediaGraphTest, RatesAboveZeroAreAcceptedAndSpeedTheClock)
{
    RecordingSink sink;
    MediaGraph graph;
    ASSERT_EQ(graph.Open(Wide(s_redBlue), Options(sink)), S_OK);
    // Zero, negative and 5.0 are refused.
    EXPECT_EQ(graph.SetRate(0.0), E_INVALIDARG);
    EXPECT_EQ(graph.SetRate(-1.0), E_INVALIDARG);
    EXPECT_EQ(graph.SetRate(5.0), E_INVALIDARG);
    ASSERT_EQ(graph.SetRate(2.0), S_OK);
    EXPECT_EQ(graph.GetRate(), 2.0);
    graph.Run();
    clock.AdvanceMs(100);
    // 100 ms at rate 2 advances the position by 200 ms, which is 2,000,000 units.
    EXPECT_EQ(graph.GetCurrentPosition(), 2000000);
    // Volume runs up to 0; a positive value is refused.
    EXPECT_EQ(graph.SetVolume(1), E_INVALIDARG);
    EXPECT_EQ(graph.SetVolume(-2989), S_OK);
    // A volume between hundreds is kept as given and not rounded.
    EXPECT_EQ(graph.GetVolume(), -2989);
}

namespace {

// Audio sink that records the format it was offered and counts the sample bytes handed to it.
class RecordingAudioSink : public MediaAudioSink
{
public:
    HRESULT CheckMediaType(const AudioMediaType *type) override
    {
        checked = type->format;
        return S_OK;
    }
    HRESULT SetMediaType(AudioMediaType *) override { return S_OK; }
    HRESULT DoRenderSample(MediaSample &sample) override
    {
        std::scoped_lock lock(m_lock);
        // GetActualDataLength gives the filled bytes of each sample; the count is what
        // WaitForBytes waits on.
        bytes += sample.GetActualDataLength();
        m_changed.notify_all();
        return S_OK;
    }
    bool WaitForBytes(int64_t n)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, test::kGiveUp, [&] { return bytes >= n; });
    }
    AudioFormat checked;
    int64_t bytes = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

} // namespace

TEST_F(MediaGraphTest, SoundGoesToAConnectedRendererInTheClipsOwnFormat)
{
    RecordingSink sink;
    MediaGraph graph;
    MediaGraph::Options options = Options(sink);
    // With video off, the tone clip opens audio-only and gets the default sound device filter.
    options.video = false;
    ASSERT_EQ(graph.Open(Wide(s_tone), options), S_OK);
    EXPECT_FALSE(graph.HasVideo());
    EXPECT_TRUE(graph.FindFilterByName(L"Default DirectSound Device"));
    RecordingAudioSink audio;
    // The connected renderer takes the sound instead of the device, and the format offered is the
    // clip's own.
    ASSERT_EQ(graph.ConnectAudioSink(&audio, L"ZenoloAudioCaptureFilter"), S_OK);
    EXPECT_EQ(audio.checked.samplesPerSec, 44100u);
    EXPECT_EQ(audio.checked.channels, 2);
    // 2 channels of 16-bit samples make 4 bytes per frame.
    EXPECT_EQ(audio.checked.blockAlign, 4);
    EXPECT_TRUE(graph.FindFilterByName(L"ZenoloAudioCaptureFilter"));
    // Nothing streams before the graph is first paused; then the whole half second arrives,
    // however the graph's clock stands.
    EXPECT_EQ(audio.bytes, 0);
    graph.Pause();
    // 0.5 s at 44100 Hz is 22,050 frames, times 4 bytes is 88,200 bytes. The manual clock is never
    // advanced, so delivery does not follow the clock.
    ASSERT_TRUE(audio.WaitForBytes(22050 * 4));
    graph.Abort();
    // Exactly the clip's bytes arrive, with nothing added after its end.
    EXPECT_EQ(audio.bytes, 22050 * 4);
}

TEST(AudioMixer, SilentSinkTakesSoundAtThePaceOfADevice)
{
    AudioMixer &mixer = AudioMixer::Instance();
    // The argument is the ring capacity in frames, as FreeFrames shows in the next test.
    auto stream = mixer.OpenStream(48000);
    std::vector<int16_t> frames(4800 * 2, 1000);
    // Frames are stereo, so the buffer holds 4800 × 2 samples, and Write counts frames, not
    // samples.
    EXPECT_EQ(stream->Write(frames.data(), 4800), 4800);
    EXPECT_EQ(stream->BufferedFrames(), 4800);
    // Paused streams are not drained.
    EXPECT_TRUE(stream->IsPaused());
    stream->SetPaused(false);
    test::WaitUntil([&] { return stream->PlayedFrames() >= 4800; });
    // The silent sink plays exactly what was buffered and then leaves the stream empty.
    EXPECT_EQ(stream->PlayedFrames(), 4800);
    EXPECT_EQ(stream->BufferedFrames(), 0);
    mixer.CloseStream(stream);
}

// What the mixer plays is what was written, in order, once the ring has wrapped: a write that
// does not fit takes only the free room and never overwrites sound not yet played.
TEST(AudioMixer, PlaysEveryFrameInOrderAcrossTheRingsWrap)
{
    AudioMixer &mixer = AudioMixer::Instance();
    std::mutex heardLock;
    std::vector<int16_t> heard; // the frames that were not silence, as they left the mixer
    // The tap sees the mixer's output; all-zero frames are skipped, and every test frame is (n,
    // -n) with n ≥ 1, so only the stream's frames are kept.
    mixer.SetTap([&](const int16_t *frames, int count) {
        std::scoped_lock lock(heardLock);
        for (int i = 0; i < count; ++i)
            if (frames[i * 2] != 0 || frames[i * 2 + 1] != 0)
                heard.insert(heard.end(), frames + i * 2, frames + i * 2 + 2);
    });
    const auto heardFrames = [&] {
        std::scoped_lock lock(heardLock);
        return int(heard.size() / 2);
    };
    // Frame n (from 1) is (n, -n): left and right apart, none of them silence.
    const auto frames = [](int first, int count) {
        std::vector<int16_t> out;
        for (int n = first; n < first + count; ++n) {
            out.push_back(int16_t(n));
            out.push_back(int16_t(-n));
        }
        return out;
    };
    // The ring holds one mixer period, so wrapping happens within a few writes.
    const int capacity = AudioMixer::kPeriodFrames;
    auto stream = mixer.OpenStream(capacity);

    // 700 frames played, so the ring's next write starts 700 frames in.
    EXPECT_EQ(stream->Write(frames(1, 700).data(), 700), 700);
    stream->SetPaused(false);
    ASSERT_TRUE(test::WaitUntil([&] { return stream->PlayedFrames() >= 700; }));
    stream->SetPaused(true);
    // A mix already past its look at the pause ends within the next period.
    const int64_t output = mixer.OutputFrames();
    // Waiting two periods of output makes sure no mix still reads the stream when the next writes
    // begin.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return mixer.OutputFrames() >= output + 2 * AudioMixer::kPeriodFrames; }));

    EXPECT_EQ(stream->Write(frames(701, 700).data(), 700), 700); // wraps the ring's end
    EXPECT_EQ(stream->FreeFrames(), capacity - 700);
    // Only the capacity - 700 free frames are taken and the rest are dropped, so frames 1401 to
    // 700 + capacity are the ones written.
    EXPECT_EQ(stream->Write(frames(1401, 500).data(), 500), capacity - 700);
    EXPECT_EQ(stream->BufferedFrames(), capacity);
    // A full ring accepts nothing.
    EXPECT_EQ(stream->Write(frames(2000, 10).data(), 10), 0);

    // The first 700 frames plus one full ring, numbered 1 to total with no gap.
    const int total = 700 + capacity;
    stream->SetPaused(false);
    ASSERT_TRUE(test::WaitUntil([&] { return heardFrames() >= total; }));
    mixer.CloseStream(stream);
    // The tap is cleared before heard is locked, so no callback adds frames during the comparison.
    mixer.SetTap({});
    std::scoped_lock lock(heardLock);
    ASSERT_EQ(heard.size(), size_t(total) * 2);
    const std::vector<int16_t> expected = frames(1, total);
    for (int i = 0; i < total; ++i) {
        ASSERT_EQ(heard[size_t(i) * 2], expected[size_t(i) * 2]) << "frame " << i;
        ASSERT_EQ(heard[size_t(i) * 2 + 1], expected[size_t(i) * 2 + 1]) << "frame " << i;
    }
}

TEST(MediaProbe, CountsThePicturesOfAProgramStream)
{
    TempDir dir;
    const auto clip = dir.file("ntsc.mpg");
    ASSERT_TRUE(MakeClip(clip, "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 300 "
                               "-c:v mpeg1video -f mpeg"));
    std::vector<std::string> warnings;
    const VideoProbe probe = ProbeVideo(clip.wstring(), [&](const std::string &w) { warnings.push_back(w); });
    ASSERT_TRUE(probe.opened);
    EXPECT_EQ(probe.frames, 300);
    EXPECT_EQ(probe.width, 64);
    EXPECT_EQ(probe.height, 48);
    EXPECT_NEAR(probe.frameRate, 30000.0 / 1001.0, 1e-9);
    EXPECT_FALSE(probe.h264);
    EXPECT_FALSE(probe.mp4Container);
    // These ask which demuxers and decoders the media library has, by their short names.
    EXPECT_TRUE(HasMediaDemuxer("mp3"));
    EXPECT_TRUE(HasMediaDecoder("h264"));
    EXPECT_FALSE(HasMediaDemuxer("no-such-format"));
}
