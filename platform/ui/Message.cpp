#include "platform/ui/Message.h"

#include "platform/ui/MessageCore_p.h"
#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#if defined(__SANITIZE_THREAD__)
#define ZENOLO_THREAD_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZENOLO_THREAD_CHECKED 1
#endif
#endif
#ifdef ZENOLO_THREAD_CHECKED
#include <sanitizer/tsan_interface.h>
#endif

namespace zenolo {
namespace {

// A message whose sender waits for the answer (or, for notify sends and calls, does not).
struct SentMessage
{
    WindowHandle window = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<void()> call; // RunOnUiThread instead of a window message
    LRESULT result = 0;
    bool done = false;
    bool ran = false;
};

struct PostedMessage
{
    WindowHandle window = 0;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<void> payload;
    std::function<void()> call; // PostToUiThread
};

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 0x5A1);

class DispatcherObject : public QObject
{
public:
    bool event(QEvent *e) override;
};

struct QuitState
{
    bool pending = false;
    int code = 0;
};
thread_local QuitState t_quit;

struct Core
{
    std::mutex mutex;
    std::condition_variable answered; // senders wait here
    std::condition_variable work;     // a pump without Qt waits here
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<PostedMessage> posted;
    std::unordered_map<WindowHandle, Window *> windows;
    WindowHandle nextHandle = 1;
    bool uiThreadKnown = false;
    std::thread::id uiThread;
    DispatcherObject *dispatcher = nullptr;
    QCoreApplication *dispatcherApp = nullptr;
    bool wakePending = false;
    int wakesPosting = 0;                // wake events being posted outside the mutex
    std::condition_variable wakesPosted; // the shutdown waits here for them
    bool wakeWithoutQt = false;
    bool shutdown = false;
};

// Never destroyed: workers may still post while static destructors run.
Core &core()
{
    static Core *c = new Core;
    return *c;
}

void OnQtApplicationGone()
{
    ShutdownMessageLayer();
}

// Makes sure the UI thread's Qt loop can be woken; mutex held.
void EnsureDispatcherLocked(Core &c)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        return;
    }
    if (c.dispatcher && c.dispatcherApp == app)
        return;
    if (c.shutdown) {
        if (c.dispatcherApp == app)
            return; // this application's layer has ended
        c.shutdown = false;
    }
    c.dispatcher = new DispatcherObject;
    if (c.dispatcher->thread() != app->thread())
        c.dispatcher->moveToThread(app->thread());
    c.dispatcherApp = app;
    c.wakePending = false;
    qAddPostRoutine(&OnQtApplicationGone);
}

// A wake event is made on the posting thread and read on the window's: Qt's event queue hands
// it over under a lock of Qt's own, which the thread checker (in a checked build) cannot see, so
// the hand-over is told to it.
#ifdef ZENOLO_THREAD_CHECKED
void HandOver(QEvent *e) { __tsan_release(e); }
void TakeOver(QEvent *e) { __tsan_acquire(e); }
#else
void HandOver(QEvent *) {}
void TakeOver(QEvent *) {}
#endif

// Mutex held. Returns the dispatcher a wake event is to be posted to once the mutex is released
// (PostWake), or null. Posting takes Qt's own lock, allocates and writes to the loop's wake-up
// descriptor: a thread preempted in there while holding the mutex (a background thread below
// the window's, on a busy machine) would keep the window's thread waiting at the mutex.
DispatcherObject *WakeLocked(Core &c)
{
    EnsureDispatcherLocked(c);
    c.wakeWithoutQt = true;
    c.work.notify_all();
    if (c.dispatcher && !c.wakePending) {
        c.wakePending = true;
        ++c.wakesPosting;
        return c.dispatcher;
    }
    return nullptr;
}

// Mutex not held: posts the wake event WakeLocked asked for. The dispatcher lives until every
// such post has ended (ShutdownMessageLayer waits for them).
void PostWake(Core &c, DispatcherObject *dispatcher)
{
    if (!dispatcher)
        return;
    auto *wake = new QEvent(kWakeEvent);
    HandOver(wake);
    QCoreApplication::postEvent(dispatcher, wake);
    {
        std::scoped_lock lock(c.mutex);
        --c.wakesPosting;
    }
    c.wakesPosted.notify_all();
}

void Complete(Core &c, SentMessage &m, LRESULT result)
{
    m.result = result;
    m.done = true;
    c.answered.notify_all();
}

bool DispatcherObject::event(QEvent *e)
{
    TakeOver(e);
    if (e->type() != kWakeEvent)
        return QObject::event(e);
    {
        std::scoped_lock lock(core().mutex);
        core().wakePending = false;
    }
    detail::DrainMessages();
    return true;
}

void Dispatch(PostedMessage &m)
{
    if (m.call) {
        m.call();
        return;
    }
    if (m.msg == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));
        return;
    }
    const LPARAM lParam = m.payload ? reinterpret_cast<LPARAM>(m.payload.get()) : m.lParam;
    detail::DispatchToWindow(m.window, m.msg, m.wParam, lParam);
}

// Waits for a sent message to be served; false when the layer shut down first.
LRESULT SendAndWait(Core &c, const std::shared_ptr<SentMessage> &m)
{
    std::unique_lock lock(c.mutex);
    if (c.shutdown)
        return 0;
    c.sent.push_back(m);
    DispatcherObject *wake = WakeLocked(c);
    lock.unlock();
    PostWake(c, wake);
    lock.lock();
    c.answered.wait(lock, [&] { return m->done; });
    return m->result;
}

// Mutex held; wake receives what PostWake is to post once it is released.
bool PostLocked(Core &c, PostedMessage &&m, DispatcherObject *&wake)
{
    if (c.shutdown)
        return false;
    c.posted.push_back(std::move(m));
    wake = WakeLocked(c);
    return true;
}

} // namespace

// ---- window registry ------------------------------------------------------------------------

namespace detail {

WindowHandle RegisterWindow(Window *window)
{
    MarkUiThread();
    Core &c = core();
    std::scoped_lock lock(c.mutex);
    // Handles are never reused, so a stale handle can never reach a newer window.
    const WindowHandle handle = c.nextHandle++;
    c.windows.emplace(handle, window);
    EnsureDispatcherLocked(c);
    return handle;
}

void UnregisterWindow(WindowHandle handle)
{
    Core &c = core();
    std::deque<PostedMessage> dropped; // payloads freed outside the lock
    {
        std::scoped_lock lock(c.mutex);
        c.windows.erase(handle);
        for (auto &m : c.sent) {
            if (!m->call && m->window == handle && !m->done)
                Complete(c, *m, 0);
        }
        std::erase_if(c.sent, [&](const auto &m) { return m->done; });
        std::deque<PostedMessage> keep;
        for (auto &m : c.posted) {
            if (!m.call && m.window == handle)
                dropped.push_back(std::move(m));
            else
                keep.push_back(std::move(m));
        }
        c.posted.swap(keep);
    }
    KillWindowTimers(handle);
}

Window *LookupWindow(WindowHandle handle)
{
    Core &c = core();
    std::scoped_lock lock(c.mutex);
    auto it = c.windows.find(handle);
    return it == c.windows.end() ? nullptr : it->second;
}

LRESULT DispatchToWindow(WindowHandle handle, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Windows are created and destroyed on the UI thread only, so the object found here stays
    // alive until its own handler destroys it.
    Window *window = LookupWindow(handle);
    return window ? window->OnMessage(msg, wParam, lParam) : 0;
}

bool DrainMessages()
{
    Core &c = core();
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        PostedMessage posted;
        bool havePosted = false;
        {
            std::scoped_lock lock(c.mutex);
            if (!c.sent.empty()) {
                sent = std::move(c.sent.front());
                c.sent.pop_front();
            } else if (!c.posted.empty()) {
                posted = std::move(c.posted.front());
                c.posted.pop_front();
                havePosted = true;
            } else {
                return !t_quit.pending;
            }
        }
        if (sent) {
            LRESULT result = 0;
            if (sent->call)
                sent->call();
            else
                result = DispatchToWindow(sent->window, sent->msg, sent->wParam, sent->lParam);
            std::scoped_lock lock(c.mutex);
            Complete(c, *sent, result);
        } else if (havePosted) {
            Dispatch(posted);
        }
    }
}

void WaitForWork()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return;
    }
    Core &c = core();
    std::unique_lock lock(c.mutex);
    c.work.wait(lock, [&] { return !c.sent.empty() || !c.posted.empty() || c.wakeWithoutQt; });
    c.wakeWithoutQt = false;
}

QObject *Dispatcher()
{
    Core &c = core();
    std::scoped_lock lock(c.mutex);
    EnsureDispatcherLocked(c);
    return c.dispatcher;
}

void MarkUiThread()
{
    if (QCoreApplication::instance())
        return;
    Core &c = core();
    std::scoped_lock lock(c.mutex);
    if (!c.uiThreadKnown) {
        c.uiThreadKnown = true;
        c.uiThread = std::this_thread::get_id();
    }
}

} // namespace detail

// ---- public functions -----------------------------------------------------------------------

bool IsUiThread()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    Core &c = core();
    std::scoped_lock lock(c.mutex);
    return c.uiThreadKnown && c.uiThread == std::this_thread::get_id();
}

bool IsWindow(WindowHandle window)
{
    if (window == 0)
        return false;
    Core &c = core();
    std::scoped_lock lock(c.mutex);
    return c.windows.count(window) != 0;
}

bool PostMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    Core &c = core();
    DispatcherObject *wake = nullptr;
    bool posted = false;
    {
        std::scoped_lock lock(c.mutex);
        if (!c.windows.count(window))
            return false;
        PostedMessage m;
        m.window = window;
        m.msg = msg;
        m.wParam = wParam;
        m.lParam = lParam;
        posted = PostLocked(c, std::move(m), wake);
    }
    PostWake(c, wake);
    return posted;
}

bool PostPayloadMessage(WindowHandle window, UINT msg, WPARAM wParam, std::shared_ptr<void> payload)
{
    Core &c = core();
    std::unique_lock lock(c.mutex);
    if (!c.windows.count(window) || c.shutdown) {
        lock.unlock();
        payload.reset(); // freed outside the lock: its destructor may use the layer
        return false;
    }
    PostedMessage m;
    m.window = window;
    m.msg = msg;
    m.wParam = wParam;
    m.payload = std::move(payload);
    DispatcherObject *wake = nullptr;
    const bool posted = PostLocked(c, std::move(m), wake);
    lock.unlock();
    PostWake(c, wake);
    return posted;
}

LRESULT SendMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(window))
        return 0;
    if (IsUiThread())
        return detail::DispatchToWindow(window, msg, wParam, lParam);
    auto m = std::make_shared<SentMessage>();
    m->window = window;
    m->msg = msg;
    m->wParam = wParam;
    m->lParam = lParam;
    return SendAndWait(core(), m);
}

void ServeSentMessages()
{
    Core &c = core();
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::scoped_lock lock(c.mutex);
            if (c.sent.empty())
                return;
            sent = std::move(c.sent.front());
            c.sent.pop_front();
        }
        LRESULT result = 0;
        if (sent->call)
            sent->call();
        else
            result = detail::DispatchToWindow(sent->window, sent->msg, sent->wParam, sent->lParam);
        std::scoped_lock lock(c.mutex);
        Complete(c, *sent, result);
    }
}

bool SendNotifyMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(window))
        return false;
    if (IsUiThread()) {
        detail::DispatchToWindow(window, msg, wParam, lParam);
        return true;
    }
    // Served ahead of posted messages, like a send, but nobody waits for the answer.
    auto m = std::make_shared<SentMessage>();
    m->window = window;
    m->msg = msg;
    m->wParam = wParam;
    m->lParam = lParam;
    Core &c = core();
    DispatcherObject *wake = nullptr;
    {
        std::scoped_lock lock(c.mutex);
        if (c.shutdown)
            return false;
        c.sent.push_back(std::move(m));
        wake = WakeLocked(c);
    }
    PostWake(c, wake);
    return true;
}

void PostQuitMessage(int exitCode)
{
    t_quit.pending = true;
    t_quit.code = exitCode;
}

bool IsQuitPending()
{
    return t_quit.pending;
}

int QuitExitCode()
{
    return t_quit.code;
}

void ClearQuit()
{
    t_quit.pending = false;
}

bool RunOnUiThread(const std::function<void()> &fn)
{
    if (IsUiThread()) {
        fn();
        return true;
    }
    auto m = std::make_shared<SentMessage>();
    m->call = [&fn, raw = m.get()] {
        fn();
        raw->ran = true;
    };
    SendAndWait(core(), m);
    return m->ran;
}

void PostToUiThread(std::function<void()> fn)
{
    PostedMessage m;
    m.call = std::move(fn);
    Core &c = core();
    DispatcherObject *wake = nullptr;
    std::unique_lock lock(c.mutex);
    PostLocked(c, std::move(m), wake);
    lock.unlock();
    PostWake(c, wake);
}

void WakeMessageLoop()
{
    Core &c = core();
    DispatcherObject *wake = nullptr;
    {
        std::scoped_lock lock(c.mutex);
        wake = WakeLocked(c);
    }
    PostWake(c, wake);
}

void ShutdownMessageLayer()
{
    Core &c = core();
    std::deque<PostedMessage> dropped;
    DispatcherObject *dispatcher = nullptr;
    {
        std::unique_lock lock(c.mutex);
        c.shutdown = true;
        // A wake event being posted still needs the dispatcher.
        c.wakesPosted.wait(lock, [&] { return c.wakesPosting == 0; });
        for (auto &m : c.sent) {
            if (!m->done)
                Complete(c, *m, 0);
        }
        c.sent.clear();
        dropped.swap(c.posted);
        dispatcher = c.dispatcher;
        c.dispatcher = nullptr;
        c.wakePending = false;
    }
    detail::KillAllTimers();
    delete dispatcher;
}

} // namespace zenolo
