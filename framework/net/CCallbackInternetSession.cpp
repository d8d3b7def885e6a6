#include "framework/net/CCallbackInternetSession.h"

#include "framework/app/Messages.h"
#include "framework/app/SecretRegistry.h"
#include "framework/app/Settings.h"
#include "framework/net/Transfers.h"
#include "platform/inet/Internet.h"
#include "platform/ui/MessagePump.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace zenolo {

namespace {

std::mutex g_sessionMutex;
std::unique_ptr<CCallbackInternetSession> g_session;
std::atomic<std::uint32_t> g_connectMs{kDefaultConnectTimeoutMs};
std::atomic<std::uint32_t> g_transferMs{kDefaultTransferTimeoutMs};

void ApplyTimeouts(InternetSession &session)
{
    session.SetConnectTimeout(g_connectMs.load());
    session.SetTimeouts(g_transferMs.load(), g_transferMs.load());
}

// Recursive (a transfer may start another inside its lock), and a wait for it can give up after
// a while. A mutex and a condition variable rather than std::recursive_timed_mutex: the timed
// lock of that one (pthread_mutex_clocklock) is a call the thread checker of this toolchain does
// not see, so it would take every later unlock for the unlock of an unlocked mutex.
class RecursiveWaitLock
{
public:
    void lock()
    {
        std::unique_lock guard(m_mutex);
        m_free.wait(guard, [this] { return Available(); });
        Take();
    }
    // Gives up after wait, or as soon as stop (may be null) is set and wake() was called.
    bool try_lock_for(std::chrono::milliseconds wait, const std::atomic<bool> *stop = nullptr)
    {
        std::unique_lock guard(m_mutex);
        if (!m_free.wait_for(guard, wait,
                             [&] { return Available() || (stop && stop->load()); }) ||
            !Available())
            return false;
        Take();
        return true;
    }
    // Wakes the threads that queue, so that one whose stop flag was set leaves the queue.
    void wake()
    {
        std::scoped_lock guard(m_mutex);
        m_free.notify_all();
    }
    void unlock()
    {
        std::scoped_lock guard(m_mutex);
        if (--m_depth == 0) {
            m_owner = {};
            m_free.notify_all();
        }
    }

private:
    bool Available() const { return m_depth == 0 || m_owner == std::this_thread::get_id(); }
    void Take()
    {
        m_owner = std::this_thread::get_id();
        ++m_depth;
    }

    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_depth = 0;
};

RecursiveWaitLock &TransferMutex()
{
    static RecursiveWaitLock mutex;
    return mutex;
}

} // namespace

CCallbackInternetSession::CCallbackInternetSession()
{
    std::wstring agent = GetAppName();
    if (agent.empty())
        agent = L"ZenoloStudio";
    m_session = std::make_unique<InternetSession>(agent);
    ApplyTimeouts(*m_session);
    m_session->SetStatusCallback(
        [this](std::uint32_t status, std::uint64_t info) { OnStatusCallback(status, info); });
}

CCallbackInternetSession::~CCallbackInternetSession()
{
    m_session->SetStatusCallback(nullptr);
}

void CCallbackInternetSession::OnStatusCallback(std::uint32_t status, std::uint64_t info)
{
    if (status != inet::INTERNET_STATUS_REQUEST_SENT)
        return;
    TransferTarget *record = m_owner.load();
    if (!record)
        return;
    const WindowHandle window = record->progressWindow.load();
    if (!window || !IsWindow(window))
        return;
    const std::uint64_t count = m_byteCount.fetch_add(info) + info;
    SendMessage(window, WM_UPLOAD_PROGRESS, 0, LPARAM(count));
}

void CCallbackInternetSession::forgetOwner(TransferTarget *record)
{
    TransferTarget *expected = record;
    m_owner.compare_exchange_strong(expected, nullptr);
}

void SetTransferTimeouts(std::uint32_t connectMs, std::uint32_t transferMs)
{
    g_connectMs.store(connectMs ? connectMs : kDefaultConnectTimeoutMs);
    g_transferMs.store(transferMs ? transferMs : kDefaultTransferTimeoutMs);
    std::scoped_lock lock(g_sessionMutex);
    if (g_session)
        ApplyTimeouts(g_session->session());
}

TransferTimeouts GetTransferTimeouts()
{
    return TransferTimeouts{g_connectMs.load(), g_transferMs.load()};
}

CCallbackInternetSession *CurrentInternetSession()
{
    std::scoped_lock lock(g_sessionMutex);
    return g_session.get();
}

CCallbackInternetSession &EnsureInternetSession()
{
    std::scoped_lock lock(g_sessionMutex);
    if (!g_session)
        g_session = std::make_unique<CCallbackInternetSession>();
    return *g_session;
}

void CloseInternetSession()
{
    std::unique_ptr<CCallbackInternetSession> old;
    {
        std::scoped_lock lock(g_sessionMutex);
        old = std::move(g_session);
    }
}

TransferTarget::TransferTarget() = default;

TransferTarget::~TransferTarget()
{
    // A record's password is known to the secret registry from when the record has read it
    // (QORMediaServer); it goes, wiped, with the target.
    SecretRegistry::Unwatch(&userPassword);
    WipeText(userPassword);
    if (CCallbackInternetSession *session = CurrentInternetSession())
        session->forgetOwner(this);
    // The connections close with their handles.
    ftpConnection.reset();
    httpConnection.reset();
}

TransferLock::TransferLock(const std::atomic<bool> *stop)
{
    auto &mutex = TransferMutex();
    const bool ui = IsUiThread();
    if (!ui && !stop) {
        mutex.lock();
        m_held = true;
        return;
    }
    for (;;) {
        if (stop && stop->load())
            return;
        if (mutex.try_lock_for(std::chrono::milliseconds(ui ? 20 : 10), stop)) {
            m_held = true;
            return;
        }
        // A worker that holds the lock may be waiting in SendMessage for this thread: keep
        // serving.
        if (ui)
            PumpPendingMessages();
    }
}

TransferLock::~TransferLock()
{
    if (m_held)
        TransferMutex().unlock();
}

void WakeTransferQueue()
{
    TransferMutex().wake();
}

} // namespace zenolo
