#include "platform/web/WebView.h"

#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/PrivateLibrary.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessagePump.h"
#include "platform/web/WebEngine.h"

#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QOpenGLWidget>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zenolo {

namespace {

std::atomic<int> g_refused{0};

using web::IsAllowedScheme;

// The scheme of an address, when it has one ("c:" of a drive letter is not one; "//" of a path
// root is a path).
QString SchemeOf(std::wstring_view text)
{
    const size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos || colon < 2)
        return {};
    for (size_t i = 0; i < colon; ++i) {
        const wchar_t c = text[i];
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                        (i > 0 && ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.'));
        if (!ok)
            return {};
    }
    return QString::fromWCharArray(text.data(), qsizetype(colon));
}

// Qt WebEngine, loaded and started after the application object, says that it would rather have
// been loaded before (and its shared GL context made then): it is loaded late on purpose, so
// those two lines go.
QtMessageHandler g_previousHandler = nullptr;

void QuietLateLoadNote(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")) ||
        text.startsWith(QLatin1String("Attribute Qt::AA_ShareOpenGLContexts must be set before")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

void CountRefused()
{
    ++g_refused;
}

// The engine, loaded on first use; none when its module cannot be loaded (said once).
const web::Engine *Engine()
{
    static const web::Engine *engine = [] () -> const web::Engine * {
        std::string tried;
        std::vector<std::string> candidates;
        for (const std::string &folder : ModuleFolders())
            candidates.push_back(folder + "/" + web::kEngineModuleName);
        for (const std::string &candidate : candidates) {
            if (access(candidate.c_str(), R_OK) != 0)
                continue;
            g_previousHandler = qInstallMessageHandler(QuietLateLoadNote);
            const web::Engine *found = nullptr;
            if (void *module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                auto entry = reinterpret_cast<web::EngineEntry>(dlsym(module, web::kEngineEntryName));
                found = entry ? entry(&CountRefused) : nullptr;
                if (!found)
                    tried += " " + candidate + ": no engine in it";
            } else {
                tried += std::string(" ") + dlerror();
            }
            qInstallMessageHandler(g_previousHandler);
            if (found)
                return found;
        }
        std::fprintf(stderr, "WebView: the browser engine (%s) could not be loaded:%s\n",
                     web::kEngineModuleName, tried.empty() ? " not found" : tried.c_str());
        return nullptr;
    }();
    return engine;
}

} // namespace

struct WebView::Private
{
    std::unique_ptr<web::EnginePage> engine;
    QPointer<QWidget> view;
    QString failurePage;
    // Counts the navigations asked for: a failure page queued for one is not shown over the next.
    int navigation = 0;
    // The failure page is being loaded in place of the page asked for.
    bool loadingFailurePage = false;
};

namespace {

bool g_prepared = false;

} // namespace

void WebView::Prepare(const Window *window)
{
    if (g_prepared)
        return;
    g_prepared = true;
    // The engine's start (and its view's drawing) comes now, not when a page with a browser
    // is opened.
    if (const web::Engine *engine = Engine())
        engine->prepare(window ? window->widget() : nullptr);
}

void WebView::PrepareWindow(const Window &window)
{
    // A browser draws through the GPU: the first one in a window turns the whole window's
    // drawing to that path, and a window already on the screen is then made anew by the window
    // system (it vanishes from the screen meanwhile). A child that draws that way itself, never
    // shown, turns the window to it before it is first made.
    QWidget *widget = window.widget();
    if (!widget || Application::IsHeadless())
        return;
    QWidget *top = widget->window();
    // A window shown scaled is shown by a view (Window::ShowScaled): the browsers in it stand on
    // that view.
    if (QGraphicsProxyWidget *proxy = top->graphicsProxyWidget();
        proxy && proxy->scene() && !proxy->scene()->views().isEmpty())
        top = proxy->scene()->views().first()->viewport();
    if (top->findChild<QOpenGLWidget *>(QStringLiteral("zenolo-browser-ready"),
                                        Qt::FindDirectChildrenOnly))
        return;
    auto *ready = new QOpenGLWidget(top);
    ready->setObjectName(QStringLiteral("zenolo-browser-ready"));
    ready->setGeometry(0, 0, 1, 1);
    ready->hide();
}

bool WebView::IsPrepared()
{
    return g_prepared;
}

WebView::WebView()
    : d(std::make_unique<Private>())
{}

WebView::~WebView()
{
    DestroyWindow();
}

bool WebView::IsAllowedAddress(std::wstring_view urlOrPath)
{
    if (urlOrPath.empty())
        return false;
    const QString scheme = SchemeOf(urlOrPath);
    return scheme.isEmpty() || IsAllowedScheme(scheme);
}

std::wstring WebView::ToUrl(std::wstring_view urlOrPath)
{
    if (!IsAllowedAddress(urlOrPath))
        return {};
    if (!SchemeOf(urlOrPath).isEmpty())
        return std::wstring(urlOrPath);
    std::wstring path(urlOrPath);
    // A document folder opens at its index page, as a web server would serve it.
    if (IsFolder(path) && IsFile(CombinePath(path, L"index.html")))
        path = CombinePath(path, L"index.html");
    const std::string native = ResolveNativePath(path);
    return QUrl::fromLocalFile(QString::fromStdString(native)).toString().toStdWString();
}

QWidget *WebView::CreateWidget(QWidget *parent)
{
    // The layer's own widget hosts the view, so that the window keeps its messages (size,
    // focus) and the page fills its client area.
    QWidget *host = Window::CreateWidget(parent);
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    g_prepared = true;
    const web::Engine *engine = Engine();
    if (!engine)
        return host; // no browser: nothing is opened in it
    d->engine.reset(engine->createPage(host, [this](web::LoadStatus status) {
        switch (status) {
        case web::LoadStatus::Started:
            m_loading = true;
            break;
        case web::LoadStatus::Succeeded:
            OnLoadEnded(true, false, d->navigation);
            break;
        case web::LoadStatus::Stopped:
        case web::LoadStatus::Aborted:
            OnLoadEnded(false, false, d->navigation);
            break;
        case web::LoadStatus::Failed:
            OnLoadEnded(false, true, d->navigation);
            break;
        }
    }));
    d->view = d->engine->View();
    return host;
}

void WebView::OnLoadEnded(bool ok, bool failedToLoad, int navigation)
{
    if (d->loadingFailurePage) {
        // The failure page stands in for the page asked for, which failed.
        d->loadingFailurePage = false;
        m_showsFailurePage = ok;
        ok = false;
    } else if (failedToLoad && d->engine) {
        // Shown once the engine is done with the failed load, unless another was asked for.
        m_lastLoadOk = false;
        QPointer<QWidget> view = d->view;
        QMetaObject::invokeMethod(
            view,
            [this, view, navigation] {
                if (!view || !d->engine || navigation != d->navigation)
                    return;
                d->loadingFailurePage = true;
                d->engine->ShowOwnPage(d->failurePage.isEmpty()
                                         ? QStringLiteral("<!DOCTYPE html><html></html>")
                                         : d->failurePage);
            },
            Qt::QueuedConnection);
        return; // still loading: the failure page comes
    }
    m_loading = false;
    m_lastLoadOk = ok;
    ++m_loadsFinished;
}

void WebView::SetFailurePage(std::wstring html)
{
    d->failurePage = QString::fromStdWString(html);
}

bool WebView::Navigate(std::wstring_view urlOrPath, const std::string *postData,
                       std::wstring_view headers)
{
    if (!d->view || !d->engine)
        return false;
    const std::wstring address = ToUrl(urlOrPath);
    if (address.empty()) {
        ++g_refused;
        return false;
    }
    const QByteArray post = postData ? QByteArray(postData->data(), qsizetype(postData->size()))
                                     : QByteArray();
    QList<QPair<QByteArray, QByteArray>> fields;
    const QString lines = QString::fromWCharArray(headers.data(), qsizetype(headers.size()));
    for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        fields.append({line.left(colon).trimmed().toUtf8(), line.mid(colon + 1).trimmed().toUtf8()});
    }
    m_loading = true;
    m_showsFailurePage = false;
    d->loadingFailurePage = false;
    ++d->navigation;
    d->engine->Load(QString::fromStdWString(address), postData ? &post : nullptr, fields);
    return true;
}

std::wstring WebView::GetLocationUrl() const
{
    return d->engine ? d->engine->Url().toStdWString() : std::wstring();
}

std::wstring WebView::GetTitle() const
{
    return d->engine ? d->engine->Title().toStdWString() : std::wstring();
}

QWidget *WebView::pageView() const
{
    return d->view.data();
}

int WebView::RefusedNavigations() const
{
    return g_refused;
}

bool WebView::WaitForLoad(int timeoutMs)
{
    if (!d->view || !d->engine)
        return false;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    timer.start(timeoutMs);
    RunModalLoop([&] { return !m_loading || timedOut || !d->view; });
    return !m_loading && m_lastLoadOk;
}

std::wstring WebView::RunScript(std::wstring_view script, int timeoutMs)
{
    if (!d->view || !d->engine)
        return {};
    // The answer may come after this call gave up: it then lands in a shared slot nobody reads.
    auto answer = std::make_shared<std::pair<bool, QString>>(false, QString());
    d->engine->RunScript(QString::fromWCharArray(script.data(), qsizetype(script.size())),
                         [answer](const QString &result) {
                             answer->first = true;
                             answer->second = result;
                         });
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&timedOut] { timedOut = true; });
    timer.start(timeoutMs);
    RunModalLoop([&] { return answer->first || timedOut; });
    return answer->first ? answer->second.toStdWString() : std::wstring();
}

} // namespace zenolo
