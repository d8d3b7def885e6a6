#pragma once
// The one internet session of the process, shared by every network record, with its status
// callback: while the owner (the target of the running transfer) has a live progress
// window, every batch of bytes sent is added to the running count and WM_UPLOAD_PROGRESS goes to
// that window with lParam the count.
//
// The session, its owner and count, LastHttpReply and DownloadCancelEvent are shared by every
// target, so transfers run one at a time: each holds the lock from TransferLock() for its whole
// length.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zenolo {

class InternetSession;
struct TransferTarget;

class CCallbackInternetSession
{
public:
    CCallbackInternetSession();
    ~CCallbackInternetSession();
    CCallbackInternetSession(const CCallbackInternetSession &) = delete;
    CCallbackInternetSession &operator=(const CCallbackInternetSession &) = delete;

    InternetSession &session() { return *m_session; }

    // Status 31 (a request went out, info = bytes sent): see the class comment.
    void OnStatusCallback(std::uint32_t status, std::uint64_t info);

    TransferTarget *owner() const { return m_owner.load(); }
    void setOwner(TransferTarget *record) { m_owner.store(record); }
    // Clears the owner when it is this record (a target being destroyed).
    void forgetOwner(TransferTarget *record);

    std::uint64_t byteCount() const { return m_byteCount.load(); }
    void resetByteCount() { m_byteCount.store(0); }

private:
    std::unique_ptr<InternetSession> m_session;
    std::atomic<TransferTarget *> m_owner{nullptr};
    std::atomic<std::uint64_t> m_byteCount{0};
};

// The session, made on first use by a network record; null before that and after shutdown.
CCallbackInternetSession *CurrentInternetSession();
CCallbackInternetSession &EnsureInternetSession();
// Destroys the session (at the shutdown of the server records).
void CloseInternetSession();

// Held by every network transfer for its whole length. Recursive, so a progress handler that
// pumps messages on the same thread cannot deadlock itself. On the UI thread the wait keeps
// serving messages, so a worker holding the lock can still deliver its progress SendMessage.
// stop (may be null): the queue for the lock is left as soon as it is set, and the lock is then
// not held (Held() is false): a transfer whose wait ended while it queued never begins.
class TransferLock
{
public:
    explicit TransferLock(const std::atomic<bool> *stop = nullptr);
    ~TransferLock();
    TransferLock(const TransferLock &) = delete;
    TransferLock &operator=(const TransferLock &) = delete;

    bool Held() const { return m_held; }

private:
    bool m_held = false;
};

// Wakes the transfers that queue for the lock, so that one whose stop flag was just set leaves
// the queue at once.
void WakeTransferQueue();

} // namespace zenolo
