#include "platform/media/MediaPlayer.h"

#include "platform/media/MediaGraph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zenolo {

struct MediaPlayer::Impl : MediaVideoSink
{
    // Held across a state change and its callback, so callbacks arrive in the order of the
    // changes (a window that posts them to itself sees "playing" before "media ended").
    std::mutex notify;
    mutable std::mutex lock;
    std::unique_ptr<MediaGraph> graph;
    std::thread watcher; // set and taken under lock
    std::atomic<bool> quit{false};
    // The open asked for last (OpenInBackground); a graph opened for an older one is dropped.
    // Under lock, as is the Play asked for while it opens.
    std::uint64_t openNumber = 0;
    bool opening = false;
    bool playWhenOpen = false;
    // The threads of OpenInBackground; the owner's thread alone touches the list.
    struct Opener
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Opener> openers;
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
    HRESULT PresentImage(void *user, const MediaVideoFrame &picture) override
    {
        auto copy = std::make_shared<const MediaVideoFrame>(picture);
        FrameCallback callback;
        {
            std::scoped_lock l(lock);
            // A picture of a graph closed meanwhile (or opened for an open no longer asked for).
            if (std::uintptr_t(user) != std::uintptr_t(openNumber))
                return S_OK;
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
        std::thread running;
        {
            std::scoped_lock l(lock);
            ++openNumber;
            opening = false;
            playWhenOpen = false;
            running = std::move(watcher);
        }
        if (running.joinable())
            running.join();
        std::unique_ptr<MediaGraph> old;
        {
            std::scoped_lock l(lock);
            old = std::move(graph);
        }
        if (old)
            old->Abort();
        quit = false;
    }

    // An opened graph becomes the player's: its first picture shown, its sound at the volume.
    // With notify held; false (the graph left with the caller) when the open it was made for is
    // no longer the one asked for.
    bool Install(std::unique_ptr<MediaGraph> &opened, std::uint64_t number, bool checkNumber)
    {
        MediaGraph *g = opened.get();
        g->Pause(); // shows the first picture
        std::scoped_lock l(lock);
        if (checkNumber && (number != openNumber || !opening))
            return false;
        opening = false;
        g->SetVolume(VolumeToHundredthsDb(volume));
        graph = std::move(opened);
        watcher = std::thread([this, g] { Watch(g); });
        return true;
    }

    static long VolumeToHundredthsDb(int volume)
    {
        if (volume <= 0)
            return kVolumeSilent;
        if (volume >= 100)
            return 0;
        return std::max(kVolumeSilent, long(std::lround(2000.0 * std::log10(volume / 100.0))));
    }

    // While a file opens: a Play asked for is taken back (the state undefined again). False
    // when nothing opens.
    bool TakeBackPlay()
    {
        std::scoped_lock order(notify);
        {
            std::scoped_lock l(lock);
            if (!opening)
                return false;
            playWhenOpen = false;
        }
        SetStateHeld(kUndefined);
        return true;
    }

    // Joins the threads of OpenInBackground that have ended (all of them when wait is set).
    void ReapOpeners(bool wait)
    {
        for (auto it = openers.begin(); it != openers.end();) {
            if (wait || it->done->load()) {
                it->thread.join();
                it = openers.erase(it);
            } else {
                ++it;
            }
        }
    }
};

MediaPlayer::MediaPlayer() : d(std::make_shared<Impl>()) {}

MediaPlayer::~MediaPlayer()
{
    Close();
    d->ReapOpeners(true);
}

HRESULT MediaPlayer::Open(std::wstring_view path, bool audioOnly)
{
    Close();
    auto graph = std::make_unique<MediaGraph>();
    MediaGraph::Options options;
    options.video = !audioOnly;
    options.videoSink = d.get();
    {
        std::scoped_lock l(d->lock);
        options.user = reinterpret_cast<void *>(std::uintptr_t(d->openNumber));
    }
    const HRESULT hr = graph->Open(path, options);
    if (FAILED(hr)) {
        d->SetState(kUndefined);
        return hr;
    }
    std::scoped_lock order(d->notify);
    d->Install(graph, 0, false);
    d->SetStateHeld(kReady);
    return hr;
}

void MediaPlayer::OpenInBackground(std::wstring_view path, bool audioOnly)
{
    Close();
    d->ReapOpeners(false);
    std::uint64_t number;
    {
        std::scoped_lock l(d->lock);
        number = d->openNumber;
        d->opening = true;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([impl = d, file = std::wstring(path), audioOnly, number, done] {
        auto graph = std::make_unique<MediaGraph>();
        MediaGraph::Options options;
        options.video = !audioOnly;
        options.videoSink = impl.get();
        options.user = reinterpret_cast<void *>(std::uintptr_t(number));
        const HRESULT hr = graph->Open(file, options);
        {
            std::scoped_lock order(impl->notify);
            bool play = false;
            bool current = false;
            {
                std::scoped_lock l(impl->lock);
                current = number == impl->openNumber && impl->opening;
                play = impl->playWhenOpen;
                if (current && FAILED(hr))
                    impl->opening = false;
            }
            if (current && FAILED(hr)) {
                impl->SetStateHeld(kUndefined);
            } else if (current && impl->Install(graph, number, true)) {
                MediaGraph *g = impl->Graph();
                if (play && g && SUCCEEDED(g->Run()))
                    impl->SetStateHeld(kPlaying);
                else
                    impl->SetStateHeld(kReady);
            }
        }
        // An open no longer asked for is dropped here, off the owner's thread.
        graph.reset();
        done->store(true);
    });
    d->openers.push_back({std::move(thread), std::move(done)});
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
    {
        // While the file opens: it plays once it is open.
        std::scoped_lock order(d->notify);
        bool waiting;
        {
            std::scoped_lock l(d->lock);
            waiting = !d->graph && d->opening;
            if (waiting)
                d->playWhenOpen = true;
        }
        if (waiting) {
            d->SetStateHeld(kTransitioning);
            return S_OK;
        }
    }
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
    if (!g && d->TakeBackPlay())
        return S_OK;
    if (!g)
        g = d->Graph(); // opened meanwhile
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
    if (!g && d->TakeBackPlay())
        return S_OK;
    if (!g)
        g = d->Graph(); // opened meanwhile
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
        d->graph->SetVolume(Impl::VolumeToHundredthsDb(volume));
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
