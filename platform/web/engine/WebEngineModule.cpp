// The browser engine of the web view (WebEngine.h): Qt WebEngine, in a module of its own that
// the view loads when the first browser is prepared or made.

#include "platform/web/WebEngine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>
#include <cstdio>
#include <vector>

// Qt WebEngine's own start: the GL context its pages share with the windows. It runs by itself
// when the engine is loaded before the application object exists; loaded later, it is called
// once before the first view.
namespace QtWebEngineCore {
void initialize();
} // namespace QtWebEngineCore

namespace zenolo::web {

namespace {

void (*g_onRefused)() = nullptr;

// The one profile of the process's pages: in memory only, so that no cookies, caches or
// history of the pages are left on disk.
QWebEngineProfile *SharedProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        // Owned by the application, so that it goes before Qt WebEngine shuts down.
        profile = new QWebEngineProfile(QCoreApplication::instance());
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    return profile;
}

// Chromium's code for a load cut short (by the next navigation, or a stop): no failure to show.
constexpr int kLoadAborted = -3;

// A page that follows only allowed addresses and opens no windows. The program's own failure
// page is the one document it loads from its text (a data address), once each time it asks.
class GuardedPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

    void ShowOwnPage(const QString &html)
    {
        m_ownPageNext = true;
        setHtml(html);
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        if (IsAllowedScheme(url.scheme()) || url.scheme() == QLatin1String("about"))
            return true;
        if (m_ownPageNext && isMainFrame && url.scheme() == QLatin1String("data")) {
            m_ownPageNext = false;
            return true;
        }
        if (g_onRefused)
            g_onRefused();
        std::fprintf(stderr, "WebView: refused to open %s\n",
                     url.toDisplayString().toUtf8().constData());
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &, int,
                                  const QString &) override
    {
        // A page's console is its own business.
    }

private:
    bool m_ownPageNext = false;
};

// The view of a scene that shows the window of widget scaled (Window::ShowScaled), with the
// proxy that holds that window; none for a window shown as it is.
QGraphicsView *ScaledViewOf(QWidget *widget, QGraphicsProxyWidget **proxyOut = nullptr)
{
    QWidget *top = widget ? widget->window() : nullptr;
    QGraphicsProxyWidget *proxy = top ? top->graphicsProxyWidget() : nullptr;
    if (!proxy || !proxy->scene())
        return nullptr;
    const QList<QGraphicsView *> views = proxy->scene()->views();
    if (views.isEmpty())
        return nullptr;
    if (proxyOut)
        *proxyOut = proxy;
    return views.first();
}

// Keeps a browser on the screen when its window is shown scaled. A scene draws the widgets it
// holds into its own picture, which the browser's page (drawn by its own process) never reaches:
// there the browser goes on top of the view that shows the scene, over the place and at the
// size at which the view shows the browser's frame, with the page zoomed by the same factor, so
// it reads as the rest of the window. The frame's moves, sizes and showings are followed; a
// timer catches those of the frame's parents.
class ScaledPlacement : public QObject
{
public:
    ScaledPlacement(QWidget *host, QWebEngineView *view)
        : QObject(host), m_host(host), m_view(view)
    {
        host->installEventFilter(this);
        m_follow.setInterval(50);
        QObject::connect(&m_follow, &QTimer::timeout, this, [this] { Place(); });
        m_follow.start();
        // A new page may come with its own zoom: the view's factor is set again.
        QObject::connect(view, &QWebEngineView::loadFinished, this, [this] {
            if (m_view && m_view->parentWidget() != m_host)
                if (QGraphicsView *scaled = ScaledViewOf(m_host))
                    m_view->setZoomFactor(scaled->transform().m11());
        });
    }

    void Place()
    {
        if (!m_host || !m_view)
            return;
        QGraphicsProxyWidget *proxy = nullptr;
        QGraphicsView *scaled = ScaledViewOf(m_host, &proxy);
        if (!scaled) {
            // Shown as it is: the browser fills its frame.
            if (m_view->parentWidget() != m_host) {
                m_view->setParent(m_host);
                if (m_host->layout())
                    m_host->layout()->addWidget(m_view);
                m_view->setZoomFactor(1.0);
                m_view->clearMask();
                m_visible = QRegion();
                m_view->show();
            }
            return;
        }
        QWidget *viewport = scaled->viewport();
        if (m_view->parentWidget() != viewport) {
            if (m_host->layout())
                m_host->layout()->removeWidget(m_view);
            m_view->setParent(viewport);
            // Keys the page does not take reach the viewport: they go on to the frame's window
            // as on a window shown as it is (Esc on a popup that holds the browser closes it).
            viewport->installEventFilter(this);
        }
        // The frame's rectangle in the window, then in the scene and on the view's viewport.
        const QWidget *top = m_host->window();
        const QRect inWindow(m_host->mapTo(top, QPoint(0, 0)), m_host->size());
        const QRectF inScene = proxy->mapRectToScene(QRectF(inWindow));
        const double factor = scaled->transform().m11();
        const QRect onView(scaled->mapFromScene(inScene.topLeft()),
                           QSize(qRound(inScene.width() * factor), qRound(inScene.height() * factor)));
        if (m_view->geometry() != onView)
            m_view->setGeometry(onView);
        if (factor > 0 && std::abs(m_view->zoomFactor() - factor) > 1e-3)
            m_view->setZoomFactor(factor);
        const bool shown = m_host->isVisible() && scaled->isVisible();
        if (m_view->isVisible() != shown) {
            m_view->setVisible(shown);
            if (shown)
                m_view->raise();
        }
        // What lies above the frame in the window (a button over the page, a popup over the
        // page) stays in sight: the browser leaves those places to the view beneath.
        QRegion visible(QRect(QPoint(0, 0), onView.size()));
        for (const QRect &above : CoveringRects(top)) {
            const QRectF inSceneAbove = proxy->mapRectToScene(QRectF(above));
            const QRectF onViewAbove(QPointF(scaled->mapFromScene(inSceneAbove.topLeft())) -
                                         QPointF(onView.topLeft()),
                                     inSceneAbove.size() * factor);
            visible -= onViewAbove.toAlignedRect();
        }
        if (visible != m_visible) {
            m_visible = visible;
            if (visible == QRegion(QRect(QPoint(0, 0), onView.size())))
                m_view->clearMask();
            else
                m_view->setMask(visible);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The page hands the keys it does not take to the view's parent: on a window shown
        // scaled that is the scaled view, which knows nothing of the frame; they are handed to
        // the frame instead.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
            m_host && m_view && m_view->parentWidget() != m_host &&
            watched == m_view->parentWidget() && HoldsFocus()) {
            QCoreApplication::sendEvent(m_host, event);
            return true;
        }
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            if (watched == m_host)
                Place();
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool HoldsFocus() const
    {
        const QWidget *focus = QApplication::focusWidget();
        return focus && (focus == m_view || m_view->isAncestorOf(focus));
    }
    // The rectangles (in the coordinates of top) of the shown widgets stacked above the frame:
    // the later siblings of the frame and of each of its parents up to the window.
    std::vector<QRect> CoveringRects(const QWidget *top) const
    {
        std::vector<QRect> rects;
        const QRect frame(m_host->mapTo(top, QPoint(0, 0)), m_host->size());
        for (const QWidget *w = m_host; w && w != top; w = w->parentWidget()) {
            const QWidget *parent = w->parentWidget();
            if (!parent)
                break;
            const QObjectList &siblings = parent->children();
            const qsizetype at = siblings.indexOf(const_cast<QWidget *>(w));
            for (qsizetype i = at + 1; i >= 1 && i < siblings.size(); ++i) {
                const auto *sibling = qobject_cast<const QWidget *>(siblings[i]);
                if (!sibling || sibling->isWindow() || !sibling->isVisible() || sibling == m_view)
                    continue;
                const QRect r(sibling->mapTo(top, QPoint(0, 0)), sibling->size());
                if (r.intersects(frame))
                    rects.push_back(r.intersected(frame));
            }
        }
        return rects;
    }

    QPointer<QWidget> m_host;
    QPointer<QWebEngineView> m_view;
    QTimer m_follow;
    QRegion m_visible;
};

class Page final : public EnginePage
{
public:
    Page(QWidget *host, std::function<void(LoadStatus)> onLoading)
    {
        auto *layout = qobject_cast<QVBoxLayout *>(host->layout());
        if (!layout) {
            layout = new QVBoxLayout(host);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        auto *view = new QWebEngineView(host);
        auto *page = new GuardedPage(SharedProfile(), view);
        // A page that cannot be loaded shows the program's failure page, not the engine's own.
        page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        view->setPage(page);
        view->setContextMenuPolicy(Qt::NoContextMenu);
        layout->addWidget(view);
        m_view = view;
        m_page = page;
        // On a window shown scaled the browser may sit outside its frame's widgets (above): it
        // goes with the frame all the same.
        QObject::connect(host, &QObject::destroyed, view, [view] { delete view; });
        auto *placement = new ScaledPlacement(host, view);
        placement->Place();
        QObject::connect(page, &QWebEnginePage::loadingChanged, host,
                         [onLoading = std::move(onLoading)](const QWebEngineLoadingInfo &info) {
                             switch (info.status()) {
                             case QWebEngineLoadingInfo::LoadStartedStatus:
                                 onLoading(LoadStatus::Started);
                                 break;
                             case QWebEngineLoadingInfo::LoadSucceededStatus:
                                 onLoading(LoadStatus::Succeeded);
                                 break;
                             case QWebEngineLoadingInfo::LoadStoppedStatus:
                                 onLoading(LoadStatus::Stopped);
                                 break;
                             case QWebEngineLoadingInfo::LoadFailedStatus:
                                 onLoading(info.errorCode() == kLoadAborted ? LoadStatus::Aborted
                                                                            : LoadStatus::Failed);
                                 break;
                             }
                         });
    }

    QWidget *View() const override { return m_view.data(); }

    void Load(const QString &url, const QByteArray *postData,
              const QList<QPair<QByteArray, QByteArray>> &headers) override
    {
        if (!m_view)
            return;
        QWebEngineHttpRequest request{QUrl(url)};
        if (postData) {
            request.setMethod(QWebEngineHttpRequest::Post);
            request.setPostData(*postData);
        }
        for (const auto &header : headers)
            request.setHeader(header.first, header.second);
        m_view->load(request);
    }

    void ShowOwnPage(const QString &html) override
    {
        if (m_page)
            m_page->ShowOwnPage(html);
    }

    QString Url() const override { return m_view ? m_view->url().toString() : QString(); }
    QString Title() const override { return m_view ? m_view->title() : QString(); }

    void RunScript(const QString &script, std::function<void(const QString &)> done) override
    {
        if (!m_view)
            return;
        m_view->page()->runJavaScript(script, [done = std::move(done)](const QVariant &result) {
            done(result.toString());
        });
    }

private:
    QPointer<QWebEngineView> m_view;
    QPointer<GuardedPage> m_page;
};

void Prepare(QWidget *windowWidget)
{
    // A view that is never shown, with a page of the shared profile: making them starts the
    // engine (and the view's drawing), and its first load starts the process that draws pages.
    // Made inside the window that will show browsers (on the view that shows it scaled, where
    // its browsers go), it also turns that window's drawing to the GPU path that browsers need,
    // which makes a GL context on the window's thread: that wait comes now, not when a page
    // with a browser is opened.
    QWidget *parent = nullptr;
    if (windowWidget) {
        QGraphicsView *scaled = ScaledViewOf(windowWidget);
        parent = scaled ? scaled->viewport() : windowWidget->window();
    }
    auto *view = new QWebEngineView(parent);
    if (parent)
        view->setGeometry(0, 0, 1, 1); // a child made after its window shows stays hidden
    else
        view->setAttribute(Qt::WA_DontShowOnScreen);
    view->setPage(new GuardedPage(SharedProfile(), view));
    QPointer<QWebEngineView> guard(view);
    QObject::connect(view, &QWebEngineView::loadFinished, view,
                     [guard] {
                         if (guard)
                             guard->deleteLater();
                     },
                     Qt::QueuedConnection);
    // A program that ends before the load takes the view first, before the profile goes.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, view,
                     [guard] { delete guard.data(); });
    view->load(QUrl(QStringLiteral("about:blank")));
}

EnginePage *CreatePage(QWidget *host, std::function<void(LoadStatus)> onLoading)
{
    return new Page(host, std::move(onLoading));
}

} // namespace

} // namespace zenolo::web

extern "C" __attribute__((visibility("default"))) const zenolo::web::Engine *
ZenoloWebEngine(void (*onRefused)())
{
    static const zenolo::web::Engine engine{&zenolo::web::Prepare, &zenolo::web::CreatePage};
    static const bool started = [] {
        QtWebEngineCore::initialize();
        return true;
    }();
    (void)started;
    zenolo::web::g_onRefused = onRefused;
    return &engine;
}
