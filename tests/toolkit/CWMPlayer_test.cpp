// The media player host: made without a sound device, the timed play with its fade, the end of a
// clip told once, what the picture area shows, the volume slider's player, and players that go
// while their threads still report.
#include "tests/toolkit/ToolkitFixture.h"

#include "framework/app/Messages.h"
#include "platform/base/Numbers.h"
#include "platform/media/MediaPlayer.h"
#include "platform/ui/Timer.h"
#include "tests/support/MediaClips.h"
#include "toolkit/CWMPlayer.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QThread>

#include <cstdlib>
#include <fstream>
#include <functional>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The page that owns the player: counts WM_PLAYER_DONE, and can drop the player when it hears it.
class Owner : public Window
{
public:
    int done = 0;
    std::unique_ptr<CWMPlayer> *dropOnDone = nullptr;
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_PLAYER_DONE) {
            ++done;
            if (dropOnDone)
                dropOnDone->reset();
            return 0;
        }
        return Window::OnMessage(msg, wParam, lParam);
    }
};

class CWMPlayerTest : public ToolkitFixture
{
protected:
    void SetUp() override
    {
        // As on the build machines: no sound device.
        setenv("ZENOLO_AUDIO_SINK", "silent", 1);
        ToolkitFixture::SetUp();
        ASSERT_TRUE(owner.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 600, 500},
                                   MainWindow().handle(), 0));
    }
    void TearDown() override
    {
        owner.DestroyWindow();
        ToolkitFixture::TearDown();
    }

    // A clip of a solid colour, with a tone when sound is asked for.
    std::wstring Clip(const std::string &name, const std::string &colour, double seconds,
                      bool sound = false)
    {
        const std::filesystem::path out = dir.file(name);
        std::string args = "-f lavfi -i color=c=" + colour + ":s=64x48:r=10:d=" +
                           NumberText(seconds);
        if (sound)
            args += " -f lavfi -i sine=frequency=440:duration=" + NumberText(seconds) +
                    " -c:a aac -shortest";
        args += " -c:v libx264 -pix_fmt yuv420p";
        EXPECT_TRUE(MakeClip(out, args));
        return W(out.string());
    }

    // Pumps until the condition holds; false when it did not within 30 s (the machine may be
    // loaded: this is a bound, not a measurement).
    static bool PumpUntil(const std::function<bool()> &done)
    {
        return test::PumpUntil(done);
    }

    Owner owner;
};

TEST_F(CWMPlayerTest, CreatesWithoutASoundDeviceAndShowsItsPicture)
{
    CWMPlayer player;
    ASSERT_TRUE(player.Create(L"IMG_YOURPHOTO", WS_CHILD | WS_VISIBLE, Rect{10, 20, 210, 170},
                              owner.handle(), 77));
    EXPECT_EQ(player.GetWindowText(), L"CWMPlayer");
    EXPECT_EQ(player.GetDlgCtrlID(), 77);
    EXPECT_TRUE(player.GetExStyle() & WS_EX_TRANSPARENT);
    EXPECT_EQ(player.GetParent(), owner.handle());
    EXPECT_EQ(player.bounds(), (Rect{10, 20, 210, 170}));
    ASSERT_TRUE(player.pictureItem().has_value());
    EXPECT_TRUE(player.HasStillPicture());
    EXPECT_EQ(player.GetState(), 0);
    EXPECT_EQ(player.GetPlayLength(), 0);
    EXPECT_EQ(player.GetFadeLength(), 0);
    EXPECT_TRUE(boxes.boxes().empty());

    // Without a picture, and a second Create of the same player is refused.
    CWMPlayer plain;
    ASSERT_TRUE(plain.Create(L"", WS_CHILD, Rect{0, 0, 100, 80}, owner.handle(), 1));
    EXPECT_FALSE(plain.HasStillPicture());
    EXPECT_FALSE(plain.pictureItem().has_value());
    EXPECT_FALSE(plain.Create(L"", WS_CHILD, Rect{0, 0, 100, 80}, owner.handle(), 1));
}

TEST_F(CWMPlayerTest, TimedPlayFadesOneStepPerTickAndEndsOnce)
{
    CWMPlayer player;
    ASSERT_TRUE(player.Create(L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 160, 120}, owner.handle(),
                              5));
    player.OpenMedia(Clip("long.mp4", "blue", 4, true));
    ASSERT_EQ(player.GetPlayState(), MediaPlayer::kReady);
    player.SetVolume(50);
    player.SetPlayLength(30);
    player.SetFadeLength(5);
    player.PlayMedia();
    EXPECT_EQ(player.GetState(), 2);
    // The play timer runs for the play length less the fade.
    EXPECT_EQ(player.GetTimerPeriod(), 25000u);
    EXPECT_FALSE(player.IsFading());

    // The play timer fires: the fade starts with a 5000 / 50 = 100 ms tick and the first step.
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_TRUE(player.IsFading());
    EXPECT_EQ(player.GetTimerPeriod(), 100u);
    EXPECT_EQ(player.GetVolume(), 49);
    for (int tick = 0; tick < 48; ++tick)
        SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(player.GetVolume(), 1);
    EXPECT_EQ(owner.done, 0);
    EXPECT_EQ(player.GetState(), 2);

    // The 50th tick: stopped, hidden, the volume given back, the owner told once.
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(owner.done, 1);
    EXPECT_EQ(player.GetVolume(), 50);
    EXPECT_EQ(player.GetPlayState(), MediaPlayer::kStopped);
    EXPECT_TRUE(player.IsPictureAreaHidden());
    EXPECT_FALSE(player.IsFading());
    EXPECT_EQ(player.GetTimerPeriod(), 0u);
    // A tick that was already queued does nothing, and the stop by the program (playing to
    // stopped) tells the owner nothing more.
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    ASSERT_TRUE(PumpUntil([&] { return player.GetLastPlayState() == MediaPlayer::kStopped; }));
    EXPECT_EQ(owner.done, 1);
    EXPECT_EQ(player.GetVolume(), 50);
}

TEST_F(CWMPlayerTest, TimedPlayEdges)
{
    CWMPlayer player;
    ASSERT_TRUE(player.Create(L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 160, 120}, owner.handle(),
                              5));
    player.OpenMedia(Clip("edges.mp4", "green", 4));

    // Without a fade length the play stops when the play timer fires.
    player.SetVolume(80);
    player.SetPlayLength(3);
    player.PlayMedia();
    EXPECT_EQ(player.GetTimerPeriod(), 3000u);
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(owner.done, 1);
    EXPECT_EQ(player.GetVolume(), 80);

    // A fade of 2 s at volume 3: a 666 ms tick, down to 1, then the end.
    player.SetVolume(3);
    player.SetFadeLength(2);
    player.PlayMedia();
    EXPECT_EQ(player.GetTimerPeriod(), 1000u);
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(player.GetTimerPeriod(), 666u);
    EXPECT_EQ(player.GetVolume(), 2);
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(player.GetVolume(), 1);
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(owner.done, 2);
    EXPECT_EQ(player.GetVolume(), 3);

    // A new play or a page leaving in the middle of a fade gives the volume back.
    player.SetVolume(40);
    player.PlayMedia();
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(player.GetVolume(), 38);
    player.PlayMedia();
    EXPECT_EQ(player.GetVolume(), 40);
    SendMessage(player.handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(player.GetVolume(), 39);
    player.StopAndHide();
    EXPECT_EQ(player.GetVolume(), 40);
    EXPECT_EQ(player.GetTimerPeriod(), 0u);
    EXPECT_EQ(owner.done, 2);

    // Untimed plays start no timer.
    player.SetPlayLength(0);
    player.PlayMedia();
    EXPECT_EQ(player.GetTimerPeriod(), 0u);
    EXPECT_FALSE(player.IsPictureAreaHidden());
}

TEST_F(CWMPlayerTest, AClipThatEndsTellsTheOwnerOnceAndAStopTellsNothing)
{
    CWMPlayer player;
    ASSERT_TRUE(player.Create(L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 160, 120}, owner.handle(),
                              5));
    player.OpenMedia(Clip("short.mp4", "red", 0.5, true));
    player.PlayMedia();
    ASSERT_TRUE(PumpUntil([&] { return owner.done > 0; }));
    EXPECT_EQ(owner.done, 1);
    EXPECT_EQ(player.GetState(), 0);
    // The ended clip stands rewound: stopped, which tells the owner nothing more.
    ASSERT_TRUE(PumpUntil([&] { return player.GetLastPlayState() == MediaPlayer::kStopped; }));
    EXPECT_EQ(owner.done, 1);
    // Played again from the end: the clip starts over and ends once more.
    player.PlayMedia();
    ASSERT_TRUE(PumpUntil([&] { return owner.done > 1; }));
    EXPECT_EQ(owner.done, 2);

    // Stopped by the program while playing: nothing.
    player.OpenMedia(Clip("stop.mp4", "red", 5));
    player.PlayMedia();
    ASSERT_TRUE(PumpUntil([&] { return player.GetLastPlayState() == MediaPlayer::kPlaying; }));
    player.Stop();
    ASSERT_TRUE(PumpUntil([&] { return player.GetLastPlayState() == MediaPlayer::kStopped; }));
    EXPECT_EQ(player.GetState(), 0);
    EXPECT_EQ(owner.done, 2);
}

TEST_F(CWMPlayerTest, TheOwnerMayDropThePlayerWhenItIsDone)
{
    auto player = std::make_unique<CWMPlayer>();
    ASSERT_TRUE(player->Create(L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 160, 120}, owner.handle(),
                               5));
    player->OpenMedia(Clip("drop.mp4", "red", 0.4, true));
    owner.dropOnDone = &player;
    player->PlayMedia();
    ASSERT_TRUE(PumpUntil([&] { return owner.done > 0; }));
    EXPECT_EQ(player, nullptr);

    // Dropped by the fade's end.
    player = std::make_unique<CWMPlayer>();
    ASSERT_TRUE(player->Create(L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 160, 120}, owner.handle(),
                               5));
    player->OpenMedia(Clip("drop2.mp4", "red", 3));
    player->SetPlayLength(2);
    player->PlayMedia();
    SendMessage(player->handle(), WM_TIMER, CWMPlayer::kTimerId, 0);
    EXPECT_EQ(owner.done, 2);
    EXPECT_EQ(player, nullptr);
    owner.dropOnDone = nullptr;

    // Destroyed while its threads decode and report.
    for (int i = 0; i < 3; ++i) {
        CWMPlayer busy;
        ASSERT_TRUE(busy.Create(L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 160, 120},
                                owner.handle(), 6));
        busy.OpenMedia(Clip("busy.mp4", "yellow", 2, true));
        busy.PlayMedia();
    }
    PumpPendingMessages();
}

TEST_F(CWMPlayerTest, ThePictureAreaShowsTheStillPictureOrTheClip)
{
    const std::wstring still = MakePhoto("still.png", 40, 30);
    CWMPlayer player;
    ASSERT_TRUE(player.Create(L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 200, 150}, owner.handle(),
                              5));
    player.SetPicture(still);
    PumpPendingMessages();
    Bitmap shot = player.Snapshot();
    ASSERT_FALSE(shot.IsNull());
    // The picture is centred, never enlarged, on white.
    EXPECT_EQ(shot.pixel(5, 5), 0xFFFFFFFFu);
    EXPECT_NE(shot.pixel(100, 75), 0xFFFFFFFFu);
    EXPECT_EQ(shot.pixel(100 - 25, 75), 0xFFFFFFFFu);

    // Opening a clip forgets the picture; a picture set after it shows while the clip is ready.
    player.OpenMedia(Clip("show.mp4", "red", 6));
    EXPECT_FALSE(player.HasStillPicture());
    player.SetPicture(still);
    PumpPendingMessages();
    EXPECT_EQ(player.Snapshot().pixel(5, 5), 0xFFFFFFFFu);

    // Playing, the clip's own picture shows, stretched to fit its proportions (64x48 in 200x150).
    player.PlayMedia();
    auto isRed = [](ARGB c) { return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60; };
    ASSERT_TRUE(PumpUntil([&] { return isRed(player.Snapshot().pixel(5, 5)); }));
    EXPECT_TRUE(isRed(player.Snapshot().pixel(100, 75)));

    // Hidden: nothing of the clip.
    player.StopAndHide();
    PumpPendingMessages();
    EXPECT_TRUE(player.IsPictureAreaHidden());

    // An audio-only player shows its picture while it plays.
    CWMPlayer song;
    ASSERT_TRUE(song.Create(L"", WS_CHILD | WS_VISIBLE, Rect{220, 0, 420, 150}, owner.handle(),
                            6));
    song.OpenAudio(Clip("song.mp4", "red", 3, true));
    EXPECT_TRUE(song.IsAudioOnly());
    EXPECT_TRUE(song.IsPictureAreaHidden());
    song.SetPicture(still);
    song.PlayMedia();
    ASSERT_TRUE(PumpUntil([&] { return song.GetLastPlayState() == MediaPlayer::kPlaying; }));
    const Bitmap songShot = song.Snapshot();
    EXPECT_EQ(songShot.pixel(5, 5), 0xFFFFFFFFu);
    EXPECT_FALSE(isRed(songShot.pixel(100, 75)));
}

// A clip that ended on the dark end of its fade shows its first picture again while it waits
// for the next play (here without a still picture to show instead).
TEST_F(CWMPlayerTest, AnEndedClipShowsItsFirstPictureNotItsLast)
{
    CWMPlayer player;
    ASSERT_TRUE(player.Create(L"", WS_CHILD | WS_VISIBLE, Rect{0, 0, 160, 120}, owner.handle(),
                              5));
    const std::filesystem::path clip = dir.file("fade.mp4");
    ASSERT_TRUE(MakeClip(clip, "-f lavfi -i color=c=white:s=64x48:r=10:d=1.5 "
                               "-vf fade=t=out:st=0.7:d=0.8 -c:v libx264 -pix_fmt yuv420p"));
    player.OpenMedia(W(clip.string()));
    player.PlayMedia();
    ASSERT_TRUE(PumpUntil([&] { return owner.done > 0; }));
    auto bright = [](ARGB c) { return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200; };
    ASSERT_TRUE(PumpUntil([&] { return bright(player.Snapshot().pixel(80, 60)); }));
    EXPECT_EQ(player.GetState(), 0);
}

// Whether a file opened is told: a clip with sound does, a text file named .mp3 or a missing
// file does not (and a play then plays nothing).
TEST_F(CWMPlayerTest, SaysWhetherTheMediaOpened)
{
    CWMPlayer player;
    ASSERT_TRUE(player.Create(L"", WS_CHILD, Rect{0, 0, 10, 10}, owner.handle(), 7));
    EXPECT_TRUE(player.OpenAudio(Clip("sound.mp4", "red", 1, true)));
    const std::filesystem::path text = dir.file("notes.mp3");
    {
        std::ofstream out(text, std::ios::binary);
        out << "Not a song: a note about one.\n";
    }
    EXPECT_FALSE(player.OpenAudio(W(text.string())));
    player.PlayMedia();
    PumpPendingMessages();
    EXPECT_NE(player.GetState(), 2);
    EXPECT_FALSE(player.OpenAudio(W(dir.file("missing.mp3").string())));
    // An empty path only forgets the media.
    EXPECT_FALSE(player.OpenMedia(L""));
}

TEST_F(CWMPlayerTest, IsTheVolumeSlidersPlayer)
{
    CWMPlayer player;
    ASSERT_TRUE(player.Create(L"", WS_CHILD, Rect{0, 0, 10, 10}, owner.handle(), 5));
    VolumeTarget &target = player;
    const struct
    {
        int set, expected;
    } cases[] = {{0, 0}, {37, 37}, {100, 100}, {150, 100}, {-4, 0}};
    for (const auto &c : cases) {
        target.SetVolume(c.set);
        EXPECT_EQ(player.GetVolume(), c.expected) << c.set;
    }
    // The volume survives opening a clip.
    target.SetVolume(25);
    player.OpenMedia(Clip("vol.mp4", "red", 1, true));
    EXPECT_EQ(player.GetVolume(), 25);
    // A clip that does not open leaves a player that plays nothing.
    player.OpenMedia(L"C:\\no\\such\\clip.mp4");
    EXPECT_EQ(player.GetPlayState(), MediaPlayer::kUndefined);
    player.PlayMedia();
    EXPECT_EQ(player.GetState(), 0);
}

} // namespace

ZENOLO_TOOLKIT_TEST_MAIN()
