#include "platform/ui/Window.h"

#include "platform/ui/Cursor.h"
#include "platform/ui/MessageCore_p.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollFrame_p.h"
#include "platform/ui/WindowWidget_p.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QCloseEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <vector>

namespace zenolo {

namespace {

// The window holding the mouse capture (UI thread only).
WindowHandle g_capture = 0;

QWidget *AsWidget(const QPointer<QObject> &object)
{
    return static_cast<QWidget *>(object.data());
}

} // namespace

namespace detail {
// A view that shows a window scaled (ShowScaled), with the window it shows taken out of it, let go
// of once the event it may be handling now is done (below).
void TakeWindowOutOfView(QObject *view, QWidget *shown);
void LetGoOfView(QObject *view);
// The view that shows widget scaled when it is handing an event on now; none otherwise.
QObject *DispatchingView(const QWidget *widget);
// Deletes widget as soon as the event view is handing on is done: before anything else runs,
// so that it goes while what it drew with is still there, as a window not shown scaled does
// (the event may end the program, whose loop then never turns again).
void DeleteAfterDispatch(QObject *view, QWidget *widget);
} // namespace detail

Window::Window() = default;

Window::~Window()
{
    DestroyWindow();
}

bool Window::Create(WindowHandle parent)
{
    if (m_handle)
        return false;
    Window *parentWindow = parent ? detail::LookupWindow(parent) : nullptr;
    QWidget *widget = CreateWidget(parentWindow ? parentWindow->widget() : nullptr);
    return Attach(widget, true);
}

bool Window::CreateEx(std::uint32_t exStyle, std::wstring_view text, std::uint32_t style,
                      const Rect &rect, WindowHandle parent, int id)
{
    if (m_handle)
        return false;
    Window *parentWindow = parent ? detail::LookupWindow(parent) : nullptr;
    if ((style & WS_CHILD) && !parentWindow)
        return false;
    QWidget *parentWidget = parentWindow ? parentWindow->widget() : nullptr;
    m_style = style;
    m_exStyle = exStyle;
    m_id = id;
    m_text = std::wstring(text);

    QWidget *outer = nullptr;
    QWidget *client = nullptr;
    if (parentWidget && (style & WS_CAPTION) == WS_CAPTION) {
        const int caption = GetSystemMetrics(SM_CYCAPTION);
        auto *frame = new detail::CaptionFrame(parentWidget, caption);
        frame->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
        client = CreateWidget(frame);
        client->setGeometry(0, caption, rect.Width(), std::max(0, rect.Height() - caption));
        frame->setClient(client);
        outer = frame;
        m_frame = frame;
    } else if (parentWidget && (style & (WS_HSCROLL | WS_VSCROLL))) {
        // The bars sit beside the client area, inside the window's rectangle.
        auto *frame = new detail::ScrollFrame(parentWidget, (style & WS_HSCROLL) != 0,
                                              (style & WS_VSCROLL) != 0);
        frame->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
        client = CreateWidget(frame);
        frame->setClient(client);
        outer = frame;
        m_frame = frame;
    } else {
        client = CreateWidget(parentWidget);
        outer = client;
        if (parentWidget) {
            client->setGeometry(rect.left, rect.top, rect.Width(), rect.Height());
        } else {
            // A top-level rectangle includes the frame the window manager draws.
            const Size frame = (style & WS_CAPTION) ? GetFrameExtent() : Size{};
            client->setWindowTitle(QString::fromStdWString(m_text));
            client->move(rect.left, rect.top);
            client->resize(std::max(1, rect.Width() - frame.cx),
                           std::max(1, rect.Height() - frame.cy));
        }
    }
    if (!Attach(client, true)) {
        delete outer;
        m_frame.clear();
        return false;
    }
    if (style & WS_DISABLED)
        outer->setEnabled(false);
    if (style & WS_VISIBLE)
        outer->show();
    else if (parentWidget)
        outer->hide();
    return true;
}

QWidget *Window::CreateWidget(QWidget *parent)
{
    return new detail::WindowWidget(parent);
}

bool Window::Attach(QWidget *widget, bool takeOwnership)
{
    if (m_handle || !widget)
        return false;
    m_widget = widget;
    m_ownsWidget = takeOwnership;
    m_destroying = false;
    m_handle = detail::RegisterWindow(this);
    widget->setProperty(detail::kHandleProperty, QVariant::fromValue<qulonglong>(m_handle));
    if (QWidget *frame = AsWidget(m_frame))
        frame->setProperty(detail::kHandleProperty, QVariant::fromValue<qulonglong>(m_handle));
    m_destroyedConnection =
        QObject::connect(widget, &QObject::destroyed, [this] { OnWidgetDestroyed(); });
    OnMessage(WM_CREATE, 0, 0);
    return true;
}

void Window::DestroyWindow()
{
    Teardown(true);
}

void Window::OnWidgetDestroyed()
{
    // Qt deleted the widget (with its parent): the window goes with it.
    m_widget.clear();
    Teardown(false);
}

void Window::Teardown(bool deleteWidget)
{
    if (!m_handle || m_destroying)
        return;
    m_destroying = true;
    OnMessage(WM_DESTROY, 0, 0);
    const WindowHandle handle = m_handle;
    m_handle = 0;
    if (g_capture == handle)
        g_capture = 0;
    detail::UnregisterWindow(handle);
    QObject::disconnect(m_destroyedConnection);
    QWidget *widget = static_cast<QWidget *>(m_widget.data());
    QWidget *frame = AsWidget(m_frame);
    m_widget.clear();
    m_frame.clear();
    if (widget)
        widget->setProperty(detail::kHandleProperty, QVariant());
    if (frame)
        frame->setProperty(detail::kHandleProperty, QVariant());
    // The view of a window shown scaled goes with it. The window may be destroyed by the very
    // input the view is handing on (a Close button that ends the program): the window is taken
    // out of the view's scene before it goes, and the view with its scene stays until that input
    // is done, hidden.
    QObject *view = m_scaledView.data();
    m_scaledView.clear();
    const bool deleting = deleteWidget && m_ownsWidget;
    QWidget *doomed = frame ? frame : widget; // the client widget goes with its frame
    // Qt hands a mouse event on to a widget in a scene through a plain pointer to the widget
    // that took the press, which it reads again once the widget has handled the event: a
    // widget shown scaled is not deleted under that, but hidden, and deleted as soon as the
    // view has handed the event on. Its windows go at once, as they would with it.
    QObject *dispatching = deleting && doomed ? detail::DispatchingView(doomed) : nullptr;
    const bool deferred = dispatching != nullptr;
    if (deferred)
        doomed->hide();
    if (view && deleting)
        detail::TakeWindowOutOfView(view, doomed);
    if (deferred) {
        std::vector<QPointer<QWidget>> inside;
        for (QWidget *child : doomed->findChildren<QWidget *>())
            inside.emplace_back(child);
        for (const QPointer<QWidget> &child : inside)
            if (Window *window = child ? FromWidget(child) : nullptr)
                window->Teardown(false);
        detail::DeleteAfterDispatch(dispatching, doomed);
    } else if (deleting && doomed) {
        delete doomed;
    }
    if (view)
        detail::LetGoOfView(view);
    m_ownsWidget = false;
    m_destroying = false;
    m_paintDc = nullptr;
    PostNcDestroy();
}

QWidget *Window::widget() const
{
    return static_cast<QWidget *>(m_widget.data());
}

QWidget *Window::frameWidget() const
{
    QWidget *frame = AsWidget(m_frame);
    return frame ? frame : widget();
}

Window *Window::FromHandle(WindowHandle handle)
{
    return detail::LookupWindow(handle);
}

Window *Window::FromWidget(const QWidget *widget)
{
    return detail::LookupWindow(detail::HandleOfWidget(widget));
}

LRESULT Window::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(msg, wParam, lParam);
}

LRESULT Window::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        if (m_background) {
            if (auto *dc = reinterpret_cast<DeviceContext *>(wParam)) {
                const Rect r = GetClientRect();
                dc->FillSolid(*m_background, 0, 0, r.Width(), r.Height());
            }
            return 1;
        }
        return 0;
    case WM_SETCURSOR:
        if (QWidget *w = widget())
            w->setCursor(detail::CursorShape(m_classCursor));
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            SendMessage(m_handle, WM_CLOSE, 0, 0);
        return 0;
    default:
        return 0;
    }
}

bool Window::PreTranslateMessage(UINT, WPARAM, LPARAM)
{
    return false;
}

// ---- styles, identity, text -----------------------------------------------------------------

void Window::ModifyStyle(std::uint32_t remove, std::uint32_t add)
{
    m_style = (m_style & ~remove) | add;
}

void Window::ModifyStyleEx(std::uint32_t remove, std::uint32_t add)
{
    m_exStyle = (m_exStyle & ~remove) | add;
}

void Window::SetWindowText(std::wstring_view text)
{
    m_text = std::wstring(text);
    if (QWidget *w = widget()) {
        if (w->isWindow())
            w->setWindowTitle(QString::fromStdWString(m_text));
        frameWidget()->update();
    }
}

WindowHandle Window::GetParent() const
{
    QWidget *frame = frameWidget();
    if (!frame)
        return 0;
    for (QWidget *p = frame->parentWidget(); p; p = p->parentWidget()) {
        if (WindowHandle h = detail::HandleOfWidget(p)) {
            Window *w = FromHandle(h);
            // The title-bar frame of a captioned window is not its client: children sit inside.
            if (w && w->widget() == p)
                return h;
        }
    }
    return 0;
}

std::vector<Window *> Window::GetChildren() const
{
    std::vector<Window *> children;
    QWidget *client = widget();
    if (!client)
        return children;
    for (QObject *object : client->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (!child)
            continue;
        Window *w = FromWidget(child);
        if (w && w->frameWidget() == child)
            children.push_back(w);
    }
    return children;
}

Window *Window::GetDlgItem(int id) const
{
    for (Window *child : GetChildren()) {
        if (child->GetDlgCtrlID() == id)
            return child;
    }
    return nullptr;
}

// ---- geometry ------------------------------------------------------------------------------

Rect Window::GetClientRect() const
{
    QWidget *w = widget();
    return w ? Rect{0, 0, w->width(), w->height()} : Rect{};
}

Rect Window::GetWindowRect() const
{
    QWidget *frame = frameWidget();
    if (!frame)
        return {};
    if (frame->isWindow()) {
        const QRect g = frame->frameGeometry();
        return {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    }
    const QPoint topLeft = frame->mapToGlobal(QPoint(0, 0));
    return {topLeft.x(), topLeft.y(), topLeft.x() + frame->width(),
            topLeft.y() + frame->height()};
}

void Window::MoveWindow(int x, int y, int width, int height, bool repaint)
{
    QWidget *frame = frameWidget();
    if (!frame)
        return;
    if (frame->isWindow()) {
        const Size extent = (m_style & WS_CAPTION) ? GetFrameExtent() : Size{};
        frame->move(x, y);
        frame->resize(std::max(1, width - extent.cx), std::max(1, height - extent.cy));
    } else {
        frame->setGeometry(x, y, std::max(0, width), std::max(0, height));
        // A hidden frame gets its resize event only when shown: it lays out its client now.
        if (auto *scroll = dynamic_cast<detail::ScrollFrame *>(frame)) {
            scroll->layoutChildren();
        } else if (QWidget *client = widget(); client && client != frame && !frame->isVisible()) {
            QResizeEvent resized(frame->size(), frame->size());
            QApplication::sendEvent(frame, &resized);
        }
    }
    if (repaint)
        frame->update();
}

void Window::MoveWindow(const Rect &rect, bool repaint)
{
    MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), repaint);
}

Point Window::ClientToScreen(Point p) const
{
    QWidget *w = widget();
    if (!w)
        return p;
    const QPoint g = w->mapToGlobal(QPoint(p.x, p.y));
    return {g.x(), g.y()};
}

Point Window::ScreenToClient(Point p) const
{
    QWidget *w = widget();
    if (!w)
        return p;
    const QPoint c = w->mapFromGlobal(QPoint(p.x, p.y));
    return {c.x(), c.y()};
}

Point Window::MapPointTo(const Window &other, Point p) const
{
    return other.ScreenToClient(ClientToScreen(p));
}

int Window::CaptionHeight() const
{
    return dynamic_cast<detail::CaptionFrame *>(AsWidget(m_frame)) ? GetSystemMetrics(SM_CYCAPTION)
                                                                     : 0;
}

// ---- visibility, z-order, state -------------------------------------------------------------

bool Window::ShowWindow(int command)
{
    QWidget *frame = frameWidget();
    if (!frame)
        return false;
    const bool wasVisible = !frame->isHidden();
    const bool show = command != SW_HIDE;
    if (show != wasVisible) {
        OnMessage(WM_SHOWWINDOW, show ? 1 : 0, 0);
        frame = frameWidget();
        if (!frame)
            return wasVisible;
    }
    frame->setVisible(show);
    if (auto *view = qobject_cast<QWidget *>(m_scaledView.data()))
        view->setVisible(show);
    if (show)
        m_style |= WS_VISIBLE;
    else
        m_style &= ~WS_VISIBLE;
    return wasVisible;
}

namespace detail {

// The top-level window a person sees when a window is shown scaled: a view of a scene that holds
// the window itself. Closing it asks the window to close, as its own title bar would.
class ScaledView : public QGraphicsView
{
public:
    ScaledView(QGraphicsScene *scene, WindowHandle window, QWidget *shown)
        : QGraphicsView(scene), m_window(window), m_shown(shown)
    {
        // The scene does not hear of every change inside the window (a child shown or hidden
        // behind another's back, a picture swapped without a paint request): the view draws
        // the window anew within a tenth of a second of any change it sees there, and once a
        // second in any case, so the screen never lags. A window that sits still is not drawn
        // ten times a second: each drawing scales the whole window.
        m_refresh.setInterval(100);
        QObject::connect(&m_refresh, &QTimer::timeout, this, [this] {
            if (!isVisible())
                return;
            if (m_changed || ++m_quietTicks >= kTicksPerRefresh) {
                m_changed = false;
                m_quietTicks = 0;
                viewport()->update();
            }
        });
        m_refresh.start();
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::UpdateRequest:
        case QEvent::UpdateLater:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ZOrderChange:
        case QEvent::ParentChange:
        case QEvent::EnabledChange:
            if (!m_changed && watched->isWidgetType() && m_shown &&
                static_cast<QWidget *>(watched)->window() == m_shown)
                m_changed = true;
            break;
        default:
            break;
        }
        return QGraphicsView::eventFilter(watched, e);
    }

protected:
    // Tab and Shift+Tab go to the window's focused widget as every other key does, so that the
    // window (its pre-translation, IsDialogMessage) moves the focus, skipping what is hidden or
    // disabled; the scene's own tab handling would walk Qt's focus chain instead.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::DeferredDelete) // the view's own end
            return QGraphicsView::event(e);
        const Handling handling(*this);
        if (e->type() == QEvent::KeyPress && m_shown) {
            auto *key = static_cast<QKeyEvent *>(e);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                QWidget *target = QApplication::focusWidget();
                if (!target || !m_shown->isAncestorOf(target))
                    target = m_shown->focusWidget();
                if (!target)
                    target = m_shown;
                QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(),
                               key->isAutoRepeat(), ushort(key->count()));
                QCoreApplication::sendEvent(target, &copy);
                e->accept();
                return true;
            }
        }
        return QGraphicsView::event(e);
    }
    // The mouse comes through the viewport.
    bool viewportEvent(QEvent *e) override
    {
        const Handling handling(*this);
        return QGraphicsView::viewportEvent(e);
    }
    void closeEvent(QCloseEvent *e) override
    {
        e->ignore();
        PostMessage(m_window, WM_CLOSE, 0, 0);
    }

public:
    // Whether an event is being handed on through the view now (what it shows may be destroyed
    // by it: the view and its scene must outlive it).
    bool handling() const { return m_handling > 0; }
    // A widget destroyed under the event handed on now goes when the view is done with it.
    void DeleteAfterDispatch(QWidget *widget) { m_afterDispatch.emplace_back(widget); }

    ~ScaledView() override { DeleteDoomed(); }

private:
    struct Handling
    {
        explicit Handling(ScaledView &view) : m_view(view) { ++m_view.m_handling; }
        ~Handling()
        {
            if (--m_view.m_handling == 0)
                m_view.DeleteDoomed();
        }
        ScaledView &m_view;
    };

    void DeleteDoomed()
    {
        // Taken first: deleting a widget may hand on events of its own.
        std::vector<QPointer<QWidget>> doomed;
        doomed.swap(m_afterDispatch);
        for (const QPointer<QWidget> &widget : doomed)
            delete widget.data();
    }

    static constexpr int kTicksPerRefresh = 10;

    WindowHandle m_window;
    QPointer<QWidget> m_shown;
    QTimer m_refresh;
    bool m_changed = true;
    int m_quietTicks = 0;
    int m_handling = 0;
    std::vector<QPointer<QWidget>> m_afterDispatch;
};

void TakeWindowOutOfView(QObject *view, QWidget *shown)
{
    if (auto *scaled = dynamic_cast<ScaledView *>(view))
        scaled->hide();
    // Out of the scene first: the scene's proxy would go with the window, under the event it
    // is handing on to it.
    QGraphicsProxyWidget *proxy = shown ? shown->graphicsProxyWidget() : nullptr;
    if (proxy)
        proxy->setWidget(nullptr);
}

QObject *DispatchingView(const QWidget *widget)
{
    const QGraphicsProxyWidget *proxy = widget ? widget->window()->graphicsProxyWidget() : nullptr;
    if (!proxy || !proxy->scene())
        return nullptr;
    for (QGraphicsView *view : proxy->scene()->views())
        if (auto *scaled = dynamic_cast<ScaledView *>(view); scaled && scaled->handling())
            return scaled;
    return nullptr;
}

void DeleteAfterDispatch(QObject *view, QWidget *widget)
{
    if (auto *scaled = dynamic_cast<ScaledView *>(view))
        scaled->DeleteAfterDispatch(widget);
    else
        delete widget;
}

void LetGoOfView(QObject *view)
{
    auto *scaled = dynamic_cast<ScaledView *>(view);
    if (scaled && scaled->handling()) {
        scaled->hide();
        view->deleteLater();
        return;
    }
    delete view;
}

} // namespace detail

bool Window::ShowScaled(double factor)
{
    QWidget *w = widget();
    if (!w || !w->isWindow() || !(factor < 1.0) || !(factor > 0.0) || m_scaledView)
        return false;
    const bool visible = w->isVisible();
    const QPoint at = w->pos();
    w->hide();
    auto *scene = new QGraphicsScene;
    auto *view = new detail::ScaledView(scene, m_handle, w);
    scene->setParent(view);
    QGraphicsProxyWidget *proxy = scene->addWidget(w);
    // The window sits at the scene's origin; the view is where the window was.
    proxy->setPos(0, 0);
    // The window keeps its own size and coordinates; the view draws it smaller and maps the
    // mouse back, with smooth pictures and text.
    view->setTransform(QTransform::fromScale(factor, factor));
    view->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                         QPainter::TextAntialiasing);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view->setSceneRect(QRectF(0, 0, w->width(), w->height()));
    view->setFixedSize(int(std::ceil(w->width() * factor)), int(std::ceil(w->height() * factor)));
    view->setWindowTitle(w->windowTitle());
    view->move(at);
    m_scaledView = view;
    if (visible) {
        w->show();
        view->show();
    }
    return true;
}

double Window::scaleOnScreen() const
{
    auto *view = qobject_cast<QGraphicsView *>(m_scaledView.data());
    return view ? view->transform().m11() : 1.0;
}

bool Window::IsWindowVisible() const
{
    QWidget *frame = frameWidget();
    return frame && frame->isVisible();
}

bool Window::EnableWindow(bool enable)
{
    QWidget *frame = frameWidget();
    if (!frame)
        return false;
    const bool wasDisabled = !frame->isEnabled();
    if (wasDisabled == enable) {
        frame->setEnabled(enable);
        if (enable)
            m_style &= ~WS_DISABLED;
        else
            m_style |= WS_DISABLED;
        OnMessage(WM_ENABLE, enable ? 1 : 0, 0);
        if (QWidget *w = widget())
            w->update();
    }
    return wasDisabled;
}

bool Window::IsWindowEnabled() const
{
    QWidget *frame = frameWidget();
    return frame && frame->isEnabled();
}

void Window::BringWindowToTop()
{
    if (auto *view = qobject_cast<QWidget *>(m_scaledView.data())) {
        view->raise();
        view->activateWindow();
        return;
    }
    if (QWidget *frame = frameWidget()) {
        frame->raise();
        if (frame->isWindow())
            frame->activateWindow();
    }
}

void Window::SendToBottom()
{
    if (QWidget *frame = frameWidget())
        frame->lower();
}

// ---- painting ------------------------------------------------------------------------------

void Window::Invalidate(bool)
{
    if (QWidget *w = widget())
        w->update();
}

void Window::InvalidateRect(const Rect &rect, bool)
{
    if (QWidget *w = widget())
        w->update(QRect(rect.left, rect.top, rect.Width(), rect.Height()));
}

void Window::UpdateWindow()
{
    if (QWidget *w = widget()) {
        if (w->isVisible())
            w->repaint();
    }
}

Bitmap Window::Snapshot(bool wholeWindow) const
{
    QWidget *w = wholeWindow ? frameWidget() : widget();
    if (!w || w->width() <= 0 || w->height() <= 0)
        return {};
    Bitmap bitmap(w->width(), w->height());
    // Rendered into our own bitmap: the same as what the window shows, also for a window that
    // is hidden at the moment.
    w->render(&bitmap.image(), QPoint(), QRegion(), QWidget::DrawWindowBackground |
                                                        QWidget::DrawChildren);
    return bitmap;
}

// ---- input ---------------------------------------------------------------------------------

void Window::SetFocus()
{
    QWidget *w = widget();
    if (!w)
        return;
    // The window that must be active for the keyboard to reach the widget: its own top-level
    // window, or, for a window shown scaled (held in a scene), the view that shows it.
    QWidget *top = w->window();
    if (QGraphicsProxyWidget *proxy = top ? top->graphicsProxyWidget() : nullptr;
        proxy && proxy->scene() && !proxy->scene()->views().isEmpty())
        top = proxy->scene()->views().first()->window();
    if (top && !top->isActiveWindow() && top->isVisible())
        top->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
}

WindowHandle Window::GetFocus()
{
    // A window shown scaled sits in a scene: the application's focus is then the view that
    // shows it, and the window's own focused widget is the one the scene's proxy holds.
    QWidget *focus = QApplication::focusWidget();
    while (auto *view = qobject_cast<QGraphicsView *>(focus)) {
        QGraphicsScene *scene = view->scene();
        auto *proxy = scene ? dynamic_cast<QGraphicsProxyWidget *>(scene->focusItem()) : nullptr;
        if (!proxy || !proxy->widget())
            break;
        QWidget *inner = proxy->widget()->focusWidget();
        focus = inner ? inner : proxy->widget();
    }
    return detail::HandleOfWidget(focus);
}

void Window::SetCapture()
{
    if (!m_handle || g_capture == m_handle)
        return;
    const WindowHandle old = g_capture;
    g_capture = m_handle;
    if (old)
        SendMessage(old, WM_CAPTURECHANGED, 0, LPARAM(m_handle));
}

void Window::ReleaseCapture()
{
    const WindowHandle old = g_capture;
    g_capture = 0;
    if (old)
        SendMessage(old, WM_CAPTURECHANGED, 0, 0);
}

WindowHandle Window::GetCapture()
{
    if (g_capture && !IsWindow(g_capture))
        g_capture = 0;
    return g_capture;
}

void Window::TrackMouseLeave()
{
    m_trackLeave = true;
}

bool Window::takeMouseLeaveTracking()
{
    const bool tracked = m_trackLeave;
    m_trackLeave = false;
    return tracked;
}

void Window::SetClassCursor(CursorId cursor)
{
    m_classCursor = int(cursor);
}

} // namespace zenolo
