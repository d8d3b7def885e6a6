// The sound output: ALSA when a device opens, else a silent sink paced by the steady clock.
#include "platform/media/AudioMixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zenolo {

namespace {

// Installed as ALSA's error handler so that failed opens on machines without sound print nothing.
void QuietAlsa(const char *, int, const char *, int, const char *, ...) {}

// Summed streams can exceed 16 bits: two streams at 20000 add to 40000, which is written as 32767
// instead of wrapping.
int16_t Saturate(int32_t v)
{
    return int16_t(std::clamp<int32_t>(v, -32768, 32767));
}

} // namespace

// ---- Stream ----------------------------------------------------------------------------------

AudioMixer::Stream::Stream(int capacityFrames)
    : m_ring(size_t(std::max(capacityFrames, kPeriodFrames)) * kChannels)
    , m_capacity(std::max(capacityFrames, kPeriodFrames))
{}

int AudioMixer::Stream::Write(const int16_t *frames, int count)
{
    std::scoped_lock lock(m_lock);
    const int n = std::min(count, m_capacity - m_fill);
    // Writes go just after the last buffered frame; with capacity 4, m_read 3 and m_fill 2 the
    // first write lands at index 1. Frames beyond the free space are dropped, so callers must use
    // the return value.
    int write = (m_read + m_fill) % m_capacity;
    for (int i = 0; i < n; ++i) {
        m_ring[size_t(write) * 2] = frames[size_t(i) * 2];
        m_ring[size_t(write) * 2 + 1] = frames[size_t(i) * 2 + 1];
        if (++write == m_capacity)
            write = 0;
    }
    m_fill += n;
    return n;
}

int AudioMixer::Stream::FreeFrames() const
{
    std::scoped_lock lock(m_lock);
    return m_capacity - m_fill;
}

int AudioMixer::Stream::BufferedFrames() const
{
    std::scoped_lock lock(m_lock);
    return m_fill;
}

// Paused state and gain are kept; only buffered frames and the played count are reset.
void AudioMixer::Stream::Flush()
{
    std::scoped_lock lock(m_lock);
    m_read = 0;
    m_fill = 0;
    m_played = 0;
}

int AudioMixer::Stream::MixInto(int32_t *mix, int count)
{
    // A paused stream keeps its frames and is skipped without taking the lock. Samples are added
    // unclipped into the 32-bit mix so saturation happens once, after all streams.
    if (m_paused)
        return 0;
    const float gain = m_gain;
    std::scoped_lock lock(m_lock);
    const int n = std::min(count, m_fill);
    for (int i = 0; i < n; ++i) {
        mix[i * 2] += int32_t(float(m_ring[size_t(m_read) * 2]) * gain);
        mix[i * 2 + 1] += int32_t(float(m_ring[size_t(m_read) * 2 + 1]) * gain);
        if (++m_read == m_capacity)
            m_read = 0;
    }
    m_fill -= n;
    m_played += n;
    return n;
}

// ---- output ----------------------------------------------------------------------------------

struct AudioMixer::Output
{
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock; wake cuts the silent sink's wait short when it is set.
    bool stop = false;
};

namespace {

std::once_flag g_probeOnce;
snd_pcm_t *g_pcm = nullptr; // the device, kept open for the process once found

// Runs once per process via HasDevice. g_pcm stays null when the environment forces the silent
// sink or any ALSA step fails, and that choice holds for the rest of the process.
void ProbeDevice()
{
    const char *forced = std::getenv("ZENOLO_AUDIO_SINK");
    if (forced && std::strcmp(forced, "silent") == 0)
        return;
    snd_lib_error_set_handler(&QuietAlsa);
    snd_pcm_t *pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return;
    // A tenth of a second of latency: enough against underruns, short enough for a seek.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           AudioMixer::kChannels, AudioMixer::kRate, 1, 100000) < 0) {
        snd_pcm_close(pcm);
        return;
    }
    g_pcm = pcm;
}

} // namespace

AudioMixer &AudioMixer::Instance()
{
    static AudioMixer mixer;
    return mixer;
}

AudioMixer::~AudioMixer()
{
    // The output is taken out under m_lock but joined after it is released, because the output
    // thread takes m_lock every period and a join held under it would never end.
    std::unique_ptr<Output> out;
    {
        std::scoped_lock lock(m_lock);
        m_streams.clear();
        out = std::move(m_out);
    }
    if (out) {
        {
            std::scoped_lock lock(out->lock);
            out->stop = true;
        }
        out->wake.notify_all();
        if (out->thread.joinable())
            out->thread.join();
    }
}

bool AudioMixer::HasDevice()
{
    std::call_once(g_probeOnce, ProbeDevice);
    return g_pcm != nullptr;
}

std::shared_ptr<AudioMixer::Stream> AudioMixer::OpenStream(int capacityFrames)
{
    auto stream = std::make_shared<Stream>(capacityFrames);
    {
        std::scoped_lock lock(m_lock);
        m_streams.push_back(stream);
    }
    EnsureRunning();
    return stream;
}

void AudioMixer::CloseStream(const std::shared_ptr<Stream> &stream)
{
    std::unique_ptr<Output> ended;
    {
        std::scoped_lock lock(m_lock);
        std::erase(m_streams, stream);
        // The output ends with the last stream, so an idle process has no mixing thread.
        if (m_streams.empty())
            ended = std::move(m_out);
    }
    // Same order as in the destructor: the join happens only after m_lock is released.
    if (ended) {
        {
            std::scoped_lock lock(ended->lock);
            ended->stop = true;
        }
        ended->wake.notify_all();
        if (ended->thread.joinable())
            ended->thread.join();
    }
}

void AudioMixer::SetTap(Tap tap)
{
    // An empty Tap is stored as null so the output thread skips it with one test. The shared_ptr
    // keeps the copy the thread holds callable while another tap is set.
    auto shared = tap ? std::make_shared<const Tap>(std::move(tap)) : nullptr;
    std::scoped_lock lock(m_lock);
    m_tap = std::move(shared);
}

void AudioMixer::EnsureRunning()
{
    HasDevice();
    std::scoped_lock lock(m_lock);
    if (m_out)
        return;
    m_out = std::make_unique<Output>();
    Output *out = m_out.get();
    // The raw Output pointer stays valid because whoever moves m_out away joins this thread before
    // the Output is destroyed.
    m_out->thread = std::thread([this, out] { OutputThread(out); });
}

void AudioMixer::OutputThread(Output *out)
{
    std::vector<int32_t> mix(size_t(kPeriodFrames) * kChannels);
    std::vector<int16_t> pcm(size_t(kPeriodFrames) * kChannels);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int64_t written = 0;
    for (;;) {
        {
            std::scoped_lock lock(out->lock);
            if (out->stop)
                return;
        }
        // Copies the streams and tap under m_lock so mixing runs without it; a stream closed
        // meanwhile lives through this period via the copy.
        std::vector<std::shared_ptr<Stream>> streams;
        std::shared_ptr<const Tap> tap;
        {
            std::scoped_lock lock(m_lock);
            streams = m_streams;
            tap = m_tap;
        }
        std::fill(mix.begin(), mix.end(), 0);
        for (const auto &stream : streams)
            stream->MixInto(mix.data(), kPeriodFrames);
        for (size_t i = 0; i < mix.size(); ++i)
            pcm[i] = Saturate(mix[i]);
        if (tap)
            (*tap)(pcm.data(), kPeriodFrames);
        if (g_pcm) {
            // snd_pcm_writei blocks until the device takes the period, which paces the loop. On an
            // error such as an underrun, snd_pcm_recover is tried and this period is lost.
            snd_pcm_sframes_t n = snd_pcm_writei(g_pcm, pcm.data(), kPeriodFrames);
            if (n < 0)
                snd_pcm_recover(g_pcm, int(n), 1);
        } else {
            // The silent sink takes the period when a device would have played it.
            const auto due = start + std::chrono::microseconds(written * 1000000 / kRate);
            std::unique_lock lock(out->lock);
            // Each deadline counts from start, not from the last wake, so late wakes do not
            // accumulate. After 4800 frames the period is due 100 ms after start, and the first
            // one is due at once.
            out->wake.wait_until(lock, due, [&] { return out->stop; });
            if (out->stop)
                return;
        }
        written += kPeriodFrames;
        // Counts every period, silent ones included, so OutputFrames grows by 48000 a second while
        // the thread runs.
        m_output += kPeriodFrames;
    }
}

} // namespace zenolo
