// The media player on clips made by ffmpeg: the play states and the order their callbacks
// arrive in, the first picture shown on opening, the end of a clip and a play after it, stops and
// pauses, audio-only players, the volume, and players closed or destroyed while they play. The
// graphs' clock is a manual one where the pictures matter; waits are for conditions.
#include "platform/media/MediaGraph.h"
#include "platform/media/MediaPlayer.h"
#include "tests/support/MediaClips.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace zenolo;
using zenolo::test::MakeClip;
using zenolo::test::TempDir;

namespace {

// What the callbacks told, in order, from whichever thread.
class Recorder
{
public:
    void Attach(MediaPlayer &player)
    {
        player.SetStateCallback([this](int state) {
            std::scoped_lock l(m_lock);
            m_states.push_back(state);
            m_changed.notify_all();
        });
        player.SetFrameCallback([this](std::shared_ptr<const MediaVideoFrame> frame) {
            std::scoped_lock l(m_lock);
            ++m_frames;
            m_last = std::move(frame);
            m_changed.notify_all();
        });
    }
    std::vector<int> States()
    {
        std::scoped_lock l(m_lock);
        return m_states;
    }
    int Frames()
    {
        std::scoped_lock l(m_lock);
        return m_frames;
    }
    std::shared_ptr<const MediaVideoFrame> Last()
    {
        std::scoped_lock l(m_lock);
        return m_last;
    }
    void Clear()
    {
        std::scoped_lock l(m_lock);
        m_states.clear();
    }
    // A bound, not a measurement: the machine may be loaded.
    bool WaitFor(const std::function<bool(const std::vector<int> &, int)> &done)
    {
        std::unique_lock l(m_lock);
        return m_changed.wait_for(l, test::kGiveUp,
                                  [&] { return done(m_states, m_frames); });
    }
    bool WaitForState(int state)
    {
        return WaitFor([state](const std::vector<int> &s, int) {
            return !s.empty() && s.back() == state;
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_states;
    int m_frames = 0;
    std::shared_ptr<const MediaVideoFrame> m_last;
};

uint32_t Center(const MediaVideoFrame &frame)
{
    return frame.pixels[size_t(frame.height / 2) * size_t(frame.width) + size_t(frame.width / 2)];
}
bool IsRed(uint32_t c)
{
    return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60;
}

class MediaPlayerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("ZENOLO_AUDIO_SINK", "silent", 1);
        s_dir = new TempDir;
        s_red = s_dir->file("red.mp4");
        ASSERT_TRUE(MakeClip(s_red, "-f lavfi -i color=c=red:s=64x48:r=10:d=1 -c:v libx264 "
                                    "-pix_fmt yuv420p"));
        s_song = s_dir->file("song.m4a");
        ASSERT_TRUE(MakeClip(s_song, "-f lavfi -i sine=frequency=440:duration=0.5 -c:a aac"));
        s_both = s_dir->file("both.mp4");
        ASSERT_TRUE(MakeClip(s_both, "-f lavfi -i color=c=red:s=64x48:r=10:d=0.5 -f lavfi -i "
                                     "sine=frequency=440:duration=0.5 -c:v libx264 -pix_fmt "
                                     "yuv420p -c:a aac -shortest"));
    }
    static void TearDownTestSuite() { delete s_dir; }
    void TearDown() override { MediaGraph::SetDefaultTimeSource({}); }

    static std::wstring Wide(const std::filesystem::path &p) { return p.wstring(); }

    // Makes the graphs opened from now on run on a clock the test advances.
    void UseManualClock()
    {
        MediaGraph::SetDefaultTimeSource([this] { return now.load(); });
    }
    std::atomic<int64_t> now{1000000000};

    static TempDir *s_dir;
    static std::filesystem::path s_red, s_song, s_both;
};

TempDir *MediaPlayerTest::s_dir = nullptr;
std::filesystem::path MediaPlayerTest::s_red, MediaPlayerTest::s_song, MediaPlayerTest::s_both;

TEST_F(MediaPlayerTest, AFileThatDoesNotOpenLeavesItUndefined)
{
    Recorder recorder; // outlives the player, whose last callbacks it takes
    MediaPlayer player;
    recorder.Attach(player);
    EXPECT_EQ(player.Open(Wide(s_dir->file("missing.mp4")), false), VFW_E_NOT_FOUND);
    EXPECT_EQ(player.GetPlayState(), MediaPlayer::kUndefined);
    EXPECT_TRUE(recorder.States().empty());
    EXPECT_EQ(player.Play(), E_FAIL);
    EXPECT_EQ(player.Pause(), E_FAIL);
    EXPECT_EQ(player.Stop(), E_FAIL);
    EXPECT_EQ(player.GetDuration(), 0);
    EXPECT_EQ(player.GetPosition(), 0);
    EXPECT_EQ(player.CurrentFrame(), nullptr);
}

TEST_F(MediaPlayerTest, OpensReadyWithItsFirstPictureAndPlaysToTheEnd)
{
    UseManualClock();
    Recorder recorder; // outlives the player, whose last callbacks it takes
    MediaPlayer player;
    recorder.Attach(player);
    ASSERT_EQ(player.Open(Wide(s_red), false), S_OK);
    EXPECT_EQ(player.GetPlayState(), MediaPlayer::kReady);
    EXPECT_NEAR(double(player.GetDuration()), double(kMediaUnitsPerSecond), 1e6);
    // The first picture shows though the clock has not moved.
    ASSERT_TRUE(recorder.WaitFor([](const std::vector<int> &, int frames) { return frames > 0; }));
    auto first = player.CurrentFrame();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 64);
    EXPECT_EQ(first->height, 48);
    EXPECT_EQ(first->time, 0);
    EXPECT_TRUE(IsRed(Center(*first)));
    EXPECT_EQ(recorder.Last(), first);

    ASSERT_EQ(player.Play(), S_OK);
    EXPECT_EQ(player.GetPlayState(), MediaPlayer::kPlaying);
    now += 2 * kMediaUnitsPerSecond;
    ASSERT_TRUE(recorder.WaitForState(MediaPlayer::kMediaEnded));
    EXPECT_EQ(recorder.States(), (std::vector<int>{MediaPlayer::kReady, MediaPlayer::kPlaying,
                                                   MediaPlayer::kMediaEnded}));
    EXPECT_GE(player.CurrentFrame()->time, 9 * kMediaUnitsPerSecond / 10);

    // Played after the end: from the start again, and to the end again.
    recorder.Clear();
    ASSERT_EQ(player.Play(), S_OK);
    EXPECT_LT(player.GetPosition(), kMediaUnitsPerSecond / 2);
    now += 2 * kMediaUnitsPerSecond;
    ASSERT_TRUE(recorder.WaitForState(MediaPlayer::kMediaEnded));
    EXPECT_EQ(recorder.States(),
              (std::vector<int>{MediaPlayer::kPlaying, MediaPlayer::kMediaEnded}));
}

TEST_F(MediaPlayerTest, StopsAndPausesAreNotEnds)
{
    UseManualClock();
    Recorder recorder; // outlives the player, whose last callbacks it takes
    MediaPlayer player;
    recorder.Attach(player);
    ASSERT_EQ(player.Open(Wide(s_red), false), S_OK);
    // The first picture (shown on opening) before the clock moves, so what the clock releases
    // is counted however slowly the pictures are decoded (late ones give way to the latest due).
    ASSERT_TRUE(recorder.WaitFor([](const std::vector<int> &, int frames) { return frames > 0; }));
    const int shown = recorder.Frames();
    ASSERT_EQ(player.Play(), S_OK);
    now += 500 * kMediaUnitsPerMs;
    ASSERT_TRUE(recorder.WaitFor(
        [shown](const std::vector<int> &, int frames) { return frames > shown; }));
    ASSERT_EQ(player.Pause(), S_OK);
    EXPECT_EQ(player.GetPlayState(), MediaPlayer::kPaused);
    ASSERT_EQ(player.Stop(), S_OK);
    EXPECT_EQ(player.GetPlayState(), MediaPlayer::kStopped);
    EXPECT_EQ(player.GetPosition(), 0);
    // Time passing after the stop ends nothing.
    now += 3 * kMediaUnitsPerSecond;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.States(),
              (std::vector<int>{MediaPlayer::kReady, MediaPlayer::kPlaying, MediaPlayer::kPaused,
                                MediaPlayer::kStopped}));
    player.Close();
    EXPECT_EQ(player.GetPlayState(), MediaPlayer::kUndefined);
    EXPECT_EQ(recorder.States().back(), MediaPlayer::kUndefined);
    EXPECT_EQ(player.CurrentFrame(), nullptr);
}

TEST_F(MediaPlayerTest, AudioOnlyPlayersShowNoPictures)
{
    for (const auto &clip : {s_song, s_both}) {
        SCOPED_TRACE(clip.filename().string());
        Recorder recorder; // outlives the player, whose last callbacks it takes
        MediaPlayer player;
        recorder.Attach(player);
        ASSERT_TRUE(SUCCEEDED(player.Open(Wide(clip), true)));
        ASSERT_EQ(player.Play(), S_OK);
        ASSERT_TRUE(recorder.WaitForState(MediaPlayer::kMediaEnded));
        EXPECT_EQ(recorder.Frames(), 0);
        EXPECT_EQ(player.CurrentFrame(), nullptr);
    }
}

TEST_F(MediaPlayerTest, VolumeIsKeptInItsRangeAndAcrossClips)
{
    MediaPlayer player;
    EXPECT_EQ(player.GetVolume(), 100);
    const struct
    {
        int set, expected;
    } cases[] = {{50, 50}, {0, 0}, {-1, 0}, {101, 100}, {1, 1}};
    for (const auto &c : cases) {
        player.SetVolume(c.set);
        EXPECT_EQ(player.GetVolume(), c.expected) << c.set;
    }
    player.SetVolume(30);
    ASSERT_TRUE(SUCCEEDED(player.Open(Wide(s_both), false)));
    EXPECT_EQ(player.GetVolume(), 30);
    player.SetVolume(70);
    ASSERT_TRUE(SUCCEEDED(player.Open(Wide(s_song), true)));
    EXPECT_EQ(player.GetVolume(), 70);
}

// Opened on a thread of its own: what the owner asks for while the file opens, whether the open
// is done by then or not, is what the player ends in; an open dropped for a later one, or for a
// close, never comes in: no picture of it is shown and no state of it is announced.
TEST_F(MediaPlayerTest, OpenedInTheBackgroundEndsInWhatTheOwnerAskedForMeanwhile)
{
    enum class Asked { Nothing, Play, PlayThenPause, PlayThenStop };
    const struct
    {
        Asked asked;
        std::vector<int> endsIn; // the states it may end in
    } cases[] = {
        {Asked::Nothing, {MediaPlayer::kReady}},
        {Asked::Play, {MediaPlayer::kPlaying}},
        // Taken back before the open was done: ready; after: paused or stopped.
        {Asked::PlayThenPause, {MediaPlayer::kReady, MediaPlayer::kPaused}},
        {Asked::PlayThenStop, {MediaPlayer::kReady, MediaPlayer::kStopped}},
    };
    UseManualClock(); // nothing plays to its end while the test looks
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.asked));
        Recorder recorder; // outlives the player, whose last callbacks it takes
        MediaPlayer player;
        recorder.Attach(player);
        player.OpenInBackground(Wide(s_red), false);
        if (c.asked != Asked::Nothing)
            EXPECT_EQ(player.Play(), S_OK);
        if (c.asked == Asked::PlayThenPause)
            EXPECT_EQ(player.Pause(), S_OK);
        if (c.asked == Asked::PlayThenStop)
            EXPECT_EQ(player.Stop(), S_OK);
        // Open: its first picture comes, and the state it ends in is announced.
        ASSERT_TRUE(recorder.WaitFor([&](const std::vector<int> &states, int frames) {
            return frames > 0 && !states.empty() &&
                   std::find(c.endsIn.begin(), c.endsIn.end(), states.back()) != c.endsIn.end();
        })) << (recorder.States().empty() ? -1 : recorder.States().back());
        EXPECT_TRUE(IsRed(Center(*player.CurrentFrame())));
        EXPECT_EQ(player.GetPlayState(), recorder.States().back());
        EXPECT_NEAR(double(player.GetDuration()), double(kMediaUnitsPerSecond), 1e6);
    }
}

TEST_F(MediaPlayerTest, AnOpenInTheBackgroundDroppedForALaterOneOrACloseNeverComesIn)
{
    const std::filesystem::path blue = s_dir->file("blue.mp4");
    ASSERT_TRUE(MakeClip(blue, "-f lavfi -i color=c=blue:s=32x24:r=10:d=1 -c:v libx264 "
                               "-pix_fmt yuv420p"));
    UseManualClock();
    {
        Recorder recorder;
        MediaPlayer player;
        recorder.Attach(player);
        player.OpenInBackground(Wide(s_red), false);
        player.OpenInBackground(Wide(blue), false);
        ASSERT_TRUE(recorder.WaitForState(MediaPlayer::kReady));
        ASSERT_TRUE(recorder.WaitFor([](const std::vector<int> &, int frames) { return frames > 0; }));
        // Only the later clip's pictures: the red one was dropped however far it had come.
        EXPECT_EQ(player.CurrentFrame()->width, 32);
        EXPECT_EQ(recorder.Last()->width, 32);
        EXPECT_EQ(recorder.States().back(), MediaPlayer::kReady);
    }
    {
        Recorder recorder;
        {
            MediaPlayer player;
            recorder.Attach(player);
            player.OpenInBackground(Wide(s_red), false);
            player.Close();
            EXPECT_EQ(player.GetPlayState(), MediaPlayer::kUndefined);
            EXPECT_EQ(player.CurrentFrame(), nullptr);
            // The player goes while the dropped open may still run: it is waited for.
        }
        const std::vector<int> states = recorder.States();
        EXPECT_TRUE(states.empty() || states.back() == MediaPlayer::kUndefined);
    }
    {
        // A file that cannot be opened leaves it undefined, and a Play asked meanwhile is not
        // kept.
        Recorder recorder;
        MediaPlayer player;
        recorder.Attach(player);
        player.OpenInBackground(Wide(s_dir->file("missing.mp4")), false);
        player.Play();
        ASSERT_TRUE(test::WaitUntil([&] { return player.GetPlayState() == MediaPlayer::kUndefined &&
                                                  player.Play() == E_FAIL; }));
        EXPECT_EQ(player.CurrentFrame(), nullptr);
        EXPECT_EQ(recorder.Frames(), 0);
    }
}

TEST_F(MediaPlayerTest, ReopenedClosedAndDestroyedWhilePlaying)
{
    for (int round = 0; round < 3; ++round) {
        Recorder recorder; // outlives the player, whose last callbacks it takes
        MediaPlayer player;
        recorder.Attach(player);
        ASSERT_TRUE(SUCCEEDED(player.Open(Wide(s_both), false)));
        ASSERT_EQ(player.Play(), S_OK);
        // Opening another clip while one plays closes the first.
        ASSERT_TRUE(SUCCEEDED(player.Open(Wide(s_red), false)));
        EXPECT_EQ(player.GetPlayState(), MediaPlayer::kReady);
        ASSERT_EQ(player.Play(), S_OK);
        if (round == 1)
            player.Close();
        // Destroyed with its threads running (round 0 and 2).
    }
}

} // namespace
