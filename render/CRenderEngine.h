#pragma once
// CRenderEngine: owns one graphics device, the depth-sorted list of top-level render nodes, the
// chapter list, the frame clock and two worker threads (the playback clock and the node loader).
// It turns a time position into a rendered frame: every top-level node renders itself and its
// subtree into the back buffer (or into a given target), the engine presents the result (read
// back into a frame that the preview window paints) and reports progress to its notify window.
//
// Threads and locks: the engine lock guards play-state changes and frame rendering (UI thread
// and clock thread); the device's context is current only while it is held. Messages to the
// notify window are notify sends, which never wait for the UI thread.

#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxTypes.h"
#include "platform/ui/Message.h"
#include "render/RenderTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zenolo {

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

    HRESULT AddSubgraph(CSubgraph *node);
    HRESULT RemoveSubgraph(CSubgraph *node);
    HRESULT AddChapter(CSubgraph *node);
    int GetChapterPosition(int *count, int *before);

    int GetStart(int unit) const;
    int GetEnd(int unit) const;
    void SetTimeline(int start, int end)
    {
        m_start = start;
        m_end = end;
    }
    int GetCurrentTime() const;
    int GetCurrentFrame() const { return m_currentFrame; }
    void SetCurrentFrame(int frame) { m_currentFrame = frame; }
    int GetRate() const { return m_rate; }
    float GetPlayRate() const { return m_playRate; }
    void SetPlayRate(float factor) { m_playRate = factor; }

    bool IsState(int mask) const;
    void SetState(int value);
    int GetState() const { return m_state; }

    HRESULT StartLoader();
    virtual void WaitForLoader();
    HRESULT PrepareToRender();
    void StopClock();
    void SetDefaultRenderStates();

    GfxDevice *GetDevice() const { return m_device.get(); }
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

    // One tick of the playback clock without its sleep: advances the frame by the play rate
    // (carrying the fraction) and renders. The clock thread runs it once per period; tests call
    // it directly instead of waiting on time.
    void ClockTick(double &carry);
    int ClockPeriod() const { return m_rate > 0 ? 100000 / m_rate : 0; }

    // Every presented frame (BGRA, read back from the device) goes to the callback, on the
    // thread that rendered it; the window that shows the preview paints the latest one.
    using FrameCallback = std::function<void(std::shared_ptr<const GfxFrame>)>;
    void SetFrameCallback(FrameCallback callback);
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

    struct Chapter
    {
        CSubgraph *node = nullptr;
        int start = 0;
    };
    std::vector<Chapter> m_chapters;
    mutable std::mutex m_chapterLock;
    std::recursive_mutex m_lock;
    std::atomic<float> m_playRate{1.0f};
    std::unique_ptr<GfxDevice> m_device;
    WindowHandle m_notifyWindow = 0;
    WindowHandle m_renderWindow = 0;
    int m_start = 0;
    int m_end = 0;
    int m_progressCounter = 0;
    int m_lastProgressTime = 0;
    int m_progressDivider = 100;
    int m_rate = RATE_NTSC;
    std::atomic<int> m_currentFrame{0};
    int m_previewMode = 0;
    std::atomic<int> m_state{RENDER_STATE_NOT_READY};
    int m_engineMode = 0;
    uint32_t m_clearColor = 0xff000000;
    int m_viewportWidth = 400;
    int m_viewportHeight = 300;
    std::vector<CSubgraph *> m_renderList;
    mutable std::mutex m_listLock; // the render list itself; iteration works on a snapshot
    std::atomic<bool> m_loaderWait{false};
    std::unique_ptr<Thread> m_loader;
    std::atomic<bool> m_stop{false};
    std::unique_ptr<Thread> m_clock;
    bool m_clockActive = false;         // under the engine lock: the clock thread is in its loop
    std::unique_ptr<Event> m_clockWake; // ends the clock's sleep early when it must stop
    std::mutex m_sinkLock;
    MessageSink m_sink;
    FrameCallback m_frameCallback;
};

} // namespace zenolo
