#pragma once
// Holds the user's input back from every window of the program for a scope (a request waiting
// on a server while the window stays live): mouse buttons, wheel, keys, touch and drops are
// dropped on the UI thread, while painting, timers, posted messages and closing the window go on.
// Scopes nest; only the outermost ends the block. UI thread only (elsewhere it does nothing).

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

private:
    bool m_active = false;
};

} // namespace zenolo
