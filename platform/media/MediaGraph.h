#pragma once
// MediaGraph: one clip played in step with a render node (or a player). It opens a local file,
// decodes its pictures on a decoding thread into BGRA (BT.601), and a presenting thread hands each
// picture to a MediaVideoSink when the graph's clock reaches its time; its sound goes, resampled
// to 48000 Hz stereo, into the process's AudioMixer, or into a MediaAudioSink that replaces the
// sound device.
//
// The graph clock is a steady clock times the rate, frozen while paused or stopped. Picture times
// are relative to the file's start time, made up from the picture's index where the file has
// none. A seek decodes from the key picture before the target up to the target and shows that
// picture even while paused; Step(n) shows the next n pictures at once, then posts
// EC_STEP_COMPLETE; EC_COMPLETE is posted when the clock reaches the stop position.
//
// Threads: every control call may come from any thread; the sinks are called on the graph's own
// threads without any of the graph's locks held. The owner calls Abort (or destroys the graph)
// before its sinks go away, and holds none of the locks a sink takes while it does.

#include "platform/media/MediaSinks.h"
#include "platform/media/MediaTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zenolo {

class MediaGraph
{
public:
    // 100 ns units of a monotonic clock.
    using TimeSource = std::function<int64_t()>;

    struct Options
    {
        bool video = true;                  // decode the picture stream (sound-only graphs don't)
        bool audio = true;                  // play the sound stream
        MediaVideoSink *videoSink = nullptr; // where pictures go; none: they are decoded and dropped
        void *user = nullptr;               // handed to the sink with every call
        TimeSource timeSource;              // default: the steady clock
    };

    MediaGraph();
    ~MediaGraph();
    MediaGraph(const MediaGraph &) = delete;
    MediaGraph &operator=(const MediaGraph &) = delete;

    // S_OK; VFW_S_AUDIO_NOT_RENDERED or VFW_S_VIDEO_NOT_RENDERED when one stream could not be
    // decoded; VFW_E_NOT_FOUND (no such file), VFW_E_UNSUPPORTED_STREAM (not a clip the library
    // reads), VFW_E_CANNOT_RENDER (no decoder), VFW_E_CANNOT_CONNECT (the sink refused),
    // E_OUTOFMEMORY. The graph starts stopped at position 0.
    HRESULT Open(std::wstring_view path, const Options &options);
    // The library's own words for the last failure of Open.
    std::string LastErrorText() const;

    bool HasVideo() const;
    bool HasAudio() const;
    // Whether the graph has a part whose name contains the text: "SourceFilter", "VMR9" (the
    // picture sink), "Default DirectSound Device" (the sound device), or the name an audio sink
    // was connected under.
    bool FindFilterByName(std::wstring_view part) const;
    // Sends the sound to the sink instead of the sound device (before the graph first runs).
    HRESULT ConnectAudioSink(MediaAudioSink *sink, std::wstring_view name);
    // Sound goes nowhere (the device's input was disconnected and nothing took it).
    void DisconnectAudio();

    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // Shows the current picture, then stops.
    HRESULT StopWhenReady();
    int GetState() const;

    bool CanSeek() const;
    int64_t GetDuration() const;
    int64_t GetStopPosition() const;
    int64_t GetCurrentPosition() const;
    // Absolute positions; either may be null (unchanged).
    HRESULT SetPositions(const int64_t *current, const int64_t *stop);
    // Accepts rates above 0 up to 4; sound plays only at rate 1.
    HRESULT SetRate(double rate);
    double GetRate() const;

    bool CanStep() const;
    HRESULT Step(int frames);

    // The next event, waiting at most timeoutMs. False when none came.
    bool GetEvent(long *code, unsigned timeoutMs);

    // Hundredths of a decibel, -10000 .. 0 (gain 10^(v/2000)).
    HRESULT SetVolume(long volume);
    long GetVolume() const;

    // Ends the graph's threads and lets the picture sink go; nothing runs afterwards.
    void Abort();

    // Pictures handed to the sink, and pictures skipped because they were late.
    int64_t FramesPresented() const;
    int64_t FramesDropped() const;
    // Pictures decoded so far (the benchmark's count).
    int64_t FramesDecoded() const;

    // The steady clock in 100 ns units.
    static int64_t SteadyTime();
    // The clock of graphs opened without a time source of their own (empty: the steady clock).
    // Tests drive graphs that render nodes build through it.
    static void SetDefaultTimeSource(TimeSource source);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zenolo
