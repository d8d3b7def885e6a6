#include "platform/media/MediaPlayer.h"

#include "platform/media/MediaGraph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace zenolo {

struct MediaPlayer::Impl : MediaVideoSink
{
    // Held across a state change and its callback, so callbacks arrive in the order of the
    // changes (a window that posts them to itself sees "playing" before "media ended").
    std::mutex notify;
    mutable std::mutex lock;
    std::unique_ptr<MediaGraph> graph;
    std::thread watcher;
    std::atomic<bool> quit{false};
    int state = kUndefined;
    int volume = 100;
    std::shared_ptr<const MediaVideoFrame> frame;
    StateCallback onState;
    FrameCallback onFrame;

    HRESULT InitializeDevice(void *, VideoAllocation &, int *count) override
    {
        if (count && *count < 1)
            *count = 1;
        return S_OK;
    }
    HRESULT TerminateDevice(void *) override { return S_OK; }
    HRESULT PresentImage(void *, const MediaVideoFrame &picture) override
    {
        auto copy = std::make_shared<const MediaVideoFrame>(picture);
        FrameCallback callback;
        {
            std::scoped_lock l(lock);
            frame = copy;
            callback = onFrame;
        }
        if (callback)
            callback(copy);
        return S_OK;
    }

    // The current graph (null without one), read under the lock.
    MediaGraph *Graph()
    {
        std::scoped_lock l(lock);
        return graph.get();
    }

    void SetState(int value)
    {
        std::scoped_lock order(notify);
        SetStateHeld(value);
    }

    // With notify held.
    void SetStateHeld(int value)
    {
        StateCallback callback;
        {
            std::scoped_lock l(lock);
            if (state == value)
                return;
            state = value;
            callback = onState;
        }
        if (callback)
            callback(value);
    }

    void Watch(MediaGraph *g)
    {
        while (!quit) {
            long code = 0;
            if (!g->GetEvent(&code, 100) || code != EC_COMPLETE)
                continue;
            // An end that arrives after the program stopped or paused the clip is stale.
            std::scoped_lock order(notify);
            bool playing;
            {
                std::scoped_lock l(lock);
                playing = state == kPlaying;
            }
            if (playing) {
                g->Pause();
                SetStateHeld(kMediaEnded);
            }
        }
    }

    void CloseGraph()
    {
        quit = true;
        if (watcher.joinable())
            watcher.join();
        std::unique_ptr<MediaGraph> old;
        {
            std::scoped_lock l(lock);
            old = std::move(graph);
        }
        if (old)
            old->Abort();
        quit = false;
    }
};

MediaPlayer::MediaPlayer() : d(std::make_shared<Impl>()) {}

MediaPlayer::~MediaPlayer()
{
    Close();
}

namespace {
long VolumeToHundredthsDb(int volume)
{
    if (volume <= 0)
        return kVolumeSilent;
    if (volume >= 100)
        return 0;
    return std::max(kVolumeSilent, long(std::lround(2000.0 * std::log10(volume / 100.0))));
}
} // namespace

HRESULT MediaPlayer::Open(std::wstring_view path, bool audioOnly)
{
    Close();
    auto graph = std::make_unique<MediaGraph>();
    MediaGraph::Options options;
    options.video = !audioOnly;
    options.videoSink = d.get();
    const HRESULT hr = graph->Open(path, options);
    if (FAILED(hr)) {
        d->SetState(kUndefined);
        return hr;
    }
    int volume;
    {
        std::scoped_lock l(d->lock);
        volume = d->volume;
    }
    graph->SetVolume(VolumeToHundredthsDb(volume));
    graph->Pause(); // shows the first picture
    MediaGraph *g = graph.get();
    {
        std::scoped_lock l(d->lock);
        d->graph = std::move(graph);
    }
    d->watcher = std::thread([impl = d.get(), g] { impl->Watch(g); });
    d->SetState(kReady);
    return hr;
}

void MediaPlayer::Close()
{
    d->CloseGraph();
    {
        std::scoped_lock l(d->lock);
        d->frame.reset();
    }
    d->SetState(kUndefined);
}

HRESULT MediaPlayer::Play()
{
    MediaGraph *g;
    int state;
    {
        std::scoped_lock l(d->lock);
        g = d->graph.get();
        state = d->state;
    }
    if (!g)
        return E_FAIL;
    // The end of a short clip can arrive as soon as the graph runs: "playing" is announced
    // before the watcher may announce the end.
    std::scoped_lock order(d->notify);
    if (state == kMediaEnded) {
        const int64_t zero = 0;
        g->SetPositions(&zero, nullptr);
    }
    const HRESULT hr = g->Run();
    if (SUCCEEDED(hr))
        d->SetStateHeld(kPlaying);
    return hr;
}

HRESULT MediaPlayer::Pause()
{
    MediaGraph *g = d->Graph();
    if (!g)
        return E_FAIL;
    std::scoped_lock order(d->notify);
    const HRESULT hr = g->Pause();
    if (SUCCEEDED(hr))
        d->SetStateHeld(kPaused);
    return hr;
}

HRESULT MediaPlayer::Stop()
{
    MediaGraph *g = d->Graph();
    if (!g)
        return E_FAIL;
    std::scoped_lock order(d->notify);
    // Held at the start rather than stopped: the graph shows the first picture again (as after
    // Open), not the picture it stopped on, which may be the dark end of a fade.
    g->Pause();
    const int64_t zero = 0;
    g->SetPositions(&zero, nullptr);
    d->SetStateHeld(kStopped);
    return S_OK;
}

int MediaPlayer::GetPlayState() const
{
    std::scoped_lock l(d->lock);
    return d->state;
}

void MediaPlayer::SetVolume(int volume)
{
    volume = std::clamp(volume, 0, 100);
    std::scoped_lock l(d->lock);
    d->volume = volume;
    if (d->graph)
        d->graph->SetVolume(VolumeToHundredthsDb(volume));
}

int MediaPlayer::GetVolume() const
{
    std::scoped_lock l(d->lock);
    return d->volume;
}

int64_t MediaPlayer::GetPosition() const
{
    std::scoped_lock l(d->lock);
    return d->graph ? d->graph->GetCurrentPosition() : 0;
}

int64_t MediaPlayer::GetDuration() const
{
    std::scoped_lock l(d->lock);
    return d->graph ? d->graph->GetDuration() : 0;
}

std::shared_ptr<const MediaVideoFrame> MediaPlayer::CurrentFrame() const
{
    std::scoped_lock l(d->lock);
    return d->frame;
}

void MediaPlayer::SetStateCallback(StateCallback callback)
{
    std::scoped_lock l(d->lock);
    d->onState = std::move(callback);
}

void MediaPlayer::SetFrameCallback(FrameCallback callback)
{
    std::scoped_lock l(d->lock);
    d->onFrame = std::move(callback);
}

} // namespace zenolo
