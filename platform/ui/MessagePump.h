#pragma once
// The pumps every wait of the system stands on. All windows live on the UI thread (the thread of
// the Qt application object). A pump dispatches Qt's own events and the system's messages:
// messages sent from other threads first (their senders are waiting), then posted messages in
// the order they were posted. Cross-thread SendMessage and RunOnUiThread are served inside ANY
// pump: the main loop, PumpPendingMessages, RunModalLoop and Qt's own modal loops (QMessageBox,
// QDialog::exec), so a worker never deadlocks against a UI thread that is pumping.
//
// WM_QUIT is a per-thread flag, not a queued message: PostQuitMessage sets it and, as on the
// original platform, it is seen only once the queue holds nothing else, so messages posted before
// or after it are still dispatched. The pumps report it and leave it set (an inner loop that ends
// on it hands it on to the outer loop); only the main loop consumes it.

#include "platform/ui/Message.h"

#include <functional>

namespace zenolo {

// Dispatches every pending event and message of the calling thread without waiting. Returns
// false when WM_QUIT is pending once the queue is empty (the flag stays set); else true.
bool PumpPendingMessages();

// The calling thread's WM_QUIT flag.
bool IsQuitPending();
int QuitExitCode();
// Consumes the flag (what GetMessage does when it returns WM_QUIT).
void ClearQuit();

// The main loop: pumps, waiting for work, until WM_QUIT; consumes it and returns its exit code.
int RunMessageLoop();

// A modal loop: pumps, waiting for work, until done() is true (checked after every batch of
// work; a change from another thread should be followed by WakeMessageLoop) or WM_QUIT is pending.
// Returns true when done() ended it, false on WM_QUIT (left pending for the outer loop).
bool RunModalLoop(const std::function<bool()> &done);

// Makes a waiting pump look at its work again. Thread-safe.
void WakeMessageLoop();

// True on the UI thread (the Qt application's thread; without one, the first thread that used
// the message layer).
bool IsUiThread();

// Runs fn on the UI thread and waits for it, served inside any pump like a sent message. On the
// UI thread a direct call. When the message layer has shut down, fn is not run and false returned.
bool RunOnUiThread(const std::function<void()> &fn);
// Queues fn for the UI thread like a posted message; never waits.
void PostToUiThread(std::function<void()> fn);

// Ends the message layer: senders still waiting get 0, later cross-thread sends return 0 at once,
// queued posts are dropped. Called by ~Application and when the Qt application is destroyed.
void ShutdownMessageLayer();

} // namespace zenolo
