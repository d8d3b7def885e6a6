#pragma once
// CRenderEngine: owns one graphics device, the depth-sorted list of top-level render nodes, the
// chapter list, the frame clock and two worker threads (the playback clock and the node loader).
// It turns a time position into a rendered frame: every top-level node renders itself and its
// subtree into the back buffer (or into a given target), the engine presents the result (read
// back into a frame that the preview window paints) and reports progress to its notify window.
//
// Threads and locks:
// - The engine lock guards play-state changes, the frame counter and frame rendering (UI thread
//   and clock thread); the device's context is current only while it is held. No thread waits
//   on another thread while it holds the engine lock.
// - The loader initialises nodes without the engine lock (a node's Initialize may take it). It
//   never initialises a node while the clock renders it, and the clock skips the node the loader
//   is initialising. RemoveSubgraph waits until the loader has left the node, so once it returns
//   neither worker touches the node again and its owner may delete it. Call it (and
//   WaitForLoader, PlayAtRate, Stop, Uninitialize) without holding the engine lock.
// - Messages to the notify window are notify sends, which never wait for the UI thread.
//
// Frames: every presented frame is an immutable shared picture (GfxFrame). The rendering thread
// only leaves it in the engine's hand-off slot; the engine's delivery thread hands it to the
// frame callback (SetFrameCallback) with no engine lock and no context held, so a consumer may
// take its time, wait for the UI thread or call back into the engine without ever holding up
// the clock. At most GetMaxFramesInFlight() frames (2 by default) are in flight at a time: a
// frame is in flight from the callback until the consumer drops its last reference to it. While
// the consumer holds that many, the newest frame waits in the slot; a newer frame that finds the
// slot still full replaces it, and the replaced one is dropped and counted (GetDroppedFrames).
// A typical consumer posts the frame to its window; the window paints it and lets it go.
// GetPresentedFrame() is the latest frame, outside that count (for still captures and tests).

#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxTypes.h"
#include "platform/ui/Message.h"
#include "render/RenderTypes.h"

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zenolo {

class CCustomWizard;
class CSubgraph;
class Event;
class Thread;

class CRenderEngine
{
public:
    CRenderEngine();
    virtual ~CRenderEngine();
    CRenderEngine(const CRenderEngine &) = delete;
    CRenderEngine &operator=(const CRenderEngine &) = delete;

    // Once per start of the render classes: checks that a graphics context can be had. A
    // failure is reported as fatal; the result is false then.
    static bool ClassInitialize();

    // Creates the device for a render window whose client area is clientWidth x clientHeight
    // (the back buffer's size; the viewport fields are one more in each direction, as the nodes'
    // arithmetic expects). Window 0 renders off screen only. Reports only when report is set.
    virtual HRESULT Initialize(WindowHandle renderWindow, int clientWidth, int clientHeight,
                               int rate, int engineMode, bool report);
    // Stops the clock, waits for the loader, takes the nodes off the device and frees it.
    virtual HRESULT Uninitialize();
    virtual int TogglePause();
    virtual int Play() { return PlayAtRate(1.0f); }
    int PlayAtRate(float factor);
    virtual int SeekToStart();
    virtual int SeekToChapter(int chapter);
    virtual int SeekToEnd();
    virtual int Seek(int ms);
    virtual int StepFrame();
    virtual int Stop();
    int Rewind();
    virtual bool WriteAudio(const void *samples, int64_t position, int count);
    virtual void SetAudioFormat(const void *format);
    virtual HRESULT RenderSubgraphs(const std::shared_ptr<GfxSurface> &target,
                                    const std::shared_ptr<GfxSurface> &depth, int width,
                                    int height);
    virtual HRESULT RenderFrame();

    // The render list holds the nodes, it does not own them. After RemoveSubgraph has returned
    // the engine never touches the node again (see the thread notes above).
    HRESULT AddSubgraph(CSubgraph *node);
    HRESULT RemoveSubgraph(CSubgraph *node);
    HRESULT AddChapter(CSubgraph *node);
    int GetChapterPosition(int *count, int *before);

    int GetStart(int unit) const;
    int GetEnd(int unit) const;
    void SetTimeline(int start, int end);
    int GetCurrentTime() const;
    int GetCurrentFrame() const { return m_currentFrame; }
    void SetCurrentFrame(int frame);
    int GetRate() const { return m_rate; }
    float GetPlayRate() const { return m_playRate; }
    void SetPlayRate(float factor) { m_playRate = factor; }

    bool IsState(int mask) const;
    void SetState(int value);
    int GetState() const { return m_state; }

    HRESULT StartLoader();
    // Returns when no loader runs: every caller waits for the loader's end (the loader itself
    // returns at once).
    virtual void WaitForLoader();
    HRESULT PrepareToRender();
    void StopClock();
    void SetDefaultRenderStates();

    GfxDevice *GetDevice() const { return m_device.get(); }
    // The allocator and presenter that the engine's video nodes hand their graphs (made with
    // the device, kept until the engine goes, so no graph outlives it).
    CCustomWizard *GetPresenter() const { return m_presenter.get(); }
    int GetEngineMode() const { return m_engineMode; }
    int GetPreviewMode() const { return m_previewMode; }
    void SetPreviewMode(int mode) { m_previewMode = mode; }
    int GetViewportWidth() const { return m_viewportWidth; }
    int GetViewportHeight() const { return m_viewportHeight; }
    WindowHandle GetNotifyWindow() const { return m_notifyWindow; }
    void SetNotifyWindow(WindowHandle window) { m_notifyWindow = window; }
    WindowHandle GetRenderWindow() const { return m_renderWindow; }
    uint32_t GetClearColor() const { return m_clearColor; }
    void SetClearColor(uint32_t argb) { m_clearColor = argb; }
    std::vector<CSubgraph *> GetRenderList() const;
    bool IsClockRunning() const;
    bool IsLoaderRunning() const;
    // The stop flag: set when the end frame was rendered or a Present failed.
    bool IsStopping() const { return m_stop.load(); }

    // One tick of the playback clock without its sleep, under the engine lock: advances the
    // frame by the play rate (carrying the fraction) and renders. The clock thread runs it once
    // per period; tests call it directly instead of waiting on time.
    void ClockTick(double &carry);
    // The time the clock reads (steady_clock::now by default); tests set one whose hours pass as
    // their frames say, before Play.
    using ClockSource = std::function<std::chrono::steady_clock::time_point()>;
    void SetClockSource(ClockSource source);
    // The clock's own record of the current (or last) play's time in the real-time class: when
    // it first overran its period (a frame that left no rest before the next one fell due) in
    // the run that made it leave, and when it left. A play leaves after overrunning for a second,
    // whatever its frames take.
    struct RealTimeRecord
    {
        bool left = false;
        std::chrono::steady_clock::time_point overrunSince{};
        std::chrono::steady_clock::time_point leftAt{};
    };
    RealTimeRecord GetRealTimeRecord() const;
    int ClockPeriod() const
    {
        const int rate = m_rate;
        return rate > 0 ? 100000 / rate : 0;
    }

    // ---- frames (see the notes at the top) ----------------------------------------------------
    using FrameCallback = std::function<void(std::shared_ptr<const GfxFrame>)>;
    // Runs on the engine's delivery thread, one frame at a time, with no engine lock or context
    // held. The engine's destructor waits for a callback that is running: a consumer must not
    // keep it waiting on the thread that destroys the engine. Replacing the callback (nullptr
    // stops the hand-over) likewise waits for a call in progress, so the consumer may free what
    // the old callback uses once this returns; the same rule about waiting applies.
    void SetFrameCallback(FrameCallback callback);
    void SetMaxFramesInFlight(int count); // at least 1
    int GetMaxFramesInFlight() const;
    int GetFramesInFlight() const;
    uint64_t GetDeliveredFrames() const;
    uint64_t GetDroppedFrames() const;
    std::shared_ptr<const GfxFrame> GetPresentedFrame() const;

    // Where the engine's window messages go. The default is SendNotifyMessage; tests record.
    using MessageSink = std::function<void(WindowHandle, UINT, WPARAM, LPARAM)>;
    void SetMessageSink(MessageSink sink);

    // Recursive: nodes called under it may call back into the engine.
    std::recursive_mutex &Lock() { return m_lock; }

protected:
    void Notify(UINT msg, WPARAM wParam, LPARAM lParam);
    void ClockThread();
    void LoaderThread();
    int64_t FrameToTime(int64_t frame) const;
    int TimeToFrame(int64_t ms) const;
    void RenderNodes(int time);
    // Initialises every top-level node that is not ready, one at a time, each only while it is
    // still in the render list and no render pass runs.
    void InitializeNodes();
    // Gives a presented frame to the delivery thread, starting it the first time.
    void QueueFrame(std::shared_ptr<const GfxFrame> frame);
    void DeliveryThread();

    struct Chapter
    {
        CSubgraph *node = nullptr;
        int start = 0;
    };
    struct FrameExchange; // shared with the frames in flight, which may outlive the engine

    std::vector<Chapter> m_chapters;
    mutable std::mutex m_chapterLock;
    mutable std::recursive_mutex m_lock;
    std::atomic<float> m_playRate{1.0f};
    std::unique_ptr<GfxDevice> m_device;
    std::unique_ptr<CCustomWizard> m_presenter;
    std::atomic<WindowHandle> m_notifyWindow{0};
    WindowHandle m_renderWindow = 0;
    std::atomic<int> m_start{0};
    std::atomic<int> m_end{0};
    int m_progressCounter = 0;  // under the engine lock
    int m_lastProgressTime = 0; // under the engine lock
    int m_progressDivider = 100;
    std::atomic<int> m_rate{RATE_NTSC};
    std::atomic<int> m_currentFrame{0};
    std::atomic<int> m_previewMode{0};
    std::atomic<int> m_state{RENDER_STATE_NOT_READY};
    std::atomic<int> m_engineMode{0};
    std::atomic<uint32_t> m_clearColor{0xff000000};
    std::atomic<int> m_viewportWidth{400};
    std::atomic<int> m_viewportHeight{300};

    // The render list and the two workers' marks on it, under m_listLock.
    std::vector<CSubgraph *> m_renderList;
    mutable std::mutex m_listLock;
    std::condition_variable m_listChanged;
    CSubgraph *m_loading = nullptr; // the node being initialised
    std::thread::id m_loadingThread;
    bool m_rendering = false; // a render pass is walking the list
    std::mutex m_initLock;    // one initialiser at a time

    // The loader's life, under m_loaderLock.
    mutable std::mutex m_loaderLock;
    std::condition_variable m_loaderEnded;
    bool m_loaderRunning = false;
    std::thread::id m_loaderThread;
    std::atomic<bool> m_loaderWait{false};
    std::unique_ptr<Thread> m_loader;

    std::atomic<bool> m_stop{false};
    std::unique_ptr<Thread> m_clock;
    bool m_clockActive = false;         // under the engine lock: the clock thread is in its loop
    std::unique_ptr<Event> m_clockWake; // ends the clock's sleep early when it must stop
    mutable std::mutex m_clockRecordLock; // guards the two below
    ClockSource m_clockSource;
    RealTimeRecord m_realTimeRecord;
    std::mutex m_sinkLock;
    MessageSink m_sink;

    // Frames: the exchange with the consumer and the thread that hands them over.
    std::shared_ptr<FrameExchange> m_frames;
    std::thread m_delivery;
};

} // namespace zenolo
