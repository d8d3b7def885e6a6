#include "toolkit/CDocumentViewer.h"

#include "framework/app/PathRoots.h"
#include "model/QORDatabase.h"
#include "platform/ui/Cursor.h"
#include "platform/ui/MessageBox.h"
#include "toolkit/CExplorer.h"

#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace zenolo {

namespace {

// The window colour the viewer's class erases with.
constexpr ARGB kWindowColour = 0xFFFFFFFF;

// The top-level window a person sees for a widget: its own window, or, for a window shown scaled
// (held in a scene), the view that shows it.
QWidget *WindowOnScreen(QWidget *widget)
{
    QWidget *top = widget->window();
    if (QGraphicsProxyWidget *proxy = top->graphicsProxyWidget(); proxy && proxy->scene()) {
        const QList<QGraphicsView *> views = proxy->scene()->views();
        if (!views.isEmpty())
            return views.first()->window();
    }
    return top;
}

// Posts WM_CLOSE to a viewer when the window it watches is hidden itself (not when only its
// window is minimised, which takes the viewer along anyway).
class OwnerWatch : public QObject
{
public:
    OwnerWatch(QObject *parent, WindowHandle viewer)
        : QObject(parent)
        , m_viewer(viewer)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            if (auto *owner = qobject_cast<QWidget *>(watched); owner && owner->isHidden())
                PostMessage(m_viewer, WM_CLOSE, 0, 0);
        return false;
    }

private:
    WindowHandle m_viewer;
};

} // namespace

CDocumentViewer::CDocumentViewer() = default;

CDocumentViewer::~CDocumentViewer()
{
    m_embed.reset();
    DestroyWindow();
}

QWidget *CDocumentViewer::CreateWidget(QWidget *parent)
{
    QWidget *widget = Window::CreateWidget(parent);
    // A top-level window owned by the window on the screen that shows the page: above it, and
    // gone with it. (A window shown scaled sits in a scene, which cannot hold a window of its
    // own: the viewer belongs to the view that shows it.)
    if (Window *owner = Window::FromHandle(m_owner); owner && owner->widget())
        widget->setParent(WindowOnScreen(owner->widget()), Qt::Window);
    // Esc anywhere in the viewer closes it, as its close box would: a shortcut of the window,
    // since the browser inside keeps the keys that reach its page to itself.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), widget);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, widget,
                     [this] { PostMessage(handle(), WM_CLOSE, 0, 0); });
    return widget;
}

bool CDocumentViewer::Create(std::wstring_view, std::wstring_view title, std::uint32_t style,
                             const Rect &rect, WindowHandle parent)
{
    m_owner = parent;
    SetBackgroundColour(kWindowColour);
    SetClassCursor(CursorId::Arrow);
    m_embed.reset();
    // Made top-level (no parent window for the layer); the owner is set on the widget.
    if (!CreateEx(0, title, style & kDocumentViewerStyle, rect, 0, 0))
        return false;
    FollowOwner();
    return true;
}

void CDocumentViewer::FollowOwner()
{
    Window *owner = Window::FromHandle(m_owner);
    QWidget *watched = owner ? owner->frameWidget() : nullptr;
    if (!watched || !widget())
        return;
    // Owned by the viewer's widget: the watch ends with the viewer.
    watched->installEventFilter(new OwnerWatch(widget(), handle()));
}

void CDocumentViewer::Raise()
{
    if (!isAlive())
        return;
    if (QWidget *window = frameWidget(); window && window->isMinimized())
        window->showNormal();
    ShowWindow(SW_SHOW);
    BringWindowToTop();
}

bool CDocumentViewer::Navigate(std::wstring_view urlOrPath)
{
    m_embed.reset();
    auto embed = std::make_unique<CExplorerEmbed>();
    if (!isAlive() ||
        !embed->CreateBrowser(L"ExplorerWnd", WS_CHILD | WS_VISIBLE, Rect{}, handle(),
                              kExplorerId)) {
        MessageBox(handle(), L"Failed to create explorer wnd", L"", MB_OK);
        return false;
    }
    m_embed = std::move(embed);
    m_embed->MoveWindow(GetClientRect(), true);
    return m_embed->Navigate2(urlOrPath);
}

LRESULT CDocumentViewer::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE:
        m_embed.reset();
        return Window::OnMessage(msg, wParam, lParam);
    case WM_SIZE: {
        const LRESULT result = Window::OnMessage(msg, wParam, lParam);
        if (m_embed && m_embed->isAlive())
            m_embed->MoveWindow(GetClientRect(), true);
        return result;
    }
    case WM_CLOSE:
        // As a frame window does: closing destroys the window; its owner keeps the object.
        m_embed.reset();
        DestroyWindow();
        return 0;
    default:
        return Window::OnMessage(msg, wParam, lParam);
    }
}

bool OpenDocument(std::unique_ptr<CDocumentViewer> &viewer, Window &page, std::wstring_view title,
                  std::wstring_view fileResource)
{
    // The document already open (and where the person left it) comes back to the front.
    if (viewer && viewer->isAlive() && viewer->document() == fileResource) {
        viewer->Raise();
        return true;
    }
    viewer.reset();
    const wchar_t *path = QORDatabase::FindFileResource(fileResource);
    if (!path || !page.isAlive())
        return false;
    const Rect client = page.GetClientRect();
    const Point origin = page.ClientToScreen({client.left, client.top});
    const Rect screen =
        Rect{origin.x, origin.y, origin.x + client.Width(), origin.y + client.Height()}.Inflate(
            -50, -50);
    auto created = std::make_unique<CDocumentViewer>();
    if (!created->Create(L"DOCVIEWER", title, kDocumentViewerStyle, screen, page.handle()) ||
        !created->Navigate(ExpandPath(path)))
        return false;
    created->SetDocument(fileResource);
    created->ShowWindow(SW_SHOW);
    created->BringWindowToTop();
    viewer = std::move(created);
    return true;
}

} // namespace zenolo
