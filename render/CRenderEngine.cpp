#include "render/CRenderEngine.h"

#include "framework/app/Messages.h"
#include "framework/app/ReportError.h"
#include "platform/base/Clock.h"
#include "platform/base/Event.h"
#include "platform/base/Thread.h"
#include "render/CCustomWizard.h"
#include "render/CSubgraph.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace zenolo {

// ---- frame hand-off --------------------------------------------------------------------------

struct CRenderEngine::FrameExchange
{
    std::mutex lock;
    std::condition_variable changed;
    bool ending = false;                         // the engine goes: the delivery thread ends
    std::shared_ptr<const GfxFrame> waiting;     // presented, not yet handed over
    CRenderEngine::FrameCallback callback;
    int maxInFlight = 2;
    int inFlight = 0;
    uint64_t delivered = 0;
    uint64_t dropped = 0;
    bool calling = false;                        // the delivery thread is inside the callback
    std::thread::id deliveryThread;
};

// ---- engine ----------------------------------------------------------------------------------

CRenderEngine::CRenderEngine()
    : m_loader(std::make_unique<Thread>())
    , m_clock(std::make_unique<Thread>())
    , m_clockWake(std::make_unique<Event>(false, false))
    , m_frames(std::make_shared<FrameExchange>())
{}

CRenderEngine::~CRenderEngine()
{
    CRenderEngine::Uninitialize();
    m_loader->Join();
    m_clock->Join();
    {
        std::scoped_lock lock(m_frames->lock);
        m_frames->ending = true;
        m_frames->waiting.reset();
    }
    m_frames->changed.notify_all();
    if (m_delivery.joinable())
        m_delivery.join();
    {
        std::scoped_lock lock(m_chapterLock);
        m_chapters.clear();
    }
    m_start = 0;
    m_end = 0;
    m_progressCounter = 0;
}

bool CRenderEngine::ClassInitialize()
{
    std::string error;
    if (!GfxDevice::IsAvailable(&error)) {
        ReportError("CRenderEngine::ClassInitialize", 10,
                    L"Unable to initialize DirectX. Please verify that DirectX version 9 has been "
                    L"installed and that your video card's driver is DirectX 9 compatible.");
        return false;
    }
    return true;
}

HRESULT CRenderEngine::Initialize(WindowHandle renderWindow, int clientWidth, int clientHeight,
                                  int rate, int engineMode, bool report)
{
    // The clock's period and every frame number divide by the rate.
    if (rate <= 0)
        return E_INVALIDARG;
    if (m_device)
        Uninitialize();
    std::scoped_lock lock(m_lock);
    m_state |= RENDER_STATE_INITIALIZED;
    m_rate = rate;
    m_engineMode = engineMode;
    m_renderWindow = renderWindow;
    if (clientWidth > 0 && clientHeight > 0) {
        m_viewportWidth = clientWidth + 1;
        m_viewportHeight = clientHeight + 1;
    } else {
        clientWidth = m_viewportWidth;
        clientHeight = m_viewportHeight;
    }
    std::string error;
    if (!GfxDevice::IsAvailable(&error)) {
        if (report)
            ReportError("CRenderEngine::Initialize", 3, L"Could not create 3d object.");
        return E_FAIL;
    }
    m_device = GfxDevice::Create(clientWidth, clientHeight, &error);
    if (!m_device) {
        if (report)
            ReportError("CRenderEngine::Initialize", 10,
                        L"DirectX was unable to initialize your graphics card. Verify that you "
                        L"card and driver are DirectX compatible.");
        return E_FAIL;
    }
    if (!m_presenter)
        m_presenter = std::make_unique<CCustomWizard>();
    m_presenter->SetDevice(m_device.get());
    SetDefaultRenderStates();
    SetState(RENDER_STATE_READY);
    return S_OK;
}

HRESULT CRenderEngine::Uninitialize()
{
    StopClock();
    // The loader initialises nodes on this device: it has to end before the device goes.
    WaitForLoader();
    std::scoped_lock lock(m_lock);
    // Nodes still in the list leave the device that goes now, as after a lost device: they
    // would otherwise keep drawing through a freed one, and the next PrepareToRender
    // initialises them again on the new device.
    if (m_device)
        for (CSubgraph *node : GetRenderList())
            if (node->GetDevice() == m_device.get())
                node->Uninitialize(UNINIT_DETACH);
    if (m_presenter)
        m_presenter->SetDevice(nullptr);
    m_device.reset();
    return S_OK;
}

void CRenderEngine::SetDefaultRenderStates()
{
    if (!m_device)
        return;
    GfxDevice &d = *m_device;
    d.SetRenderState(GfxRenderState::Ambient, 0x00ffffff);
    d.SetRenderState(GfxRenderState::Lighting, 0);
    d.SetRenderState(GfxRenderState::CullMode, 1);
    d.SetRenderState(GfxRenderState::ZEnable, 0);
    d.SetRenderState(GfxRenderState::DitherEnable, 1);
    d.SetRenderState(GfxRenderState::StencilEnable, 0);
    d.SetRenderState(GfxRenderState::AlphaBlendEnable, 1);
    d.SetRenderState(GfxRenderState::SrcBlend, uint32_t(GfxBlend::SrcAlpha));
    d.SetRenderState(GfxRenderState::DestBlend, uint32_t(GfxBlend::InvSrcAlpha));
    for (int stage = 0; stage < 2; ++stage) {
        d.SetSamplerState(stage, GfxSamplerStateType::AddressU, uint32_t(GfxAddress::Border));
        d.SetSamplerState(stage, GfxSamplerStateType::AddressV, uint32_t(GfxAddress::Border));
        d.SetSamplerState(stage, GfxSamplerStateType::MagFilter, uint32_t(GfxFilter::Linear));
        d.SetSamplerState(stage, GfxSamplerStateType::MinFilter, uint32_t(GfxFilter::Linear));
    }
}

std::vector<CSubgraph *> CRenderEngine::GetRenderList() const
{
    std::scoped_lock lock(m_listLock);
    return m_renderList;
}

// ---- loading ---------------------------------------------------------------------------------

void CRenderEngine::InitializeNodes()
{
    std::scoped_lock init(m_initLock);
    GfxDevice *device = m_device.get();
    std::vector<CSubgraph *> tried; // a node whose Initialize fails is not tried again
    for (;;) {
        CSubgraph *node = nullptr;
        {
            std::unique_lock lock(m_listLock);
            // Never while the clock renders: the node it would pick may be drawing right now.
            m_listChanged.wait(lock, [&] { return !m_rendering; });
            for (CSubgraph *candidate : m_renderList)
                if (candidate->IsState(RENDER_STATE_NOT_READY) &&
                    std::find(tried.begin(), tried.end(), candidate) == tried.end()) {
                    node = candidate;
                    break;
                }
            m_loading = node;
            m_loadingThread = node ? std::this_thread::get_id() : std::thread::id();
        }
        if (!node)
            return;
        tried.push_back(node);
        node->Initialize(this, device);
        {
            std::scoped_lock lock(m_listLock);
            m_loading = nullptr;
            m_loadingThread = std::thread::id();
        }
        m_listChanged.notify_all();
    }
}

HRESULT CRenderEngine::StartLoader()
{
    std::scoped_lock lock(m_loaderLock);
    if (m_loaderRunning)
        return S_OK;
    // A loader that ended has nothing left to do but leave its thread.
    m_loader->Join();
    m_loaderRunning = true;
    m_loader->Start([this] { LoaderThread(); });
    return S_OK;
}

void CRenderEngine::LoaderThread()
{
    {
        std::scoped_lock lock(m_loaderLock);
        m_loaderThread = std::this_thread::get_id();
    }
    InitializeNodes();
    Notify(WM_RENDER_LOADED, 0, 0);
    {
        std::scoped_lock lock(m_loaderLock);
        m_loaderRunning = false;
        m_loaderWait = false;
        m_loaderThread = std::thread::id();
    }
    m_loaderEnded.notify_all();
}

void CRenderEngine::WaitForLoader()
{
    std::unique_lock lock(m_loaderLock);
    // The loader's own notify or a node it initialises may end up here: it cannot wait for
    // itself.
    if (!m_loaderRunning || m_loaderThread == std::this_thread::get_id())
        return;
    m_loaderWait = true;
    m_loaderEnded.wait(lock, [&] { return !m_loaderRunning; });
}

bool CRenderEngine::IsLoaderRunning() const
{
    // Whether the loader has nodes in hand: false from the moment its waiters are let go, though
    // its thread may take a moment more to leave.
    std::scoped_lock lock(m_loaderLock);
    return m_loaderRunning;
}

HRESULT CRenderEngine::PrepareToRender()
{
    {
        std::scoped_lock lock(m_lock);
        if (!m_device)
            return E_FAIL;
        HRESULT hr = m_device->TestCooperativeLevel();
        if (hr == GFXERR_DEVICENOTRESET) {
            if (FAILED(m_device->Reset()))
                return E_FAIL;
            SetDefaultRenderStates();
        } else if (FAILED(hr)) {
            return E_FAIL;
        }
    }
    bool loaderRuns = false;
    {
        std::scoped_lock lock(m_loaderLock);
        loaderRuns = m_loaderRunning;
    }
    if (loaderRuns) {
        WaitForLoader();
        return S_OK;
    }
    InitializeNodes();
    return S_OK;
}

// ---- play ------------------------------------------------------------------------------------

int CRenderEngine::PlayAtRate(float factor)
{
    m_playRate = factor;
    // Without the engine lock: it may wait for the loader, whose nodes may take the lock.
    if (FAILED(PrepareToRender()))
        return m_state;
    bool startClock = false;
    {
        std::scoped_lock lock(m_lock);
        const int state = m_state;
        if ((state & RENDER_STATE_READY) || (state & 0xff) == 0) {
            m_currentFrame = TimeToFrame(m_start);
            m_progressCounter = 0;
        } else {
            for (CSubgraph *node : GetRenderList())
                node->SetRate(factor);
        }
        // A clock that rendered the end frame has left its loop (or will at its next look,
        // which happens under this lock): a new play starts a new clock instead of finding the
        // old one.
        m_stop = false;
        if (!m_clockActive) {
            m_clockActive = true;
            startClock = true;
        }
        m_state = RENDER_STATE_PLAY_AT_RATE | RENDER_STATE_PLAYING;
    }
    if (startClock) {
        // The old clock has left its loop; its thread ends without taking any lock.
        m_clock->Join();
        m_clock->Start([this] { ClockThread(); });
    }
    return m_state;
}

void CRenderEngine::ClockTick(double &carry)
{
    // The frame moves and is drawn in one hold of the lock, so a seek lands between ticks.
    std::scoped_lock lock(m_lock);
    const int state = m_state;
    if ((state & 0xff) & RENDER_STATE_PLAYING) {
        if (m_end != 0) {
            const double x = double(m_playRate) + carry;
            const int n = int(x);
            m_currentFrame += n;
            carry = x - n;
        }
        RenderFrame();
    } else if ((state & 0xff) & RENDER_STATE_PAUSED) {
        RenderFrame();
    }
}

void CRenderEngine::ClockThread()
{
    // A frame every period, whatever else the machine runs: in the real-time class where the
    // system allows it, with the driver's threads that draw the frames. Book pages are captured
    // as fast as they render instead: the person waits for them, but they have no period and
    // may take every core for as long as they last, which they must not in that class.
    const bool capture =
        (m_engineMode & RENDER_MODE_PREVIEW) && (m_previewMode & PREVIEW_MODE_BOOK);
    RaiseCurrentThreadPriority(!capture);
    std::optional<GfxDevice::DriverThreadsForDeadline> driverForDeadline;
    if (!capture)
        driverForDeadline.emplace();
    double carry = 0.0;
    // Frames fall due at whole periods from the first, the period taken exactly (29.97 frames a
    // second is 33.37 ms, not 33), so the movie keeps time with its song. A clock behind by more
    // than a frame starts counting again from now rather than drawing frames back to back.
    using Steady = std::chrono::steady_clock;
    const int rate = m_rate;
    const auto period = std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double, std::milli>(rate > 0 ? 100000.0 / rate : 0.0));
    ClockSource clockSource;
    {
        std::scoped_lock lock(m_clockRecordLock);
        clockSource = m_clockSource;
        m_realTimeRecord = RealTimeRecord{};
    }
    const auto now = [&clockSource] { return clockSource ? clockSource() : Steady::now(); };
    Steady::time_point due = now();
    // A clock that cannot keep its period for a second gains nothing from the real-time class,
    // and its frames back to back there would leave the machine's other threads only the
    // kernel's share of the cores: one second after it first fell behind (and stayed behind),
    // whatever its frames take, it goes on for the rest of this play as work without a period.
    // The time is what counts, never a number of frames: thirty late frames of 100 ms are three
    // seconds.
    std::optional<Steady::time_point> overrunSince;
    constexpr auto kOverrunLimit = std::chrono::seconds(1);
    for (;;) {
        {
            std::scoped_lock lock(m_lock);
            if (m_stop) {
                // The clock leaves its loop and clears the flag on its way out, so the next
                // frame rendered at the end (a step, a seek) reports the end again.
                m_clockActive = false;
                m_stop = false;
                return;
            }
        }
        const int state = m_state;
        if (!((state & 0xff) & (RENDER_STATE_PLAYING | RENDER_STATE_PAUSED))) {
            m_clockWake->Wait(100);
            due = now();
            overrunSince.reset();
            continue;
        }
        ClockTick(carry);
        // Book pages are captured as fast as they can be rendered, but only while playing: a
        // paused capture waits like any paused engine.
        if ((m_engineMode & RENDER_MODE_PREVIEW) && (m_previewMode & PREVIEW_MODE_BOOK) &&
            ((m_state & 0xff) & RENDER_STATE_PLAYING))
            continue;
        due += period;
        const Steady::time_point drawn = now();
        if (due > drawn) {
            overrunSince.reset();
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(due - drawn);
            m_clockWake->Wait(unsigned(rest.count()));
            continue;
        }
        // Behind since the moment this frame's successor fell due.
        if (!overrunSince)
            overrunSince = due;
        if (drawn - due > period)
            due = drawn;
        if (driverForDeadline && drawn - *overrunSince >= kOverrunLimit) {
            driverForDeadline.reset();
            ThreadPriority raised = RaisedPriority();
            raised.resetOnFork = true;
            SetThreadPriority(CurrentThreadId(), raised);
            std::scoped_lock lock(m_clockRecordLock);
            m_realTimeRecord.left = true;
            m_realTimeRecord.overrunSince = *overrunSince;
            m_realTimeRecord.leftAt = drawn;
        }
    }
}

void CRenderEngine::SetClockSource(ClockSource source)
{
    std::scoped_lock lock(m_clockRecordLock);
    m_clockSource = std::move(source);
}

CRenderEngine::RealTimeRecord CRenderEngine::GetRealTimeRecord() const
{
    std::scoped_lock lock(m_clockRecordLock);
    return m_realTimeRecord;
}

void CRenderEngine::StopClock()
{
    {
        std::scoped_lock lock(m_lock);
        if (!m_clockActive) {
            m_stop = false;
        } else {
            m_stop = true;
        }
    }
    m_clockWake->Set();
    // Always joined, outside the lock: the clock may be waiting for it to render a frame.
    m_clock->Join();
    std::scoped_lock lock(m_lock);
    m_clockActive = false;
    m_stop = false;
}

bool CRenderEngine::IsClockRunning() const
{
    return m_clock->IsRunning();
}

int64_t CRenderEngine::FrameToTime(int64_t frame) const
{
    const int rate = m_rate;
    return rate > 0 ? frame * 100000 / rate : 0;
}

int CRenderEngine::TimeToFrame(int64_t ms) const
{
    return int(ms * m_rate / 100000);
}

int CRenderEngine::GetCurrentTime() const
{
    return int(std::min<int64_t>(FrameToTime(m_currentFrame), m_end));
}

void CRenderEngine::SetCurrentFrame(int frame)
{
    std::scoped_lock lock(m_lock);
    m_currentFrame = frame;
}

void CRenderEngine::SetTimeline(int start, int end)
{
    std::scoped_lock lock(m_lock);
    m_start = start;
    m_end = end;
}

// ---- rendering -------------------------------------------------------------------------------

void CRenderEngine::RenderNodes(int time)
{
    std::vector<CSubgraph *> list;
    CSubgraph *loading = nullptr;
    {
        std::scoped_lock lock(m_listLock);
        list = m_renderList;
        loading = m_loading;
        m_rendering = true;
    }
    const int width = m_viewportWidth, height = m_viewportHeight;
    for (CSubgraph *node : list) {
        // The node the loader is initialising is not ready to draw; it joins the next frame.
        if (node == loading)
            continue;
        node->Render(time, width, height);
        if (node->IsState(0))
            node->Uninitialize(UNINIT_RESOURCES);
    }
    {
        std::scoped_lock lock(m_listLock);
        m_rendering = false;
    }
    m_listChanged.notify_all();
}

HRESULT CRenderEngine::RenderFrame()
{
    const int state = m_state;
    if ((state & RENDER_STATE_NOT_READY) || state == 0)
        return S_OK;
    std::scoped_lock lock(m_lock);
    if (!m_device)
        return S_OK;
    HRESULT hr = S_OK;
    int t = 0;
    {
        GfxDevice::ContextLock context(*m_device);
        t = GetCurrentTime();
        m_device->BeginScene();
        m_device->Clear(m_clearColor);
        RenderNodes(t);
        m_device->EndScene();
        hr = m_device->Present();
    }
    if (FAILED(hr)) {
        m_state = 0;
        std::vector<CSubgraph *> list;
        CSubgraph *loading = nullptr;
        {
            std::scoped_lock listLock(m_listLock);
            list = m_renderList;
            loading = m_loading;
        }
        for (CSubgraph *node : list) {
            if (node == loading)
                continue; // the loader still holds it; it stays on this device, reset or not
            node->Stop();
            node->Uninitialize(UNINIT_DETACH);
            Notify(WM_RENDER_DEVICE_LOST, 0, 0);
        }
        m_stop = true;
        return hr;
    }
    QueueFrame(m_device->LastPresentedFrame());
    if (!m_stop && t == m_end && t != m_start) {
        if ((m_engineMode & RENDER_MODE_PREVIEW) && (m_previewMode & PREVIEW_MODE_BOOK)) {
            if (IsState(RENDER_STATE_PAUSED))
                return hr;
            if (m_progressDivider == 100) {
                // The end page is rendered once more on the next tick before it is reported.
                m_progressDivider = 50;
                return hr;
            }
            m_progressDivider = 100;
        }
        m_progressCounter = 0;
        m_stop = true;
    }
    const int k = m_progressDivider > 0 ? m_rate / m_progressDivider : 0;
    const int before = m_progressCounter++;
    if (k == 0 || before % k == 0) {
        m_progressCounter = 1;
        m_lastProgressTime = GetCurrentTime();
        Notify(WM_RENDER_PROGRESS, 0, m_lastProgressTime);
    }
    return hr;
}

HRESULT CRenderEngine::RenderSubgraphs(const std::shared_ptr<GfxSurface> &target,
                                       const std::shared_ptr<GfxSurface> &depth, int, int)
{
    if (m_state & RENDER_STATE_NOT_READY)
        return S_OK;
    std::scoped_lock lock(m_lock);
    if (!m_device)
        return S_OK;
    GfxDevice::ContextLock context(*m_device);
    const int t = GetCurrentTime();
    HRESULT hr = m_device->TestCooperativeLevel();
    if (FAILED(hr)) {
        ReportError("CRenderEngine::RenderSubgraphs", 10,
                    L"There is a problem with the graphics device.\r\nThis job must be "
                    L"rerendered!\r\nError Code = 0x%x",
                    uint32_t(hr));
        return hr;
    }
    (void)depth; // no depth surfaces: the engine never tests depth
    std::shared_ptr<GfxSurface> saved = m_device->GetRenderTarget();
    m_device->SetRenderTarget(target);
    m_device->BeginScene();
    m_device->Clear(m_clearColor);
    RenderNodes(t);
    hr = m_device->EndScene();
    m_device->SetRenderTarget(saved);
    if (!m_stop && t == m_end && t != m_start) {
        m_stop = true;
        m_progressCounter = 0;
    }
    const int k = m_rate / 100;
    const int before = m_progressCounter++;
    if (k == 0 || before % k == 0) {
        m_progressCounter = 1;
        m_lastProgressTime = t;
        Notify(WM_RENDER_PROGRESS, 0, t);
    }
    return hr;
}

// ---- frames ----------------------------------------------------------------------------------

void CRenderEngine::SetFrameCallback(FrameCallback callback)
{
    bool start = false;
    {
        std::scoped_lock lock(m_frames->lock);
        m_frames->callback = std::move(callback);
        if (!m_frames->callback)
            m_frames->waiting.reset();
        start = m_frames->callback && !m_delivery.joinable();
    }
    // The consumer that replaces or removes its callback may free what the old one uses as
    // soon as this returns: wait until a call in progress has returned (unless this is that
    // call). The delivery thread holds no engine lock while it calls, so this cannot deadlock.
    {
        std::unique_lock lock(m_frames->lock);
        if (m_frames->deliveryThread != std::this_thread::get_id())
            m_frames->changed.wait(lock, [&] { return !m_frames->calling; });
    }
    if (start)
        m_delivery = std::thread([this] { DeliveryThread(); });
    m_frames->changed.notify_all();
}

void CRenderEngine::SetMaxFramesInFlight(int count)
{
    {
        std::scoped_lock lock(m_frames->lock);
        m_frames->maxInFlight = std::max(1, count);
    }
    m_frames->changed.notify_all();
}

int CRenderEngine::GetMaxFramesInFlight() const
{
    std::scoped_lock lock(m_frames->lock);
    return m_frames->maxInFlight;
}

int CRenderEngine::GetFramesInFlight() const
{
    std::scoped_lock lock(m_frames->lock);
    return m_frames->inFlight;
}

uint64_t CRenderEngine::GetDeliveredFrames() const
{
    std::scoped_lock lock(m_frames->lock);
    return m_frames->delivered;
}

uint64_t CRenderEngine::GetDroppedFrames() const
{
    std::scoped_lock lock(m_frames->lock);
    return m_frames->dropped;
}

std::shared_ptr<const GfxFrame> CRenderEngine::GetPresentedFrame() const
{
    std::scoped_lock lock(m_lock);
    return m_device ? m_device->LastPresentedFrame() : nullptr;
}

void CRenderEngine::QueueFrame(std::shared_ptr<const GfxFrame> frame)
{
    if (!frame)
        return;
    {
        std::scoped_lock lock(m_frames->lock);
        if (!m_frames->callback)
            return; // nobody takes frames: nothing is late either
        if (m_frames->waiting)
            ++m_frames->dropped; // overtaken before the consumer had room for it
        m_frames->waiting = std::move(frame);
    }
    m_frames->changed.notify_all();
}

void CRenderEngine::DeliveryThread()
{
    // Each frame must be handed on before the clock presents the next, or it is dropped: above
    // the ordinary threads, but never in the real-time class, since the consumer's callback
    // runs here and may take its time.
    RaiseCurrentThreadPriority(false);
    const std::shared_ptr<FrameExchange> exchange = m_frames;
    {
        std::scoped_lock lock(exchange->lock);
        exchange->deliveryThread = std::this_thread::get_id();
    }
    for (;;) {
        std::shared_ptr<const GfxFrame> frame;
        FrameCallback callback;
        {
            std::unique_lock lock(exchange->lock);
            exchange->changed.wait(lock, [&] {
                return exchange->ending ||
                       (exchange->waiting && exchange->callback &&
                        exchange->inFlight < exchange->maxInFlight);
            });
            if (exchange->ending)
                return;
            frame = std::move(exchange->waiting);
            exchange->waiting.reset();
            callback = exchange->callback;
            ++exchange->inFlight;
            ++exchange->delivered;
            exchange->calling = true;
        }
        // The consumer's reference: when its last copy goes, the frame has landed and the slot
        // is free again.
        std::shared_ptr<const GfxFrame> handed(frame.get(),
                                               [exchange, keep = frame](const GfxFrame *) mutable {
                                                   keep.reset();
                                                   {
                                                       std::scoped_lock lock(exchange->lock);
                                                       --exchange->inFlight;
                                                   }
                                                   exchange->changed.notify_all();
                                               });
        frame.reset();
        callback(std::move(handed));
        callback = nullptr; // the consumer's captures go before a waiting SetFrameCallback returns
        {
            std::scoped_lock lock(exchange->lock);
            exchange->calling = false;
        }
        exchange->changed.notify_all();
    }
}

// ---- play-state operations -------------------------------------------------------------------

int CRenderEngine::TogglePause()
{
    std::scoped_lock lock(m_lock);
    int oldPlay = 0, newPlay = 0;
    if (IsState(RENDER_STATE_PLAYING)) {
        oldPlay = RENDER_STATE_PLAYING;
        newPlay = RENDER_STATE_PAUSED;
    } else if (IsState(RENDER_STATE_PAUSED)) {
        oldPlay = RENDER_STATE_PAUSED;
        newPlay = RENDER_STATE_PLAYING;
    } else {
        return m_state;
    }
    SetState(newPlay);
    for (CSubgraph *node : GetRenderList())
        if (node->IsState(oldPlay))
            node->TogglePause();
    return m_state;
}

int CRenderEngine::Seek(int ms)
{
    if (m_state & RENDER_STATE_NOT_READY)
        return m_state;
    int saved = 0;
    bool busy = false;
    {
        // Under the engine lock, so that a seek during playback never meets a frame half drawn
        // and the clock never moves the frame between the seek's steps.
        std::scoped_lock lock(m_lock);
        const int start = m_start, end = m_end;
        if (ms > end)
            ms = end;
        if (ms < start)
            ms = start;
        saved = m_state;
        m_state = 0; // a frame rendered meanwhile draws nothing
        m_currentFrame = TimeToFrame(ms);
        const int t = GetCurrentTime();
        for (CSubgraph *node : GetRenderList())
            if (node->Seek(t) & RENDER_RESULT_BUSY)
                busy = true;
        if (!busy) {
            m_state = saved;
            m_progressCounter = 0;
            return m_state;
        }
    }
    // A node still busy with the seek (a video graph) gets its time without the lock held.
    SleepMs(100);
    std::scoped_lock lock(m_lock);
    if (m_state == 0)
        m_state = saved;
    m_progressCounter = 0;
    return m_state;
}

int CRenderEngine::SeekToStart()
{
    return Seek(m_start);
}

int CRenderEngine::SeekToEnd()
{
    return Seek(m_end);
}

int CRenderEngine::SeekToChapter(int chapter)
{
    if (m_state & RENDER_STATE_NOT_READY)
        return m_state;
    int start = 0;
    {
        std::scoped_lock lock(m_chapterLock);
        if (chapter < 0 || size_t(chapter) >= m_chapters.size())
            return m_state;
        start = m_chapters[size_t(chapter)].start;
    }
    Seek(start);
    return m_state;
}

int CRenderEngine::StepFrame()
{
    if (m_state & RENDER_STATE_NOT_READY)
        return m_state;
    bool busy = false;
    {
        std::scoped_lock lock(m_lock);
        const int t = GetCurrentTime();
        for (CSubgraph *node : GetRenderList())
            if (node->Step(t, 1) & RENDER_RESULT_BUSY)
                busy = true;
    }
    if (busy)
        SleepMs(100); // without the lock: the busy node's own threads may need the engine
    std::scoped_lock lock(m_lock);
    RenderFrame();
    ++m_currentFrame;
    return m_state;
}

int CRenderEngine::Stop()
{
    StopClock();
    std::scoped_lock lock(m_lock);
    if (IsState(RENDER_STATE_PLAYING | RENDER_STATE_PAUSED)) {
        m_state = 0;
        for (CSubgraph *node : GetRenderList())
            node->Stop();
    }
    return m_state;
}

int CRenderEngine::Rewind()
{
    const int low = m_state & 0xff;
    if (low != RENDER_STATE_READY && low != RENDER_STATE_NOT_READY && low != 0)
        Stop();
    std::scoped_lock lock(m_lock);
    m_currentFrame = TimeToFrame(m_start);
    SetState(RENDER_STATE_READY);
    return 0;
}

bool CRenderEngine::WriteAudio(const void *, int64_t, int)
{
    return true;
}

void CRenderEngine::SetAudioFormat(const void *) {}

// ---- render list and chapters ----------------------------------------------------------------

HRESULT CRenderEngine::AddSubgraph(CSubgraph *node)
{
    if (!node)
        return E_POINTER;
    {
        std::scoped_lock lock(m_listLock);
        if (std::find(m_renderList.begin(), m_renderList.end(), node) != m_renderList.end())
            return S_OK;
        // Before it is in the list: from then on the clock reads it.
        node->SetParent(nullptr);
        auto at = std::find_if(m_renderList.begin(), m_renderList.end(),
                               [&](CSubgraph *n) { return n->centerZ < node->centerZ; });
        m_renderList.insert(at, node);
    }
    return S_OK;
}

HRESULT CRenderEngine::RemoveSubgraph(CSubgraph *node)
{
    {
        std::unique_lock lock(m_listLock);
        auto at = std::find(m_renderList.begin(), m_renderList.end(), node);
        if (at == m_renderList.end())
            return E_FAIL;
        m_renderList.erase(at);
        // The loader finishes the node it holds before the node may leave; it picks no other
        // node outside the list. (The loader removing a node itself cannot wait for itself.)
        if (m_loadingThread != std::this_thread::get_id())
            m_listChanged.wait(lock, [&] { return m_loading != node; });
    }
    // The clock renders under the engine lock: once it is ours, no frame draws the node.
    std::scoped_lock lock(m_lock);
    node->Uninitialize(UNINIT_DETACH);
    return S_OK;
}

HRESULT CRenderEngine::AddChapter(CSubgraph *node)
{
    if (!node)
        return E_POINTER;
    const int s = node->GetStart(TIME_ABSOLUTE_MS, TIME_ABSOLUTE_MS);
    std::scoped_lock lock(m_chapterLock);
    for (const Chapter &c : m_chapters)
        if (c.start == s)
            return S_OK;
    auto at = std::find_if(m_chapters.begin(), m_chapters.end(),
                           [&](const Chapter &c) { return c.start > s; });
    m_chapters.insert(at, Chapter{node, s});
    return S_OK;
}

int CRenderEngine::GetChapterPosition(int *count, int *before)
{
    const int t = GetCurrentTime();
    std::scoped_lock lock(m_chapterLock);
    if (count)
        *count = int(m_chapters.size());
    if (before)
        *before = int(std::count_if(m_chapters.begin(), m_chapters.end(),
                                    [&](const Chapter &c) { return c.start < t; }));
    return m_state;
}

int CRenderEngine::GetStart(int unit) const
{
    if (unit == RATE_NTSC || unit == RATE_PAL)
        return int(int64_t(m_start) * unit / 100000);
    return m_start;
}

int CRenderEngine::GetEnd(int unit) const
{
    if (unit == RATE_NTSC || unit == RATE_PAL)
        return int(int64_t(m_end) * unit / 100000);
    return m_end;
}

bool CRenderEngine::IsState(int mask) const
{
    const int state = m_state;
    if (mask == 0)
        return (state & 0xff) == 0;
    return (state & mask) != 0;
}

void CRenderEngine::SetState(int value)
{
    const int old = m_state;
    if (value == 0)
        m_state = 0;
    else if (value & 0xff00)
        m_state = value | (old & 0xff);
    else
        m_state = value | (old & 0xff00);
}

// ---- messages --------------------------------------------------------------------------------

void CRenderEngine::SetMessageSink(MessageSink sink)
{
    std::scoped_lock lock(m_sinkLock);
    m_sink = std::move(sink);
}

void CRenderEngine::Notify(UINT msg, WPARAM wParam, LPARAM lParam)
{
    MessageSink sink;
    {
        std::scoped_lock lock(m_sinkLock);
        sink = m_sink;
    }
    const WindowHandle window = m_notifyWindow;
    if (sink) {
        sink(window, msg, wParam, lParam);
        return;
    }
    if (window)
        SendNotifyMessage(window, msg, wParam, lParam);
}

} // namespace zenolo
