#pragma once
// Cursors: the shape shown over a window, set by a handler (SetCursor) or kept per window
// (Window::SetClassCursor), and the application-wide wait cursor.

namespace zenolo {

enum class CursorId { Arrow = 0, Hand, Wait, IBeam, SizeAll, No, Cross };

// Shows the cursor over the window that last received a mouse message; returns the one it
// replaced.
CursorId SetCursor(CursorId cursor);
CursorId GetCursor();

// The wait cursor over every window of the program; calls nest, each Begin ended by one End.
void BeginWaitCursor();
void EndWaitCursor();
// Depth of the nested wait cursors (0 when none is shown).
int WaitCursorDepth();

// The wait cursor for a scope.
class WaitCursor
{
public:
    WaitCursor() { BeginWaitCursor(); }
    ~WaitCursor() { EndWaitCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// The wait cursor for a scope that may also run on a worker thread: shown only when the scope
// runs on the UI thread (the cursor belongs to the UI thread).
class UiWaitCursor
{
public:
    UiWaitCursor();
    ~UiWaitCursor();
    UiWaitCursor(const UiWaitCursor &) = delete;
    UiWaitCursor &operator=(const UiWaitCursor &) = delete;

private:
    bool m_shown;
};

} // namespace zenolo
