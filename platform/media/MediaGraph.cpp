// The media graph on FFmpeg: libavformat demuxes, libavcodec decodes, libswscale converts the
// pictures to BGRA and libswresample the sound to the mixer's or the sink's format.
#include "platform/media/MediaGraph.h"

#include "platform/base/Text.h"
#include "platform/media/AudioMixer.h"
#include "platform/media/FfmpegCommon_p.h"

#include "platform/media/FfmpegApi_p.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zenolo {

using namespace media_detail;

// Hundredths of a decibel to linear gain: -2000 gives 10^(-1) = 0.1 and -600 about 0.5. Anything
// at or below kVolumeSilent is exactly 0, and 0 or above is exactly 1.
float VolumeToGain(long volume)
{
    if (volume <= kVolumeSilent)
        return 0.0f;
    if (volume >= 0)
        return 1.0f;
    return float(std::pow(10.0, double(volume) / 2000.0));
}

int64_t MediaGraph::SteadyTime()
{
    using namespace std::chrono;
    // Nanoseconds divided by 100 give the 100 ns units used by every position and picture time in
    // the graph.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

namespace {

// Open copies the default clock into each graph under this lock, so a later change reaches only
// graphs opened afterwards.
std::mutex g_defaultClockLock;
MediaGraph::TimeSource g_defaultClock;

// The graph's 100 ns time base, used with av_rescale_q to turn stream timestamps into graph times.
constexpr AVRational kUnits{1, 10000000};
// The decoder waits while this many pictures are queued. This bounds memory and how far decoding
// runs ahead of the clock.
constexpr size_t kQueuedPictures = 3;

} // namespace

// State of one open clip, shared by the control calls, the decoding thread and the presenting
// thread. The field groups below say which of them may touch each field.
struct MediaGraph::Impl
{
    // Close joins both threads before any field is destroyed, because the threads hold a raw
    // pointer to this object.
    ~Impl() { Close(); }

    // ---- set once by Open, read by every thread ----
    Options options;
    AVFormatContext *fmt = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVCodecContext *videoDec = nullptr;
    AVCodecContext *audioDec = nullptr;
    int64_t origin = 0;        // the file's start time, 100 ns
    int64_t frameDuration = 0; // 100 ns per picture
    // Clip length in 100 ns, or 0 when the file gives none. With 0, CanSeek is false and
    // SetPositions does not clamp from above.
    int64_t duration = 0;
    bool seekable = false;
    std::string lastError;
    std::vector<std::wstring> filters;

    // ---- decoding thread only ----
    SwsContext *sws = nullptr;
    SwrContext *swr = nullptr;
    int swrRate = 0;           // output rate swr was set up for
    int swrChannels = 0;
    // Pictures counted since the last seek, used to make up times for pictures that carry no
    // timestamp.
    int64_t pictureIndex = 0;
    int64_t decodeTarget = 0;  // pictures and sound before this are decoded and dropped

    // ---- shared, under lock ----
    mutable std::mutex lock;
    std::condition_variable cv;
    bool quit = false;
    bool started = false; // nothing streams before the graph is first paused or run
    int state = MEDIA_STATE_STOPPED;
    int64_t clockBase = 0;  // position when the clock last started or stopped
    int64_t runStart = 0;   // time source at that moment
    double rate = 1.0;
    int64_t stopPos = 0;
    bool seekPending = true; // the first decode starts at the start position
    int64_t seekTarget = 0;
    // Raised by every seek. Work tagged with an older value is dropped, so nothing decoded before
    // a seek reaches the queue or a sink.
    uint64_t generation = 0;
    std::deque<std::shared_ptr<MediaVideoFrame>> queue;
    bool endOfStream = false;
    bool showNext = true;  // the next picture is shown whatever the clock (preroll, seek)
    // Pictures Step still wants shown regardless of the clock.
    int stepRemaining = 0;
    bool completeSent = false;
    std::deque<long> events;
    long volume = 0;
    MediaAudioSink *audioSink = nullptr;
    bool audioToDevice = false;
    AudioFormat sinkFormat;
    std::shared_ptr<AudioMixer::Stream> stream;
    int64_t presented = 0;
    int64_t dropped = 0;
    // Atomic because the decoding thread counts without the lock and FramesDecoded reads without
    // it.
    std::atomic<int64_t> decoded{0};
    bool sinkInitialized = false;

    std::mutex sinkLock; // held while the audio sink is called
    std::thread decoder;
    std::thread presenter;

    // Open fills options.timeSource from the default clock, so the steady clock is used only when
    // both are empty.
    int64_t Now() const { return options.timeSource ? options.timeSource() : SteadyTime(); }

    // Under lock.
    int64_t Position() const
    {
        // Example: clockBase 20,000,000 (2 s), running for 5,000,000 units at rate 2 gives
        // 30,000,000. The result is capped at stopPos when one is set and never goes below 0.
        int64_t p = clockBase;
        if (state == MEDIA_STATE_RUNNING)
            p += int64_t(double(Now() - runStart) * rate);
        if (stopPos > 0 && p > stopPos)
            p = stopPos;
        return std::max<int64_t>(p, 0);
    }

    // Caller holds lock. notify_all wakes GetEvent as well as the threads sharing cv, which
    // re-check their own conditions.
    void PostEvent(long code)
    {
        events.push_back(code);
        cv.notify_all();
    }

    void Close();
    void DecodeThread();
    void PresentThread();
    void DecodePicture(AVFrame *frame, uint64_t gen);
    void DecodeSound(AVFrame *frame, uint64_t gen);
    bool DeliverPicture(std::shared_ptr<MediaVideoFrame> picture, uint64_t gen);
    void DrainCodec(AVCodecContext *dec, bool video, AVFrame *frame, uint64_t gen);
};

MediaGraph::MediaGraph() : d(std::make_unique<Impl>()) {}

MediaGraph::~MediaGraph()
{
    Abort();
}

// quit is set under the lock so every waiting predicate sees it. Both threads are joined before
// the sinks, the mixer stream and the library objects they use are released. A second call, as
// Abort followed by ~Impl makes, finds every pointer null and no thread joinable.
void MediaGraph::Impl::Close()
{
    {
        std::scoped_lock l(lock);
        quit = true;
    }
    cv.notify_all();
    if (decoder.joinable())
        decoder.join();
    if (presenter.joinable())
        presenter.join();
    if (sinkInitialized && options.videoSink)
        options.videoSink->TerminateDevice(options.user);
    sinkInitialized = false;
    if (stream) {
        AudioMixer::Instance().CloseStream(stream);
        stream.reset();
    }
    if (sws)
        sws_freeContext(sws);
    sws = nullptr;
    swr_free(&swr);
    avcodec_free_context(&videoDec);
    avcodec_free_context(&audioDec);
    if (fmt)
        avformat_close_input(&fmt);
}

void MediaGraph::Abort()
{
    d->Close();
}

namespace {

// threads is copied to thread_count; video passes 0 and sound 1. pkt_timebase gives the decoder
// the stream's time base for the frame timestamps read later.
AVCodecContext *OpenDecoder(AVStream *stream, int threads)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    if (!dec)
        return nullptr;
    if (avcodec_parameters_to_context(dec, stream->codecpar) < 0) {
        avcodec_free_context(&dec);
        return nullptr;
    }
    dec->pkt_timebase = stream->time_base;
    dec->thread_count = threads;
    if (avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        return nullptr;
    }
    return dec;
}

// Only a missing file and lack of memory get codes of their own; every other open failure reads as
// an unsupported stream.
HRESULT MapOpenError(int err)
{
    if (err == AVERROR(ENOENT))
        return VFW_E_NOT_FOUND;
    if (err == AVERROR(ENOMEM))
        return E_OUTOFMEMORY;
    return VFW_E_UNSUPPORTED_STREAM;
}

} // namespace

HRESULT MediaGraph::Open(std::wstring_view path, const Options &options)
{
    // Ends any earlier clip first. The fresh Impl starts with every field reset, quit included, so
    // a graph can be opened again after Close.
    d->Close();
    d = std::make_unique<Impl>();
    d->options = options;
    if (!d->options.timeSource) {
        std::scoped_lock l(g_defaultClockLock);
        d->options.timeSource = g_defaultClock;
    }
    const int err = OpenInput(path, &d->fmt);
    if (err < 0) {
        d->lastError = ErrorText(err);
        return MapOpenError(err);
    }
    AVFormatContext *fmt = d->fmt;
    d->filters.push_back(L"SourceFilter");
    // Start time and duration go from AV_TIME_BASE units to 100 ns. A start of 1,400,000 becomes
    // 14,000,000. Picture and sound times subtract origin so the clip starts at 0.
    d->origin = fmt->start_time != AV_NOPTS_VALUE ? av_rescale(fmt->start_time, 10000000, AV_TIME_BASE) : 0;
    d->duration = fmt->duration > 0 ? av_rescale(fmt->duration, 10000000, AV_TIME_BASE) : 0;
    // By default playback stops at the clip's end. With 0, Position and PresentThread treat the
    // clip as having no stop position.
    d->stopPos = d->duration;
    d->seekable = fmt->pb && (fmt->pb->seekable & AVIO_SEEKABLE_NORMAL);

    bool videoFailed = false, audioFailed = false;
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A video stream that is only an attached picture is ignored, so such a file plays as sound
    // only.
    if (options.video && v >= 0 && !(fmt->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        d->videoDec = OpenDecoder(fmt->streams[v], 0);
        if (d->videoDec) {
            d->videoIndex = v;
            AVRational fr = fmt->streams[v]->avg_frame_rate;
            if (fr.num <= 0 || fr.den <= 0)
                fr = fmt->streams[v]->r_frame_rate;
            // Prefers the average frame rate, then r_frame_rate, else 400000 units. For
            // 30000/1001, av_rescale rounds 10,000,000 × 1001 / 30000 to 333,667.
            d->frameDuration = fr.num > 0 && fr.den > 0 ? av_rescale(10000000, fr.den, fr.num) : 400000;
        } else {
            videoFailed = true;
        }
    }
    const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (options.audio && a >= 0) {
        d->audioDec = OpenDecoder(fmt->streams[a], 1);
        if (d->audioDec)
            d->audioIndex = a;
        else
            audioFailed = true;
    }
    if (d->videoIndex < 0 && d->audioIndex < 0) {
        // A wanted stream without a working decoder gives VFW_E_CANNOT_RENDER. A clip with no
        // wanted stream at all gives VFW_E_UNSUPPORTED_STREAM.
        const bool any = (options.video && v >= 0) || (options.audio && a >= 0);
        d->lastError = any ? "no decoder for the clip's streams" : "the clip has no stream to play";
        HRESULT hr = any ? VFW_E_CANNOT_RENDER : VFW_E_UNSUPPORTED_STREAM;
        d->Close();
        return hr;
    }
    // Every stream the graph does not play is discarded by the demuxer.
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (int(i) != d->videoIndex && int(i) != d->audioIndex)
            fmt->streams[i]->discard = AVDISCARD_ALL;

    if (d->videoIndex >= 0 && options.videoSink) {
        VideoAllocation info;
        info.width = d->videoDec->width;
        info.height = d->videoDec->height;
        // The sink is told the decoder's size and X8R8G8B8. DecodePicture later delivers BGRA at
        // each frame's own size.
        info.format = kMediaFormatX8R8G8B8;
        int count = 1;
        HRESULT hr = options.videoSink->InitializeDevice(options.user, info, &count);
        if (FAILED(hr)) {
            d->lastError = "the picture sink refused the video";
            d->Close();
            return VFW_E_CANNOT_CONNECT;
        }
        d->sinkInitialized = true;
        d->filters.push_back(L"VMR9");
    }
    if (d->audioIndex >= 0) {
        // Sound starts on a paused mixer stream; Run unpauses it only at rate 1.
        d->audioToDevice = true;
        d->stream = AudioMixer::Instance().OpenStream();
        d->stream->SetPaused(true);
        d->filters.push_back(L"Default DirectSound Device");
    }
    // Both threads get the raw Impl pointer. Close joins them before that Impl is destroyed or
    // replaced.
    d->decoder = std::thread([impl = d.get()] { impl->DecodeThread(); });
    d->presenter = std::thread([impl = d.get()] { impl->PresentThread(); });
    // These success codes are reached only when one stream plays, since Open already failed when
    // neither did.
    if (videoFailed)
        return VFW_S_VIDEO_NOT_RENDERED;
    if (audioFailed)
        return VFW_S_AUDIO_NOT_RENDERED;
    return S_OK;
}

std::string MediaGraph::LastErrorText() const
{
    return d->lastError;
}

bool MediaGraph::HasVideo() const
{
    return d->videoIndex >= 0;
}

bool MediaGraph::HasAudio() const
{
    return d->audioIndex >= 0;
}

bool MediaGraph::FindFilterByName(std::wstring_view part) const
{
    // The lock guards filters because ConnectAudioSink appends to it while the threads run.
    std::scoped_lock l(d->lock);
    for (const auto &name : d->filters)
        if (name.find(part) != std::wstring::npos)
            return true;
    return false;
}

HRESULT MediaGraph::ConnectAudioSink(MediaAudioSink *sink, std::wstring_view name)
{
    if (!sink)
        return E_POINTER;
    if (d->audioIndex < 0)
        return VFW_E_CANNOT_CONNECT;
    // Offered first as the clip has it; a renderer that takes only stereo gets the clip's sound
    // mixed to two channels (mono spread to both, 5.1 folded down), and one that refuses the
    // clip's rate gets 48000 Hz. The graph delivers what it offered, whatever the renderer then
    // announces as its own output (a renderer that converts the rate itself rewrites the type).
    const int clipChannels = d->audioDec->ch_layout.nb_channels;
    const int clipRate = d->audioDec->sample_rate;
    const std::pair<int, int> offers[] = {{clipChannels, clipRate}, {2, clipRate}, {2, 48000}};
    AudioFormat delivered;
    bool accepted = false;
    // sinkLock keeps this negotiation from overlapping DecodeSound's DoRenderSample on a sink.
    std::scoped_lock sl(d->sinkLock);
    for (const auto &[channels, rate] : offers) {
        // Offers outside 1 to 8 channels or without a rate are skipped. A decoder reporting 0
        // channels goes straight to the stereo offers.
        if (channels < 1 || channels > 8 || rate <= 0)
            continue;
        AudioMediaType type;
        type.format.channels = uint16_t(channels);
        type.format.samplesPerSec = uint32_t(rate);
        type.format.bitsPerSample = 16;
        type.format.blockAlign = uint16_t(type.format.channels * 2);
        type.format.avgBytesPerSec = type.format.samplesPerSec * type.format.blockAlign;
        // delivered is written before each try, so after a successful break it holds the offer the
        // sink accepted.
        delivered = type.format;
        if (sink->CheckMediaType(&type) == S_OK && SUCCEEDED(sink->SetMediaType(&type))) {
            accepted = true;
            break;
        }
    }
    if (!accepted)
        return VFW_E_CANNOT_CONNECT;
    std::shared_ptr<AudioMixer::Stream> old;
    {
        std::scoped_lock l(d->lock);
        d->audioSink = sink;
        d->audioToDevice = false;
        d->sinkFormat = delivered;
        // The sound device keeps its place in the graph, unconnected.
        d->filters.emplace_back(name);
        // The mixer stream is taken out under the lock and closed after it is released. From then
        // on DecodeSound sees the sink and no longer writes to the device.
        old = std::move(d->stream);
    }
    if (old)
        AudioMixer::Instance().CloseStream(old);
    return S_OK;
}

void MediaGraph::DisconnectAudio()
{
    std::shared_ptr<AudioMixer::Stream> old;
    {
        // sinkLock is taken before lock, in the same order as ConnectAudioSink. Waiting for it
        // lets a DoRenderSample in progress finish before the sink is dropped.
        std::scoped_lock sl(d->sinkLock);
        std::scoped_lock l(d->lock);
        d->audioSink = nullptr;
        d->audioToDevice = false;
        old = std::move(d->stream);
    }
    if (old)
        AudioMixer::Instance().CloseStream(old);
}

namespace {
void PauseStream(const std::shared_ptr<AudioMixer::Stream> &stream, bool paused)
{
    if (stream)
        stream->SetPaused(paused);
}
} // namespace

HRESULT MediaGraph::Run()
{
    if (!d->fmt)
        return VFW_E_WRONG_STATE;
    std::scoped_lock l(d->lock);
    d->started = true;
    // A second Run leaves the clock alone. Otherwise the frozen position becomes the base and the
    // time source restarts from now.
    if (d->state != MEDIA_STATE_RUNNING) {
        d->clockBase = d->Position();
        d->runStart = d->Now();
        d->state = MEDIA_STATE_RUNNING;
    }
    // Device sound plays only at rate 1; at other rates the stream stays paused and DecodeSound
    // writes nothing to it.
    PauseStream(d->stream, d->rate != 1.0);
    d->cv.notify_all();
    return S_OK;
}

HRESULT MediaGraph::Pause()
{
    if (!d->fmt)
        return VFW_E_WRONG_STATE;
    std::scoped_lock l(d->lock);
    d->started = true;
    // Position folds the running time into clockBase before the state changes, so the clock
    // freezes where it was.
    d->clockBase = d->Position();
    d->state = MEDIA_STATE_PAUSED;
    PauseStream(d->stream, true);
    d->cv.notify_all();
    return S_OK;
}

HRESULT MediaGraph::Stop()
{
    if (!d->fmt)
        return VFW_E_WRONG_STATE;
    std::scoped_lock l(d->lock);
    // Stop keeps the position rather than rewinding and cancels any step. It does not set started,
    // so a graph never run or paused decodes nothing.
    d->clockBase = d->Position();
    d->state = MEDIA_STATE_STOPPED;
    d->stepRemaining = 0;
    PauseStream(d->stream, true);
    d->cv.notify_all();
    return S_OK;
}

HRESULT MediaGraph::StopWhenReady()
{
    return Stop();
}

int MediaGraph::GetState() const
{
    std::scoped_lock l(d->lock);
    return d->state;
}

bool MediaGraph::CanSeek() const
{
    // Seeking also needs a known duration, since SetPositions clamps against it.
    return d->fmt && d->seekable && d->duration > 0;
}

int64_t MediaGraph::GetDuration() const
{
    return d->duration;
}

int64_t MediaGraph::GetStopPosition() const
{
    std::scoped_lock l(d->lock);
    return d->stopPos;
}

int64_t MediaGraph::GetCurrentPosition() const
{
    std::scoped_lock l(d->lock);
    return d->Position();
}

HRESULT MediaGraph::SetPositions(const int64_t *current, const int64_t *stop)
{
    if (!d->fmt)
        return VFW_E_WRONG_STATE;
    std::shared_ptr<AudioMixer::Stream> stream;
    {
        std::scoped_lock l(d->lock);
        if (stop)
            d->stopPos = std::clamp<int64_t>(*stop, 0, d->duration > 0 ? d->duration : *stop);
        if (current) {
            const int64_t target = std::clamp<int64_t>(*current, 0, d->duration > 0 ? d->duration : *current);
            d->clockBase = target;
            d->runStart = d->Now();
            d->seekPending = true;
            d->seekTarget = target;
            // The new generation and the cleared queue discard queued and in-flight pictures.
            // showNext makes the target's picture appear even while paused. completeSent is
            // cleared so the end can be reported again.
            ++d->generation;
            d->queue.clear();
            d->endOfStream = false;
            d->showNext = true;
            d->completeSent = false;
            stream = d->stream;
        }
        d->cv.notify_all();
    }
    // The stream is flushed through a copy taken under the lock, after the lock is released.
    if (stream)
        stream->Flush();
    return S_OK;
}

HRESULT MediaGraph::SetRate(double rate)
{
    // The negated test also rejects NaN.
    if (!(rate > 0.0) || rate > 4.0)
        return E_INVALIDARG;
    std::scoped_lock l(d->lock);
    // Elapsed time is folded in at the old rate before the new rate applies, so the position does
    // not jump.
    d->clockBase = d->Position();
    d->runStart = d->Now();
    d->rate = rate;
    PauseStream(d->stream, d->state != MEDIA_STATE_RUNNING || rate != 1.0);
    d->cv.notify_all();
    return S_OK;
}

double MediaGraph::GetRate() const
{
    std::scoped_lock l(d->lock);
    return d->rate;
}

bool MediaGraph::CanStep() const
{
    return d->videoIndex >= 0 && d->frameDuration > 0;
}

HRESULT MediaGraph::Step(int frames)
{
    if (!CanStep() || frames <= 0)
        return E_FAIL;
    std::scoped_lock l(d->lock);
    // A step leaves the graph paused on the last picture it showed.
    d->started = true;
    d->clockBase = d->Position();
    d->state = MEDIA_STATE_PAUSED;
    PauseStream(d->stream, true);
    // PresentThread then shows this many queued pictures one after another, ignoring the clock.
    d->stepRemaining = frames;
    d->cv.notify_all();
    return S_OK;
}

bool MediaGraph::GetEvent(long *code, unsigned timeoutMs)
{
    std::unique_lock l(d->lock);
    // Returns false on timeout, or when woken by quit with no event queued. Events still queued
    // after quit are still handed out.
    if (!d->cv.wait_for(l, std::chrono::milliseconds(timeoutMs),
                        [&] { return !d->events.empty() || d->quit; }) ||
        d->events.empty())
        return false;
    if (code)
        *code = d->events.front();
    d->events.pop_front();
    return true;
}

HRESULT MediaGraph::SetVolume(long volume)
{
    if (volume < kVolumeSilent || volume > 0)
        return E_INVALIDARG;
    std::scoped_lock l(d->lock);
    d->volume = volume;
    if (d->stream)
        d->stream->SetGain(VolumeToGain(volume));
    return S_OK;
}

long MediaGraph::GetVolume() const
{
    std::scoped_lock l(d->lock);
    return d->volume;
}

int64_t MediaGraph::FramesPresented() const
{
    std::scoped_lock l(d->lock);
    return d->presented;
}

int64_t MediaGraph::FramesDropped() const
{
    std::scoped_lock l(d->lock);
    return d->dropped;
}

int64_t MediaGraph::FramesDecoded() const
{
    return d->decoded;
}

// ---- decoding thread -------------------------------------------------------------------------

void MediaGraph::Impl::DecodeThread()
{
    // Before the first Run, Pause or Step, nothing is read. The initial seekPending makes the
    // first pass set decodeTarget and pictureIndex from seekTarget.
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    for (;;) {
        uint64_t gen = 0;
        {
            std::unique_lock l(lock);
            cv.wait(l, [&] {
                return quit || (started && (seekPending ||
                                            (!endOfStream && queue.size() < kQueuedPictures)));
            });
            if (quit)
                break;
            if (seekPending) {
                const int64_t target = seekTarget;
                seekPending = false;
                gen = generation;
                l.unlock();
                // Back to the key picture before the target; what lies before the target is
                // decoded and dropped, so the target's own picture is the first one shown.
                if (target > 0 || pictureIndex > 0) {
                    const int64_t ts = av_rescale(target + origin, AV_TIME_BASE, 10000000);
                    if (av_seek_frame(fmt, -1, ts, AVSEEK_FLAG_BACKWARD) < 0)
                        av_seek_frame(fmt, -1, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
                    if (videoDec)
                        avcodec_flush_buffers(videoDec);
                    if (audioDec)
                        avcodec_flush_buffers(audioDec);
                }
                decodeTarget = target;
                // Made-up times continue from the target: target 10,000,000 with frameDuration
                // 400,000 gives index 25.
                pictureIndex = frameDuration > 0 ? target / frameDuration : 0;
                // Going back to the wait re-checks the predicate, so a further seek that arrived
                // meanwhile is handled before any packet is read.
                continue;
            }
            gen = generation;
        }
        const int err = av_read_frame(fmt, packet);
        // At end of file or on a read error, buffered frames are drained first. endOfStream is set
        // only if no seek came in meanwhile, and the wait then holds the thread until a seek
        // clears it.
        if (err < 0) {
            if (videoDec)
                DrainCodec(videoDec, true, frame, gen);
            if (audioDec)
                DrainCodec(audioDec, false, frame, gen);
            std::scoped_lock l(lock);
            if (gen == generation)
                endOfStream = true;
            cv.notify_all();
            continue;
        }
        AVCodecContext *dec = packet->stream_index == videoIndex   ? videoDec
                              : packet->stream_index == audioIndex ? audioDec
                                                                   : nullptr;
        // A packet the decoder refuses is dropped; every frame it yields is handled before the
        // next read.
        if (dec && avcodec_send_packet(dec, packet) >= 0) {
            while (avcodec_receive_frame(dec, frame) >= 0) {
                if (dec == videoDec)
                    DecodePicture(frame, gen);
                else
                    DecodeSound(frame, gen);
                av_frame_unref(frame);
            }
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
}

void MediaGraph::Impl::DrainCodec(AVCodecContext *dec, bool video, AVFrame *frame, uint64_t gen)
{
    // A null packet puts the decoder into draining so its last frames come out; the flush
    // afterwards lets it take packets again.
    avcodec_send_packet(dec, nullptr);
    while (avcodec_receive_frame(dec, frame) >= 0) {
        if (video)
            DecodePicture(frame, gen);
        else
            DecodeSound(frame, gen);
        av_frame_unref(frame);
    }
    // Ready for the next pass after a seek.
    avcodec_flush_buffers(dec);
}

void MediaGraph::Impl::DecodePicture(AVFrame *frame, uint64_t gen)
{
    AVStream *st = fmt->streams[videoIndex];
    int64_t time;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        time = av_rescale_q(frame->best_effort_timestamp, st->time_base, kUnits) - origin;
    else
        time = pictureIndex * frameDuration; // the file gives none: the picture's index does
    ++pictureIndex;
    ++decoded;
    // Pictures before the target are dropped with half a frame's tolerance. With target 10,000,000
    // and frameDuration 400,000, a picture at 9,700,000 is dropped (9,900,000 is less) and one at
    // 9,850,000 is kept. Dropped pictures still count as decoded and advance pictureIndex.
    if (time + frameDuration / 2 < decodeTarget)
        return;
    auto picture = std::make_shared<MediaVideoFrame>();
    picture->width = frame->width;
    picture->height = frame->height;
    picture->time = std::max<int64_t>(time, 0);
    // One element per pixel, filled as BGRA rows of width × 4 bytes.
    picture->pixels.resize(size_t(frame->width) * size_t(frame->height));
    // sws_getCachedContext reuses the context while size and pixel format stay the same and builds
    // a new one otherwise.
    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                               frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
    if (!sws)
        return;
    const int full = frame->color_range == AVCOL_RANGE_JPEG;
    // The source is read as BT.601 with the frame's own range and converted to full range.
    // Brightness 0 and contrast and saturation of 1 << 16 leave the picture unadjusted.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU601), full,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    uint8_t *dst[4] = {reinterpret_cast<uint8_t *>(picture->pixels.data()), nullptr, nullptr, nullptr};
    int dstStride[4] = {frame->width * 4, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    // A picture from an old generation is not queued and is simply released.
    DeliverPicture(std::move(picture), gen);
}

bool MediaGraph::Impl::DeliverPicture(std::shared_ptr<MediaVideoFrame> picture, uint64_t gen)
{
    std::unique_lock l(lock);
    // The decoding thread blocks here while the queue is full, and also wakes for quit or a seek
    // so it cannot hang.
    cv.wait(l, [&] { return quit || gen != generation || queue.size() < kQueuedPictures; });
    if (quit || gen != generation)
        return false;
    queue.push_back(std::move(picture));
    cv.notify_all();
    return true;
}

void MediaGraph::Impl::DecodeSound(AVFrame *frame, uint64_t gen)
{
    AVStream *st = fmt->streams[audioIndex];
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        const int64_t time = av_rescale_q(frame->best_effort_timestamp, st->time_base, kUnits) - origin;
        // Sound lying wholly before the target is skipped; 1024 samples at 48000 Hz span 213,333
        // units. Frames without a timestamp are always kept.
        const int64_t length = av_rescale(frame->nb_samples, 10000000, std::max(frame->sample_rate, 1));
        if (time + length <= decodeTarget)
            return;
    }
    MediaAudioSink *sink;
    bool toDevice;
    int outRate, outChannels;
    std::shared_ptr<AudioMixer::Stream> out;
    {
        std::scoped_lock l(lock);
        if (gen != generation || quit)
            return;
        sink = audioSink;
        // A connected sink gets sound at any rate; the device gets it only at rate 1.
        toDevice = audioToDevice && rate == 1.0;
        out = stream;
        outRate = sink ? int(sinkFormat.samplesPerSec) : AudioMixer::kRate;
        outChannels = sink ? int(sinkFormat.channels) : AudioMixer::kChannels;
    }
    // With no sink and no device stream playing, the sound has nowhere to go and is dropped.
    if (!sink && !(toDevice && out))
        return;
    // The resampler is rebuilt when the output rate or channel count changes, as when a sink is
    // connected. Its input side comes from the frame that builds it.
    if (!swr || swrRate != outRate || swrChannels != outChannels) {
        swr_free(&swr);
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, outChannels);
        if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &frame->ch_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            swr_free(&swr);
            return;
        }
        swrRate = outRate;
        swrChannels = outChannels;
    }
    // An upper bound on output samples, including what the resampler still holds.
    const int capacity = int(swr_get_out_samples(swr, frame->nb_samples));
    if (capacity <= 0)
        return;
    std::vector<int16_t> pcm(size_t(capacity) * size_t(outChannels));
    uint8_t *outData[1] = {reinterpret_cast<uint8_t *>(pcm.data())};
    const int n = swr_convert(swr, outData, capacity, const_cast<const uint8_t **>(frame->extended_data),
                              frame->nb_samples);
    if (n <= 0)
        return;
    if (sink) {
        MediaSample sample;
        // Byte count is samples × channels × 2 for 16-bit samples.
        sample.Assign(reinterpret_cast<const uint8_t *>(pcm.data()), size_t(n) * size_t(outChannels) * 2);
        std::scoped_lock sl(sinkLock);
        // audioSink may have changed since the snapshot, through DisconnectAudio or a new
        // connection; the sound goes only to the sink still connected.
        if (audioSink == sink)
            sink->DoRenderSample(sample);
        return;
    }
    int done = 0;
    while (done < n) {
        // The mixer may take fewer frames than offered. The rest is retried every 10 ms, which
        // paces decoding to playback, and is abandoned on quit or a seek.
        done += out->Write(pcm.data() + size_t(done) * 2, n - done);
        if (done >= n)
            break;
        std::unique_lock l(lock);
        cv.wait_for(l, std::chrono::milliseconds(10));
        if (quit || gen != generation)
            return;
    }
}

// ---- presenting thread -----------------------------------------------------------------------

void MediaGraph::Impl::PresentThread()
{
    // The thread holds the lock throughout except while the picture sink is called.
    std::unique_lock l(lock);
    while (!quit) {
        const bool running = state == MEDIA_STATE_RUNNING;
        const int64_t pos = Position();
        std::shared_ptr<MediaVideoFrame> picture;
        bool stepping = false;
        // A picture is taken when a step is pending or showNext is set, even while paused.
        // Otherwise it is taken only while running once the front picture is due.
        if (!queue.empty() && state != MEDIA_STATE_STOPPED) {
            if (stepRemaining > 0) {
                stepping = true;
            } else if (showNext) {
            } else if (running && queue.front()->time <= pos) {
                // Late pictures give way to the latest one that is due.
                while (queue.size() > 1 && queue[1]->time <= pos) {
                    queue.pop_front();
                    ++dropped;
                }
            } else {
                goto wait;
            }
            picture = std::move(queue.front());
            queue.pop_front();
            showNext = false;
            cv.notify_all(); // room for the decoder
            const uint64_t gen = generation;
            l.unlock();
            if (options.videoSink)
                options.videoSink->PresentImage(options.user, *picture);
            l.lock();
            // A seek during the sink call makes this picture count neither as presented nor as a
            // step.
            if (gen != generation)
                continue;
            ++presented;
            if (stepping && stepRemaining > 0 && --stepRemaining == 0) {
                // The clock is parked at the last stepped picture, so the paused position matches
                // what is on screen.
                clockBase = picture->time;
                PostEvent(EC_STEP_COMPLETE);
            }
            continue;
        }
        if (stepRemaining > 0 && queue.empty() && endOfStream) {
            // Nothing left to step to.
            stepRemaining = 0;
            PostEvent(EC_COMPLETE);
            continue;
        }
    wait:
        // The end comes after the last picture before the stop position has been shown.
        const bool drained = videoIndex < 0 || (endOfStream && queue.empty()) ||
                             (!queue.empty() && queue.front()->time >= stopPos);
        // With a stop position, the end waits for the clock to reach it and for the video to
        // drain. Without one, it waits for the end of stream and an empty queue. It is posted only
        // while running, and once per seek.
        if (running && !completeSent &&
            ((stopPos > 0 && pos >= stopPos && drained) ||
             (stopPos <= 0 && endOfStream && queue.empty()))) {
            completeSent = true;
            PostEvent(EC_COMPLETE);
            continue;
        }
        // The clock moves by itself only while running: look again soon then.
        if (running)
            cv.wait_for(l, std::chrono::milliseconds(4));
        else
            cv.wait(l);
    }
}

} // namespace zenolo

namespace zenolo {

// Graphs already open keep the clock they copied at Open.
void MediaGraph::SetDefaultTimeSource(TimeSource source)
{
    std::scoped_lock l(g_defaultClockLock);
    g_defaultClock = std::move(source);
}

} // namespace zenolo
