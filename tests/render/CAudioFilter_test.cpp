// The audio capture filters: what they accept, the ring's numbers, the bytes a pull hands the
// engine and where on the engine's sound timeline, the volume curve and its saturation, the
// overflow, the wait of the decoding thread, and the trim of trailing silence.
#include "render/CAudioFilter.h"
#include "render/CRenderEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

using namespace zenolo;

namespace {

class RecordingEngine : public CRenderEngine
{
public:
    // Takes the lock because in the threaded tests the filter may write from a thread other than
    // the test's; it always reports success, so no write in these tests is refused.
    bool WriteAudio(const void *samples, int64_t position, int count) override
    {
        std::scoped_lock lock(m_lock);
        writes.push_back({position, count});
        const auto *bytes = static_cast<const uint8_t *>(samples);
        data.insert(data.end(), bytes, bytes + count);
        return true;
    }
    // Copies the format the filter announces and counts the calls, so a test can check both the
    // rate it settled on and that one connect announces it exactly once.
    void SetAudioFormat(const void *format) override
    {
        announced = *static_cast<const AudioFormat *>(format);
        ++formats;
    }
    // One WriteAudio call: position is a byte offset on the engine's sound timeline and count a
    // number of bytes; at 48000 Hz stereo, 2000 ms is 384000 bytes.
    struct Write
    {
        int64_t position;
        int count;
    };
    std::vector<Write> writes;
    std::vector<uint8_t> data;
    AudioFormat announced;
    int formats = 0;

private:
    std::mutex m_lock;
};

// Builds 16-bit PCM with two bytes per channel, so stereo at 48000 Hz gives a blockAlign of 4 and
// 192000 bytes per second; the pcm flag and formatSize keep their defaults, which single tests
// change to get a refusal.
AudioMediaType Type(uint32_t rate, uint16_t channels = 2)
{
    AudioMediaType type;
    type.format.channels = channels;
    type.format.samplesPerSec = rate;
    type.format.blockAlign = uint16_t(channels * 2);
    type.format.avgBytesPerSec = rate * type.format.blockAlign;
    return type;
}

// Every sample of every channel is set to the given value and the length is frames times 4 bytes,
// so 48000 frames are 192000 bytes, one second at 48000 Hz.
MediaSample Samples(int frames, int16_t value)
{
    MediaSample sample(size_t(frames) * 4);
    auto *data = reinterpret_cast<int16_t *>(sample.GetPointer());
    for (int i = 0; i < frames * 2; ++i)
        data[i] = value;
    sample.SetActualDataLength(frames * 4);
    return sample;
}

class CAudioFilterTest : public testing::Test
{
protected:
    // The engine is set first because SetMediaType announces the output format to it; the default
    // rate of 48000 needs no converter.
    void Connect(CAudioFilter &f, uint32_t rate = 48000)
    {
        f.SetEngine(&engine);
        AudioMediaType type = Type(rate);
        ASSERT_EQ(f.CheckMediaType(&type), S_OK);
        ASSERT_EQ(f.SetMediaType(&type), S_OK);
    }
    RecordingEngine engine;
    CAudioFilter filter;
};

} // namespace

// Only stereo PCM at rates in the table is taken; mono and the rates 44000, 41000 and 8000 are
// refused with E_INVALIDARG.
TEST_F(CAudioFilterTest, AcceptsStereoPcmAtTheRatesItCanBringTo48000)
{
    struct Case
    {
        uint32_t rate;
        uint16_t channels;
        HRESULT result;
    } cases[] = {{11000, 2, S_OK},         {22050, 2, S_OK},         {32000, 2, S_OK},
                 {44100, 2, S_OK},         {48000, 2, S_OK},         {96000, 2, S_OK},
                 {44100, 1, E_INVALIDARG}, {44000, 2, E_INVALIDARG}, {41000, 2, E_INVALIDARG},
                 {8000, 2, E_INVALIDARG}};
    for (const Case &c : cases) {
        AudioMediaType type = Type(c.rate, c.channels);
        EXPECT_EQ(filter.CheckMediaType(&type), c.result) << c.rate << " " << c.channels;
    }
    // A null type gives E_POINTER, which is kept apart from the E_INVALIDARG of a type that is
    // present but wrong.
    EXPECT_EQ(filter.CheckMediaType(nullptr), E_POINTER);
    AudioMediaType notPcm = Type(48000);
    notPcm.pcm = false;
    EXPECT_EQ(filter.CheckMediaType(&notPcm), E_INVALIDARG);
    AudioMediaType shortFormat = Type(48000);
    shortFormat.formatSize = 16;
    EXPECT_EQ(filter.CheckMediaType(&shortFormat), E_INVALIDARG);
}

// The marks follow from 192000 bytes per second: the ring holds 60 s (11520000), the high mark is
// 45 s, the low mark 15 s and the refill mark 22.5 s.
TEST_F(CAudioFilterTest, RingHoldsSixtySecondsWithItsMarks)
{
    Connect(filter);
    EXPECT_EQ(filter.GetRingSize(), 11520000);
    EXPECT_EQ(filter.GetHighMark(), 8640000);
    EXPECT_EQ(filter.GetLowMark(), 2880000);
    EXPECT_EQ(filter.GetRefillMark(), 4320000);
    EXPECT_EQ(engine.formats, 1);
    EXPECT_EQ(engine.announced.samplesPerSec, 48000u);
    EXPECT_FALSE(filter.HasConverter());
}

// SetMediaType is called without CheckMediaType and rewrites the caller's type in place to 48000
// Hz and 192000 bytes per second.
TEST_F(CAudioFilterTest, A44100ClipIsAnnouncedAs48000AndConverted)
{
    filter.SetEngine(&engine);
    AudioMediaType type = Type(44100);
    ASSERT_EQ(filter.SetMediaType(&type), S_OK);
    EXPECT_TRUE(filter.HasConverter());
    EXPECT_EQ(type.format.samplesPerSec, 48000u);
    EXPECT_EQ(type.format.avgBytesPerSec, 192000u);
    EXPECT_EQ(engine.announced.samplesPerSec, 48000u);
    // Enough 44100 Hz blocks for the converter's start-up: what comes out is at 48000 Hz.
    for (int i = 0; i < 10; ++i) {
        MediaSample block = Samples(4410, 1000);
        filter.DoRenderSample(block);
    }
    // Ten blocks of 4410 frames are 44100 input frames; less the 504 of start-up this gives 43596
    // * 48000 / 44100 = 47451 frames, or 189804 bytes, within 800 bytes (200 frames).
    EXPECT_NEAR(filter.GetFill(), (44100 - 504) * 48000LL / 44100 * 4, 800);
}

// Two seconds are stored (384000 bytes); a pull at 1000 ms owes 192000 bytes from position 0,
// which leaves 192000 in the ring.
TEST_F(CAudioFilterTest, APullHandsTheEngineTheBytesUpToTheNodesTime)
{
    Connect(filter);
    MediaSample two = Samples(96000, 300); // 2 s
    filter.StoreSample(two);
    filter.PullAudio(1000);
    ASSERT_EQ(engine.writes.size(), 1u);
    EXPECT_EQ(engine.writes[0].position, 0);
    EXPECT_EQ(engine.writes[0].count, 192000);
    EXPECT_EQ(filter.GetFill(), 192000);
    EXPECT_EQ(filter.GetEnginePosition(), 192000);
    // An earlier time owes nothing (the due count never goes below zero).
    filter.PullAudio(500);
    EXPECT_EQ(engine.writes.size(), 1u);
    EXPECT_EQ(filter.GetFill(), 192000);
    // More than the ring holds is cut to the fill.
    filter.PullAudio(5000);
    ASSERT_EQ(engine.writes.size(), 2u);
    EXPECT_EQ(engine.writes[1].position, 192000);
    EXPECT_EQ(engine.writes[1].count, 192000);
    EXPECT_EQ(filter.GetFill(), 0);
}

// The time offset is set before connecting, so the start offset of 2000 ms becomes 384000 bytes; a
// pull at 250 ms then writes 48000 bytes that begin at that offset.
TEST_F(CAudioFilterTest, TheNodesStartPlacesItsSoundOnTheEngineTimeline)
{
    filter.SetTimeOffset(2000);
    Connect(filter);
    EXPECT_EQ(filter.GetStartOffset(), 384000);
    EXPECT_EQ(filter.GetEnginePosition(), 384000);
    MediaSample one = Samples(48000, 300);
    filter.StoreSample(one);
    filter.PullAudio(250);
    ASSERT_EQ(engine.writes.size(), 1u);
    EXPECT_EQ(engine.writes[0].position, 384000);
    EXPECT_EQ(engine.writes[0].count, 48000);
}

// Before any SetVolume the factor is exactly 1; at 0 it is slightly above 1, and at -6000 and
// below it is exactly zero.
TEST_F(CAudioFilterTest, VolumeCurveAndSilence)
{
    EXPECT_FLOAT_EQ(filter.GetVolumeFactor(), 1.0f);
    filter.SetVolume(0);
    EXPECT_NEAR(filter.GetVolumeFactor(), 1.02035544f, 1e-6);
    filter.SetVolume(-3000);
    EXPECT_NEAR(filter.GetVolumeFactor(), 0.679018f / 8 + 0.178511f / 4 + 0.161325f / 2 + 0.00150144f,
                1e-6);
    filter.SetVolume(-6000);
    EXPECT_EQ(filter.GetVolumeFactor(), 0.0f);
    filter.SetVolume(-9000);
    EXPECT_EQ(filter.GetVolumeFactor(), 0.0f);
}

// With a zero factor the 500 ms still due are taken from the ring (192000 - 96000 left) and the
// position moves on, but nothing is written.
TEST_F(CAudioFilterTest, AFilterFadedToSilenceConsumesButHandsNothing)
{
    Connect(filter);
    MediaSample one = Samples(48000, 300);
    filter.StoreSample(one);
    filter.SetVolume(-6000);
    filter.PullAudio(500);
    EXPECT_TRUE(engine.writes.empty());
    EXPECT_EQ(filter.GetFill(), 96000);
    EXPECT_EQ(filter.GetEnginePosition(), 96000);
}

// A pull at 1 ms hands 192 bytes (48 frames); 32767 times 1.02 and -32768 times 1.02 lie outside
// int16 and must come out as 32767 and -32768.
TEST_F(CAudioFilterTest, LoudSamplesSaturateInsteadOfWrapping)
{
    Connect(filter);
    MediaSample loud = Samples(100, 32767);
    auto *data = reinterpret_cast<int16_t *>(loud.GetPointer());
    data[1] = -32768;
    filter.StoreSample(loud);
    filter.SetVolume(0); // factor 1.02
    filter.PullAudio(1);
    ASSERT_EQ(engine.data.size(), 192u);
    int16_t out[2];
    std::memcpy(out, engine.data.data(), 4);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
}

// 30 s and then 31 s are stored in a 60 s ring, so the oldest second is dropped: the ring stays
// full with the read position equal to the write position.
TEST_F(CAudioFilterTest, OverflowKeepsTheNewestSoundAndMovesTheReadPosition)
{
    CVideoAudioFilter video;
    Connect(video);
    MediaSample thirty = Samples(48000 * 30, 100);
    video.StoreSample(thirty);
    MediaSample more = Samples(48000 * 31, 200);
    video.StoreSample(more);
    EXPECT_EQ(video.GetFill(), video.GetRingSize());
    EXPECT_EQ(video.GetReadPosition(), video.GetWritePosition());
    // The first bytes read are the oldest kept: from the first block's second second.
    video.PullAudio(1);
    int16_t first;
    std::memcpy(&first, engine.data.data(), 2);
    EXPECT_EQ(first, 100);
}

// Storing 46 s goes over the 45 s high mark, so StoreSample runs on its own thread; it signals
// HighWaterEvent and only finishes after ResumeEvent, keeping all 8832000 bytes.
TEST_F(CAudioFilterTest, AboveTheHighMarkTheDecodingThreadWaitsForResume)
{
    Connect(filter);
    MediaSample big = Samples(48000 * 46, 100);
    std::thread decoder([&] { filter.StoreSample(big); });
    ASSERT_TRUE(filter.HighWaterEvent().Wait(20000));
    filter.ResumeEvent().Set();
    decoder.join();
    EXPECT_EQ(filter.GetFill(), 48000 * 46 * 4);
}

// Muted, the same 46 s are stored without waiting for a resume, and a pull at 1000 ms moves the
// position by 192000 bytes with no write.
TEST_F(CAudioFilterTest, AMutedFilterHandsTheEngineNothing)
{
    filter.SetMute(true);
    Connect(filter);
    MediaSample big = Samples(48000 * 46, 100);
    filter.StoreSample(big); // returns without a resume
    EXPECT_TRUE(filter.HighWaterEvent().IsSet());
    filter.PullAudio(1000);
    EXPECT_TRUE(engine.writes.empty());
    EXPECT_EQ(filter.GetEnginePosition(), 192000);
}

// A loud block of 4000 bytes followed by 2000 bytes of value 40 is trimmed back to 4000; a block
// that holds only -50 is trimmed to an empty ring.
TEST_F(CAudioFilterTest, TrailingSilenceIsTrimmedBeforeALoopRestarts)
{
    Connect(filter);
    MediaSample loud = Samples(1000, 2000);
    filter.StoreSample(loud);
    MediaSample quiet = Samples(500, 40);
    filter.StoreSample(quiet);
    EXPECT_EQ(filter.GetFill(), 6000);
    filter.TrimTrailingSilence();
    EXPECT_EQ(filter.GetFill(), 4000);
    EXPECT_EQ(filter.GetWritePosition(), 4000);
    // All silent: back to the read position.
    CAudioFilter silent;
    Connect(silent);
    MediaSample nothing = Samples(100, -50);
    silent.StoreSample(nothing);
    silent.TrimTrailingSilence();
    EXPECT_EQ(silent.GetFill(), 0);
    EXPECT_EQ(silent.GetWritePosition(), silent.GetReadPosition());
}

// The plain filter and the video filter report different names.
TEST_F(CAudioFilterTest, NamesOfTheFilters)
{
    CVideoAudioFilter video;
    EXPECT_STREQ(filter.GetFilterName(), L"ZenoloAudioCaptureFilter");
    EXPECT_STREQ(video.GetFilterName(), L"ZenoloVideoAudioCaptureFilter");
}
