#pragma once
// MediaPlayer: plays one song or clip for a window that shows it (the media player host of the
// toolkit). Sound goes through the process's AudioMixer (silent without a sound device); the
// latest picture of a clip is kept as an immutable shared frame that the window paints. The
// play states are the media player control's: 0 undefined, 1 stopped, 2 paused, 3 playing,
// 8 media ended, 9 transitioning, 10 ready.
//
// The state callback and the frame callback run on the player's own threads: a window posts
// itself a message from them and does its work on the UI thread. State callbacks arrive in the
// order of the changes; neither callback may call back into the player.

#include "platform/media/MediaTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class MediaPlayer
{
public:
    static constexpr int kUndefined = 0;
    static constexpr int kStopped = 1;
    static constexpr int kPaused = 2;
    static constexpr int kPlaying = 3;
    static constexpr int kMediaEnded = 8;
    static constexpr int kTransitioning = 9;
    static constexpr int kReady = 10;

    using StateCallback = std::function<void(int state)>;
    using FrameCallback = std::function<void(std::shared_ptr<const MediaVideoFrame>)>;

    MediaPlayer();
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer &) = delete;
    MediaPlayer &operator=(const MediaPlayer &) = delete;

    // Opens a file (its pictures are not decoded when audioOnly). The state becomes ready;
    // a failure leaves it undefined and returns the graph's result.
    HRESULT Open(std::wstring_view path, bool audioOnly);
    // As Open, on a thread of its own: returns at once. The state stays undefined until the file
    // is open, then becomes ready (or stays undefined when it cannot be opened); a Play asked for
    // meanwhile is announced as transitioning and plays once the file is open, a Pause or a Stop
    // takes it back. A Close or another open meanwhile drops this one when it comes in. The
    // threads still opening are waited for when the player goes.
    void OpenInBackground(std::wstring_view path, bool audioOnly);
    void Close();
    // Plays from the current position (from the start after the media ended).
    HRESULT Play();
    HRESULT Pause();
    // Stops and goes back to the start.
    HRESULT Stop();
    int GetPlayState() const;

    // 0 .. 100 (linear gain, as the control's volume).
    void SetVolume(int volume);
    int GetVolume() const;
    int64_t GetPosition() const; // 100 ns
    int64_t GetDuration() const; // 100 ns

    std::shared_ptr<const MediaVideoFrame> CurrentFrame() const;
    void SetStateCallback(StateCallback callback);
    void SetFrameCallback(FrameCallback callback);

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace zenolo
