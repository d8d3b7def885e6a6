#include "platform/ui/InputBlock.h"

#include "platform/ui/MessagePump.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace zenolo {

namespace {

int g_depth = 0;
// The windows whose input passes, with the depth of the block that let them through.
std::vector<std::pair<QPointer<QWidget>, int>> g_letThrough;

// The Esc handlers of the blocks, with their depths; the innermost's is called.
struct EscapeHandler
{
    std::function<void()> call;
    int depth = 0;
    std::uintptr_t serial = 0;
};
std::vector<EscapeHandler> g_onEscape;
// An Esc press was held back and its release is awaited; the handler it was pressed for.
bool g_escapePressed = false;
const void *g_escapePressedFor = nullptr;
// Each block's handler carries a serial of its own.
std::uintptr_t g_escapeSerial = 0;

// Esc while a block holds: held back from every window; its release calls the innermost
// block's handler. True when the event was Esc.
bool HandleEscape(QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape)
        return false;
    if (key->isAutoRepeat())
        return true;
    const std::uintptr_t innermost = g_onEscape.empty() ? 0 : g_onEscape.back().serial;
    if (event->type() == QEvent::KeyPress) {
        g_escapePressed = true;
        g_escapePressedFor = reinterpret_cast<const void *>(innermost);
        return true;
    }
    if (!g_escapePressed)
        return false;
    g_escapePressed = false;
    // Only the wait the key was pressed for ends, never one that began meanwhile.
    if (innermost && reinterpret_cast<const void *>(innermost) == g_escapePressedFor) {
        // A copy: the handler may end the block.
        std::function<void()> handler = g_onEscape.back().call;
        if (handler)
            handler();
    }
    return true;
}

// A window shown scaled is shown by a view of a scene (Window::ShowScaled): the view, its
// viewport, the scene and the scene's proxy of the window take the person's input for the
// window inside and hand it on to the widget it is for, through this filter again. The
// delivery is decided there.
bool IsScaledView(QObject *receiver)
{
    if (qobject_cast<QGraphicsScene *>(receiver) || qobject_cast<QGraphicsProxyWidget *>(receiver))
        return true;
    for (QObject *o = receiver; o; o = o->parent())
        if (qobject_cast<QGraphicsView *>(o))
            return true;
    return false;
}

bool IsLetThrough(QObject *receiver)
{
    for (QObject *o = receiver; o; o = o->parent())
        for (const auto &[widget, depth] : g_letThrough)
            if (widget && widget.data() == o)
                return true;
    return false;
}

// Drops the events a person makes; everything else passes.
class InputFilter : public QObject
{
protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (g_depth == 0) {
            // The release of an Esc held back during a wait that has ended goes nowhere either.
            if (g_escapePressed && event->type() == QEvent::KeyRelease &&
                !receiver->isWindowType() &&
                static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
                !static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
                g_escapePressed = false;
                return true;
            }
            return false;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
        case QEvent::Drop:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::InputMethod:
            // The system's input comes to the top-level window first, which hands it on to the
            // widget it is for (the one under the mouse, the one with the focus): that delivery
            // is the one decided here. Dropped at the window, a click on the wait's own Cancel
            // would never reach it.
            if (receiver->isWindowType())
                return false;
            if (HandleEscape(event))
                return true;
            if (IsScaledView(receiver))
                return false;
            // Input for a window let through (the wait's own Cancel) passes.
            return g_letThrough.empty() || !IsLetThrough(receiver);
        default:
            return false;
        }
    }
};

// Installed again at the start of each outermost block, so it is asked before any filter
// installed since (the application asks the last installed first).
void InstallFilter()
{
    static QPointer<InputFilter> filter;
    QCoreApplication *app = QCoreApplication::instance();
    if (!filter) {
        filter = new InputFilter;
        filter->setParent(app);
    }
    app->removeEventFilter(filter);
    app->installEventFilter(filter);
}

} // namespace

UserInputBlock::UserInputBlock()
{
    if (!IsUiThread() || !QCoreApplication::instance())
        return;
    if (g_depth == 0)
        InstallFilter();
    ++g_depth;
    m_active = true;
}

UserInputBlock::~UserInputBlock()
{
    if (!m_active)
        return;
    std::erase_if(g_letThrough, [](const auto &entry) { return entry.second == g_depth; });
    std::erase_if(g_onEscape, [](const auto &entry) { return entry.depth == g_depth; });
    --g_depth;
}

void UserInputBlock::OnEscape(std::function<void()> onEscape)
{
    if (m_active)
        g_onEscape.push_back({std::move(onEscape), g_depth, ++g_escapeSerial});
}

void UserInputBlock::LetThrough(WindowHandle window)
{
    if (!m_active)
        return;
    if (Window *w = Window::FromHandle(window); w && w->widget())
        g_letThrough.emplace_back(QPointer<QWidget>(w->widget()), g_depth);
}

bool UserInputBlock::IsActive()
{
    return g_depth > 0;
}

namespace {

unsigned g_actionSerial = 0;
unsigned g_currentAction = 0;
int g_actionDepth = 0;

} // namespace

unsigned CurrentUserAction()
{
    return g_currentAction;
}

UserActionScope::UserActionScope()
{
    if (g_actionDepth++ == 0)
        g_currentAction = ++g_actionSerial == 0 ? ++g_actionSerial : g_actionSerial;
}

UserActionScope::~UserActionScope()
{
    if (--g_actionDepth == 0)
        g_currentAction = 0;
}

bool UserActionScope::IsActionInput(int eventType)
{
    switch (QEvent::Type(eventType)) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

} // namespace zenolo
