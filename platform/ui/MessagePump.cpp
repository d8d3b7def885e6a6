/*
 * Three pumps over the layer's shared queues: each drains sent, then posted messages, and the
 * waiting ones block in WaitForWork between batches.
 */
#include "platform/ui/MessagePump.h"

#include "platform/ui/MessageCore_p.h"

#include <QCoreApplication>

namespace zenolo {

bool PumpPendingMessages()
{
    if (!IsUiThread()) {
        // Lets this thread claim the UI role when none is set, as without a Qt application.
        detail::MarkUiThread();
        if (!IsUiThread())
            return !IsQuitPending(); // a worker has no windows: only its own quit flag
    }
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return detail::DrainMessages();
}

int RunMessageLoop()
{
    detail::MarkUiThread();
    while (detail::DrainMessages())
        detail::WaitForWork();
    // Only this loop consumes WM_QUIT, reading its code before ClearQuit resets it.
    const int code = QuitExitCode();
    ClearQuit();
    return code;
}

bool RunModalLoop(const std::function<bool()> &done)
{
    detail::MarkUiThread();
    for (;;) {
        if (!detail::DrainMessages())
            return false;
        if (done())
            return true;
        detail::WaitForWork();
        if (IsQuitPending())
            return false;
        if (done())
            return true;
    }
}

} // namespace zenolo
