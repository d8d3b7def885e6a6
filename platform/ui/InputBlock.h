#pragma once
// Holds the user's input back from every window of the program for a scope (a request waiting
// on a server while the window stays live): mouse buttons, wheel, keys, touch and drops are
// dropped on the UI thread, while painting, timers, posted messages and closing the window go on.
// Scopes nest; only the outermost ends the block. UI thread only (elsewhere it does nothing).
// A window let through (the Cancel of the wait itself) still takes the person's input.

#include "platform/ui/Message.h"

#include <functional>

namespace zenolo {

class UserInputBlock
{
public:
    UserInputBlock();
    ~UserInputBlock();
    UserInputBlock(const UserInputBlock &) = delete;
    UserInputBlock &operator=(const UserInputBlock &) = delete;

    // True while some scope holds input back.
    static bool IsActive();
    // Input to window (and to the windows inside it) passes while this block holds.
    void LetThrough(WindowHandle window);
    // Esc, wherever the focus is, calls onEscape while this block is the innermost: once per
    // press, as the key is let go (its press and release reach no window, so the key that ends
    // a wait never goes on to whatever has the focus after it).
    void OnEscape(std::function<void()> onEscape);

private:
    bool m_active = false;
};

// The person's actions. An action is the handling of one press or release of a mouse button or
// a key (or a turn of the wheel) with everything it sets off: pages made, requests sent and waited
// for, popups shown and answered inside it. The serial of the action being handled, counted from
// 1; 0 while none is (timers, posted work, the start). UI thread only.
unsigned CurrentUserAction();

// Held by the application object around the delivery of each input event: the outermost one
// begins an action, the ones delivered inside it (to the widget after its window, in a popup's
// loop) belong to it.
class UserActionScope
{
public:
    UserActionScope();
    ~UserActionScope();
    UserActionScope(const UserActionScope &) = delete;
    UserActionScope &operator=(const UserActionScope &) = delete;

    // Whether an event of this type (a QEvent::Type) is input that makes an action.
    static bool IsActionInput(int eventType);
};

} // namespace zenolo
