#pragma once
// The media player of a skinned page: plays a style's sample video or a song preview, shows a
// still picture while nothing plays, can stop a preview after a fixed play length with a fade-out
// of the volume, and sends its owner WM_PLAYER_DONE when a play has finished.
//
// The playing is done by a MediaPlayer (sound through the process's mixer, which is silent when
// there is no sound device, so a player can always be made). The MediaPlayer's threads never
// touch the window: the event listener posts what they report to the player's window, and
// everything else runs on the UI thread.

#include "platform/ui/Graphics.h"
#include "platform/ui/Window.h"
#include "toolkit/CPushButtonCtrl.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zenolo {

class MediaPlayer;
struct MediaVideoFrame;

// The player's event sink. It is shared with the MediaPlayer's threads (they hold it while they
// call it) and names the player window only by handle, so it outlives nothing it points to.
// Of the player's events only the status change does anything for the owner; a new picture only
// asks for a repaint (at most one repaint request waits at a time).
class CWMPlayerEventListener
{
public:
    explicit CWMPlayerEventListener(WindowHandle player) : m_player(player) {}

    // Any thread: hands the new play state to the player window's status-change handler.
    void StatusChange(int state);
    // Any thread: a new picture of the clip.
    void NewPicture();
    // UI thread: the window has taken the repaint request; the next picture asks again.
    void PictureShown() { m_picturePending = false; }
    // After this nothing reaches the window any more.
    void Detach() { m_player = 0; }

private:
    std::atomic<WindowHandle> m_player;
    std::atomic<bool> m_picturePending{false};
};

class CWMPlayer : public Window, public VolumeTarget
{
public:
    // The messages the listener posts to the player window.
    static constexpr UINT kMsgStatusChange = WM_USER + 0x3E0; // wParam: the new play state
    static constexpr UINT kMsgNewPicture = WM_USER + 0x3E1;
    // The play and fade timer (one id: at most one of them runs).
    static constexpr UINT_PTR kTimerId = 1;

    CWMPlayer();
    ~CWMPlayer() override;

    // Creates the window (text "CWMPlayer", WS_EX_TRANSPARENT) as a child of owner, which gets
    // the player's messages, and the player inside it; with a picture resource name, shows that
    // picture. False only when the window cannot be made.
    bool Create(std::wstring_view pictureName, std::uint32_t style, const Rect &rect,
                WindowHandle owner, int id);

    // Forgets the still picture and the media and opens the file or URL (audio-only players keep
    // their picture area to the still picture). An empty path only forgets. False when the file
    // holds nothing the player can play (then a play plays nothing).
    bool OpenMedia(std::wstring_view path);
    bool OpenAudio(std::wstring_view path);
    // As OpenMedia, with the file opened on a thread of the player's own: the window goes on at
    // once and never waits for it. Until the file is open the still picture shows; a play asked
    // for meanwhile starts once it is open. A file that cannot be opened plays nothing.
    void OpenMediaInBackground(std::wstring_view path);
    // The still picture, loaded through the default server's bitmap loader; empty: none.
    void SetPicture(std::wstring_view path);
    // Plays the media from the start; with a play length, stops it after that many seconds,
    // fading the volume out over the last fade-length seconds.
    void PlayMedia();
    void Play();
    // Pauses a playing media where it is; Play resumes it there.
    void Pause();
    void Stop();
    // Ends a timed play, stops and hides the picture area (the pages call it when they are left).
    void StopAndHide();
    // 0 stopped or other, 1 paused, 2 playing or transitioning.
    int GetState() const;
    // 0 to 100: the volume slider's player.
    void SetVolume(int volume) override;
    int GetVolume() const;

    void SetPlayLength(int seconds) { m_playLength = seconds; }
    void SetFadeLength(int seconds) { m_fadeLength = seconds; }
    int GetPlayLength() const { return m_playLength; }
    int GetFadeLength() const { return m_fadeLength; }

    // What the player shows and does (the pages' tests look at these).
    const Rect &bounds() const { return m_bounds; }
    bool IsAudioOnly() const { return m_audioOnly; }
    bool IsPictureAreaHidden() const { return m_hidden; }
    bool HasStillPicture() const { return !m_still.IsNull(); }
    const std::optional<std::wstring> &mediaItem() const { return m_mediaItem; }
    const std::optional<std::wstring> &pictureItem() const { return m_pictureItem; }
    // The media player's own play state (0, 1, 2, 3, 8, 9, 10).
    int GetPlayState() const;
    // The state the status-change handler saw last.
    int GetLastPlayState() const { return m_lastPlayState; }
    // The period the play or fade timer runs with; 0 when neither runs.
    UINT GetTimerPeriod() const { return m_timerPeriod; }
    bool IsFading() const { return m_fadeTimer; }

    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    // Forgets the still picture and the media; then opens the path (none: only forgets), on a
    // thread of its own when background is set (the result then says nothing).
    bool Open(std::wstring_view path, bool background);
    void OnStatusChange(int state);
    void OnTimer();
    void StartTimer(UINT periodMs);
    void KillTimers();
    // The still picture shows: the play state is undefined, stopped or ready, or the player is
    // audio-only.
    bool ShowsStillPicture() const;
    void Paint(DeviceContext &dc);

    Rect m_bounds;
    std::unique_ptr<MediaPlayer> m_player;
    std::shared_ptr<CWMPlayerEventListener> m_listener;
    std::optional<std::wstring> m_pictureItem;
    std::optional<std::wstring> m_mediaItem;
    bool m_audioOnly = false;
    int m_lastPlayState = 0;
    int m_playLength = 0;
    int m_fadeLength = 0;
    WindowHandle m_owner = 0;
    Bitmap m_still;
    bool m_playTimer = false;
    bool m_fadeTimer = false;
    UINT m_timerPeriod = 0;
    int m_fadeSteps = 0;
    int m_savedVolume = 0;
    // The picture area is hidden (the control's "invisible" mode): nothing of the clip is drawn.
    bool m_hidden = false;
    // The clip's picture as last drawn, and the frame it came from.
    std::shared_ptr<const MediaVideoFrame> m_shownFrame;
    Bitmap m_frameBitmap;
};

} // namespace zenolo
