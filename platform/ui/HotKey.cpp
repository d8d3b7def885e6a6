/*
 * Matches the application's key presses against the hot keys that windows have registered, and
 * posts WM_HOTKEY to the matching window. RegisterHotKey and UnregisterHotKey edit the
 * registration list of one event filter, which is installed on the Qt application on first use.
 * The filter turns each key press into a virtual key and modifier bits, then looks for the newest
 * registration of a visible window. Registrations of windows that no longer exist are dropped as
 * key presses arrive.
 */
#include "platform/ui/HotKey.h"

#include "platform/ui/Window.h"
#include "platform/ui/WindowWidget_p.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace zenolo {

namespace {

struct Registration
{
    WindowHandle window;
    int id;
    unsigned modifiers;
    unsigned virtualKey;
};

// Only Alt, Ctrl and Shift add bits. A press with Meta held therefore matches a registration of
// the bare key.
unsigned ModifiersOf(Qt::KeyboardModifiers m)
{
    unsigned mods = 0;
    if (m & Qt::AltModifier)
        mods |= MOD_ALT;
    if (m & Qt::ControlModifier)
        mods |= MOD_CONTROL;
    if (m & Qt::ShiftModifier)
        mods |= MOD_SHIFT;
    return mods;
}

// Watches the application's key presses (UI thread).
class HotKeyFilter : public QObject
{
public:
    std::vector<Registration> registrations;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || registrations.empty())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Zero means the Qt key has no virtual key, so the press goes on untouched.
        const unsigned vk = unsigned(detail::VirtualKeyOf(key->key()));
        if (!vk)
            return false;
        const unsigned mods = ModifiersOf(key->modifiers());
        // A text field keeps its own editing keys.
        if (QWidget *focus = QApplication::focusWidget();
            focus && focus->testAttribute(Qt::WA_InputMethodEnabled))
            return false;
        // Forget the registrations of windows that are gone.
        std::erase_if(registrations, [](const Registration &r) { return !IsWindow(r.window); });
        // Walking backwards makes the newest registration win. A hidden window is skipped so that
        // an older visible one can take the key; when none matches, false leaves the key to its
        // receiver.
        for (auto it = registrations.rbegin(); it != registrations.rend(); ++it) {
            if (it->virtualKey != vk || it->modifiers != mods)
                continue;
            Window *w = Window::FromHandle(it->window);
            if (!w || !w->IsWindowVisible())
                continue;
            PostMessage(it->window, WM_HOTKEY, WPARAM(it->id),
                        MAKELPARAM(int(mods), int(vk)));
            // Returning true swallows the press. The handler runs later, from the message queue,
            // with lParam holding the modifiers (Ctrl+Shift gives 0x0006) in the low word.
            return true;
        }
        return false;
    }
};

HotKeyFilter *Filter()
{
    static QPointer<HotKeyFilter> filter;
    // Returns null before an application exists, which RegisterHotKey reports as false. Once the
    // application deletes its child filter, the QPointer clears and a later call builds a new one.
    if (!filter && QCoreApplication::instance()) {
        filter = new HotKeyFilter;
        filter->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(filter);
    }
    return filter;
}

} // namespace

bool RegisterHotKey(WindowHandle window, int id, unsigned modifiers, unsigned virtualKey)
{
    HotKeyFilter *filter = Filter();
    if (!filter || !IsWindow(window))
        return false;
    // Only the window and id pair must be unique; the same key may be registered under two ids.
    for (const Registration &r : filter->registrations) {
        if (r.window == window && r.id == id)
            return false;
    }
    filter->registrations.push_back({window, id, modifiers, virtualKey});
    return true;
}

bool UnregisterHotKey(WindowHandle window, int id)
{
    HotKeyFilter *filter = Filter();
    if (!filter)
        return false;
    return std::erase_if(filter->registrations, [&](const Registration &r) {
               return r.window == window && r.id == id;
           }) > 0;
}

} // namespace zenolo
