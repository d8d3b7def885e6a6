// The MP3 capture filter on files made by ffmpeg's MP3 encoder: frame lengths and the bit-rate
// table, a tag block skipped, MPEG-2 refused, a variable-bit-rate file decoded once through (a
// change of bit rate never rewinds), a loop filling the ring to its high mark, and the end of a
// clip that does not loop.
#include "render/CMP3AudioFilter.h"
#include "render/CRenderEngine.h"

#include "platform/ui/MessageBox.h"
#include "tests/support/MediaClips.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace zenolo;
using namespace zenolo::test;

namespace {

class RecordingEngine : public CRenderEngine
{
public:
    bool WriteAudio(const void *, int64_t position, int count) override
    {
        std::scoped_lock lock(m_lock);
        positions.push_back(position);
        bytes += count;
        return true;
    }
    void SetAudioFormat(const void *) override {}
    std::vector<int64_t> positions;
    int64_t bytes = 0;

private:
    std::mutex m_lock;
};

class CMP3AudioFilterTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        ASSERT_TRUE(MakeClip(s_dir->file("cbr.mp3"),
                             "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 "
                             "-c:a libmp3lame -b:a 128k"));
        ASSERT_TRUE(MakeClip(s_dir->file("vbr.mp3"),
                             "-f lavfi -i \"anoisesrc=d=3:c=pink:r=48000:a=0.3\" -ac 2 "
                             "-c:a libmp3lame -q:a 0"));
        ASSERT_TRUE(MakeClip(s_dir->file("low.mp3"),
                             "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 -ac 2 "
                             "-c:a libmp3lame -b:a 64k"));
    }
    static void TearDownTestSuite() { delete s_dir; }
    static std::wstring Clip(const char *name) { return s_dir->file(name).wstring(); }

    static TempDir *s_dir;
    MessageBoxRecorder boxes;
    RecordingEngine engine;
};

TempDir *CMP3AudioFilterTest::s_dir = nullptr;

} // namespace

TEST(CMP3AudioFilterFrames, ByteRatesAndFrameLengths)
{
    int rate = 0;
    const std::pair<uint8_t, int> table[] = {{0x10, 4000},  {0x50, 8000},   {0x90, 16000},
                                             {0xB2, 24000}, {0xD0, 32000},  {0xE0, 40000}};
    for (auto [third, expected] : table) {
        EXPECT_EQ(CMP3AudioFilter::SetByteRate(third, &rate), S_OK);
        EXPECT_EQ(rate, expected);
    }
    rate = 16000;
    EXPECT_EQ(CMP3AudioFilter::SetByteRate(0x00, &rate), E_FAIL);
    EXPECT_EQ(CMP3AudioFilter::SetByteRate(0xF0, &rate), E_FAIL);
    EXPECT_EQ(rate, 16000);
    EXPECT_EQ(CMP3AudioFilter::FrameLength(16000, 44100, false), 417);
    EXPECT_EQ(CMP3AudioFilter::FrameLength(16000, 44100, true), 418);
    EXPECT_EQ(CMP3AudioFilter::FrameLength(16000, 48000, false), 384);
    EXPECT_EQ(CMP3AudioFilter::FrameLength(40000, 32000, true), 1441);
}

TEST_F(CMP3AudioFilterTest, ConstantRateFileIsReadPastItsTagAndDecodedToItsEnd)
{
    CMP3AudioFilter filter;
    filter.SetEngine(&engine);
    ASSERT_EQ(filter.StartMP3Convert(Clip("cbr.mp3")), S_OK);
    EXPECT_EQ(filter.GetChannels(), 2);
    EXPECT_EQ(filter.GetSampleRate(), 44100);
    // The decoding thread keeps the rate of the frame it reads: asked once it is done.
    filter.JoinWorker();
    EXPECT_EQ(filter.GetByteRate(), 16000);
    EXPECT_TRUE(filter.ReachedEnd());
    // Two seconds at 48000 Hz stereo, give or take the encoder's padding.
    EXPECT_NEAR(filter.GetFill(), 2 * 192000, 20000);
    filter.PullAudio(1000);
    EXPECT_EQ(engine.bytes, 192000);
    // Its end reached, a clip that does not loop starts no new worker.
    filter.PullAudio(1990);
    EXPECT_FALSE(filter.IsWorkerRunning());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(CMP3AudioFilterTest, VariableRateFileIsDecodedOnceThrough)
{
    CMP3AudioFilter filter;
    filter.SetEngine(&engine);
    ASSERT_EQ(filter.StartMP3Convert(Clip("vbr.mp3")), S_OK);
    filter.JoinWorker();
    EXPECT_TRUE(filter.ReachedEnd());
    EXPECT_NEAR(filter.GetFill(), 3 * 192000, 20000);
    EXPECT_NEAR(double(filter.FramesDecoded()), 3 * 48000 / 1152.0, 4);
}

TEST_F(CMP3AudioFilterTest, ALoopingFilterFillsTheRingToItsHighMarkAndStops)
{
    CMP3AudioFilter filter;
    filter.SetEngine(&engine);
    filter.SetLoop(true);
    ASSERT_EQ(filter.StartMP3Convert(Clip("cbr.mp3")), S_OK);
    filter.JoinWorker();
    EXPECT_FALSE(filter.ReachedEnd());
    EXPECT_GT(filter.GetFill(), filter.GetHighMark());
    EXPECT_LE(filter.GetFill(), filter.GetRingSize());
}

TEST_F(CMP3AudioFilterTest, MpegTwoFilesAndUnreadableFilesFail)
{
    CMP3AudioFilter filter;
    EXPECT_EQ(filter.StartMP3Convert(Clip("low.mp3")), E_FAIL);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(filter.StartMP3Convert(Clip("absent.mp3")), E_FAIL);
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find(L"Unable to open the audio file"), std::wstring::npos);
    test::WriteFile(s_dir->file("noise.mp3"), std::string(5000, '\x42'));
    EXPECT_EQ(filter.StartMP3Convert(Clip("noise.mp3")), E_FAIL);
}
