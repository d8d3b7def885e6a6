#pragma once
// The process's one sound output: every playing graph and player writes 48000 Hz stereo 16-bit
// sound into a stream of its own, and one output thread mixes the streams (each with its own
// gain, saturating) into the sound device. Without a sound device (a server, CI) the mixed sound
// goes to a silent sink that takes it at the same pace as a device would, so everything that
// waits on sound being played behaves the same with and without one.
//
// The device is ALSA's "default" PCM; ZENOLO_AUDIO_SINK=silent forces the silent sink.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zenolo {

class AudioMixer
{
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kPeriodFrames = 1024;

    // One source of sound: a ring of interleaved stereo frames that the mixer drains while the
    // stream is not paused. Written by one thread (a decoder), read by the mixer.
    class Stream
    {
    public:
        explicit Stream(int capacityFrames);
        // Appends as many frames as fit; returns the frames taken.
        int Write(const int16_t *frames, int count);
        int FreeFrames() const;
        int BufferedFrames() const;
        void Flush();
        void SetPaused(bool paused) { m_paused = paused; }
        bool IsPaused() const { return m_paused; }
        void SetGain(float gain) { m_gain = gain; }
        float GetGain() const { return m_gain; }
        // Frames the mixer has taken from this stream since it was made or flushed.
        int64_t PlayedFrames() const { return m_played; }

    private:
        friend class AudioMixer;
        // Adds up to count frames into the mix; fewer when the ring runs dry.
        int MixInto(int32_t *mix, int count);

        mutable std::mutex m_lock;
        std::vector<int16_t> m_ring;
        int m_capacity;
        int m_read = 0;
        int m_fill = 0;
        std::atomic<bool> m_paused{true};
        std::atomic<float> m_gain{1.0f};
        std::atomic<int64_t> m_played{0};
    };

    static AudioMixer &Instance();

    std::shared_ptr<Stream> OpenStream(int capacityFrames = kRate * 2);
    void CloseStream(const std::shared_ptr<Stream> &stream);

    // Whether the output is a real sound device (false: the silent sink). Opens the output when
    // nothing has yet.
    bool HasDevice();
    // Frames written to the output since the process started.
    int64_t OutputFrames() const { return m_output; }
    // Called on the output thread with every period of mixed sound as it goes to the output
    // (nothing: none): what the person hears, for a level meter or a check of the mix.
    using Tap = std::function<void(const int16_t *frames, int count)>;
    void SetTap(Tap tap);

    ~AudioMixer();

private:
    AudioMixer() = default;
    void EnsureRunning();
    struct Output;
    void OutputThread(Output *out);
    std::mutex m_lock;
    std::vector<std::shared_ptr<Stream>> m_streams;
    std::unique_ptr<Output> m_out;
    std::shared_ptr<const Tap> m_tap;
    std::atomic<int64_t> m_output{0};
};

} // namespace zenolo
