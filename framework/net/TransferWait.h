#pragma once
// A network transfer never holds the program's window. Called on the UI thread, a record's
// transfer (a form post, a download, a file or a picture fetched, an upload) runs on a worker
// thread while the UI thread goes on serving messages: the window paints, timers run, a Cancel
// button can be pressed and the window can be closed. The wait ends with the transfer, or
// breaks the transfer off at once (the connection is aborted) when
//   - the program is closing (WM_QUIT is pending),
//   - the person cancels: the Cancel of a TransferWaitScope around the wait, or the cancel flag
//     the caller gives (DownloadCancelEvent for a download),
//   - the time a TransferWaitScope around it allows has run out.
// A transfer asked for inside a scope that was cancelled or has run out is not started at all:
// the caller goes on without it. The same holds while it queues for the connection behind
// another transfer (transfers run one at a time): the queueing counts inside every scope, and a
// transfer whose wait ended meanwhile leaves the queue and sends nothing. Once its request may
// have reached the server, the target says so (requestWentOut). Off the UI thread a transfer
// runs on the calling thread (the worker itself is the one that waits), stopped by its cancel
// flag alone.

#include "framework/net/Transfers.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zenolo {

// How long and whether the transfers the UI thread waits for inside it may go on. Scopes nest:
// every scope around a wait bounds it. UI thread only. The innermost scope is told when a wait
// begins and ends, to show what the window waits for (toolkit/TransferWaitView.h).
class TransferWaitScope
{
public:
    // budget: how long all the waits inside the scope may take together, counted from now;
    // zero: no bound but the transfers' own limits (Cancel and a quit still end them).
    explicit TransferWaitScope(std::chrono::milliseconds budget = std::chrono::milliseconds(0));
    virtual ~TransferWaitScope();
    TransferWaitScope(const TransferWaitScope &) = delete;
    TransferWaitScope &operator=(const TransferWaitScope &) = delete;

    // The person gave up waiting: the transfer being waited for is broken off and no later one
    // inside the scope starts.
    void Cancel() { m_cancelled.store(true); }
    bool Cancelled() const { return m_cancelled.load(); }
    // The budget has run out.
    bool Expired() const;

    // Around each wait on a transfer inside the scope (this one the innermost); what names the
    // service waited for.
    virtual void OnWaitBegins(std::wstring_view what) {}
    virtual void OnWaitEnds() {}

private:
    std::atomic<bool> m_cancelled{false};
    bool m_bounded = false;
    std::chrono::steady_clock::time_point m_deadline;
};

// How a wait ended.
enum class TransferWaitEnd
{
    Finished,  // the transfer ran to its end (whatever its result)
    Cancelled, // the person cancelled it (or it was not started: the scope had been cancelled)
    TimedOut,  // a scope's budget ran out (or had run out before it started)
    Quit,      // the program is closing
};

// Runs transfer, which talks through target's connections, where the window stays live (see
// above); transfer returns true when it came to a good end (an answer read whole, a file
// written). Not finished, the transfer was broken off or never started, and target.lastError is
// ERROR_INTERNET_TIMEOUT (TimedOut) or ERROR_INTERNET_OPERATION_CANCELLED (Cancelled, Quit);
// target.requestWentOut then says whether the server may have received its request (false: it
// received nothing). A transfer that came to its good end before the break-off took hold is
// Finished all the same (what it brought is not thrown away). cancel: a further flag that
// cancels the wait when set (may be null); what: the service waited for, as the person knows it.
TransferWaitEnd RunTransferLive(TransferTarget &target, const std::function<bool()> &transfer,
                                const std::atomic<bool> *cancel = nullptr,
                                std::wstring_view what = {});

// What the transfers' callers report for a wait that did not finish: E_ABORT for a cancel or a
// quit (the person chose it; nothing is shown), E_FAIL for a time-out (like a lost connection).
constexpr HRESULT kTransferAborted = HRESULT(0x80004004u);
HRESULT TransferWaitResult(TransferWaitEnd end);

// Whether the last transfer waited for on target ran out of time with its service reached: the
// connection stood and its request went out (a download's once it connected, a post's once its
// body went whole), and the answer did not come in time. Such a service is slow, not out of
// reach: the person is told it answers too slowly, never to check their internet connection.
// False for every other end (no connection, a refusal, a cancel, an answer).
bool AnsweredTooSlowly(const TransferTarget &target);

} // namespace zenolo
