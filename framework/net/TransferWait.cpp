#include "framework/net/TransferWait.h"

#include "framework/net/CCallbackInternetSession.h"
#include "platform/inet/Internet.h"
#include "platform/ui/InputBlock.h"
#include "platform/ui/MessagePump.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zenolo {

namespace {

// How often a waiting UI thread looks at the clock and the cancel flags when nothing else wakes it.
constexpr std::chrono::milliseconds kWaitTick{20};

// The scopes open on the UI thread, outermost first.
std::vector<TransferWaitScope *> &OpenScopes()
{
    static std::vector<TransferWaitScope *> scopes;
    return scopes;
}

// The person's action (a click, a key) inside which the person cancelled a wait; 0: none. One
// press ends the action's waiting: nothing more that action sets off is sent.
unsigned g_cancelledAction = 0;

bool ActionCancelled()
{
    const unsigned action = CurrentUserAction();
    return action != 0 && action == g_cancelledAction;
}

// Why the wait must end now, if it must.
std::optional<TransferWaitEnd> WaitMustEnd(const std::atomic<bool> *cancel)
{
    if (IsQuitPending())
        return TransferWaitEnd::Quit;
    if (ActionCancelled())
        return TransferWaitEnd::Cancelled;
    if (cancel && cancel->load())
        return TransferWaitEnd::Cancelled;
    for (const TransferWaitScope *scope : OpenScopes()) {
        if (scope->Cancelled())
            return TransferWaitEnd::Cancelled;
        if (scope->Expired())
            return TransferWaitEnd::TimedOut;
    }
    return std::nullopt;
}

void NoteEnd(TransferTarget &target, TransferWaitEnd end)
{
    if (end == TransferWaitEnd::TimedOut)
        target.lastError.store(inet::ERROR_INTERNET_TIMEOUT);
    else if (end != TransferWaitEnd::Finished)
        target.lastError.store(inet::ERROR_INTERNET_OPERATION_CANCELLED);
}

// What the worker, the ticker and the waiting UI thread share; the threads keep it alive.
struct WaitState
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool good = false;    // the transfer came to a good end
    bool wentOut = false; // a request of the transfer may have reached its server
    bool stopTicking = false;
    // Set by the waiting thread when the wait ends before the transfer: the transfer leaves its
    // queue for the connection, or never sends, or is broken off. Never cleared.
    std::atomic<bool> stop{false};

    bool Done()
    {
        std::scoped_lock lock(mutex);
        return done;
    }
};

// Runs transfer as one wait's worker: it queues for the transfers' lock and sends only while
// stop is not set; every request it sends is broken off once stop is set. Returns whether it
// came to a good end; wentOut says whether a request of it may have reached its server.
bool RunStoppable(const std::function<bool()> &transfer, const std::atomic<bool> *stop,
                  bool &wentOut)
{
    wentOut = false;
    InternetStopScope requests(stop);
    TransferLock queue(stop);
    if (!queue.Held() || (stop && stop->load()))
        return false; // the wait ended while it queued: nothing was sent
    const bool good = transfer();
    wentOut = requests.RequestWentOut();
    return good;
}

} // namespace

TransferWaitScope::TransferWaitScope(std::chrono::milliseconds budget)
{
    if (budget.count() > 0) {
        m_bounded = true;
        m_deadline = std::chrono::steady_clock::now() + budget;
    }
    OpenScopes().push_back(this);
}

TransferWaitScope::~TransferWaitScope()
{
    std::vector<TransferWaitScope *> &scopes = OpenScopes();
    std::erase(scopes, this);
}

bool TransferWaitScope::Expired() const
{
    return m_bounded && std::chrono::steady_clock::now() >= m_deadline;
}

TransferWaitEnd RunTransferLive(TransferTarget &target, const std::function<bool()> &transfer,
                                const std::atomic<bool> *cancel, std::wstring_view what)
{
    target.requestWentOut.store(false);
    if (!IsUiThread()) {
        // The calling thread is the one that waits; its own cancel flag (a download's) stops it
        // while it queues and while it sends.
        bool wentOut = false;
        const bool good = RunStoppable(transfer, cancel, wentOut);
        target.requestWentOut.store(wentOut);
        if (good || !cancel || !cancel->load())
            return TransferWaitEnd::Finished;
        NoteEnd(target, TransferWaitEnd::Cancelled);
        return TransferWaitEnd::Cancelled;
    }
    // A scope already cancelled or out of time: the caller goes on without this transfer.
    if (const std::optional<TransferWaitEnd> end = WaitMustEnd(cancel)) {
        NoteEnd(target, *end);
        return *end;
    }

    auto state = std::make_shared<WaitState>();
    std::thread worker([&transfer, state] {
        bool wentOut = false;
        const bool good = RunStoppable(transfer, &state->stop, wentOut);
        {
            std::scoped_lock lock(state->mutex);
            state->done = true;
            state->good = good;
            state->wentOut = wentOut;
        }
        state->changed.notify_all();
        WakeMessageLoop();
    });
    // Wakes the waiting loop now and then, so that a budget that ran out is seen at once.
    std::thread ticker([state] {
        std::unique_lock lock(state->mutex);
        while (!state->changed.wait_for(lock, kWaitTick, [&] { return state->stopTicking; }))
            WakeMessageLoop();
    });

    TransferWaitScope *shown = OpenScopes().empty() ? nullptr : OpenScopes().back();
    if (shown)
        shown->OnWaitBegins(what);
    std::optional<TransferWaitEnd> end;
    const bool served = RunModalLoop([&] {
        if (state->Done())
            return true;
        end = WaitMustEnd(cancel);
        return end.has_value();
    });
    if (!served && !state->Done())
        end = TransferWaitEnd::Quit;
    if (state->Done())
        end.reset();

    if (end) {
        // Stop the transfer: out of its queue, unsent, or broken off; wait the moment that
        // takes, serving messages meanwhile.
        state->stop.store(true);
        WakeTransferQueue();
        while (!state->Done()) {
            PumpPendingMessages();
            std::unique_lock lock(state->mutex);
            state->changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return state->done; });
        }
    }
    worker.join();
    if (shown)
        shown->OnWaitEnds();
    {
        std::scoped_lock lock(state->mutex);
        state->stopTicking = true;
    }
    state->changed.notify_all();
    ticker.join();

    target.requestWentOut.store(state->wentOut);
    if (state->good)
        end.reset();
    if (end == TransferWaitEnd::Cancelled)
        g_cancelledAction = CurrentUserAction();
    const TransferWaitEnd result = end.value_or(TransferWaitEnd::Finished);
    NoteEnd(target, result);
    return result;
}

HRESULT TransferWaitResult(TransferWaitEnd end)
{
    switch (end) {
    case TransferWaitEnd::Finished:
        return S_OK;
    case TransferWaitEnd::TimedOut:
        return E_FAIL;
    case TransferWaitEnd::Cancelled:
    case TransferWaitEnd::Quit:
        break;
    }
    return kTransferAborted;
}

bool AnsweredTooSlowly(const TransferTarget &target)
{
    return target.lastError.load() == inet::ERROR_INTERNET_TIMEOUT && target.requestWentOut.load();
}

} // namespace zenolo
