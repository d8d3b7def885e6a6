#pragma once
// Between the web view and the browser engine (Qt WebEngine), which lives in a module of its own
// ("libzenolo_webengine.so", beside the programs) that the view loads the first time a browser
// is prepared or made: a program that has not needed a browser yet has not paid for loading the
// engine and for its start (a GL context and its driver) either. Private to platform/web.

#include <QByteArray>
#include <QLatin1String>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QWidget;

namespace zenolo::web {

// The schemes a page may be opened with, whether asked for or followed from inside a page.
inline bool IsAllowedScheme(const QString &scheme)
{
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

enum class LoadStatus { Started, Succeeded, Stopped, Failed, Aborted };

// One browser: the engine's view of a page inside a host widget, which owns the view.
class EnginePage
{
public:
    virtual ~EnginePage() = default;
    // The widget that shows the page; none once the host has gone.
    virtual QWidget *View() const = 0;
    virtual void Load(const QString &url, const QByteArray *postData,
                      const QList<QPair<QByteArray, QByteArray>> &headers) = 0;
    // The owner's own document (a failure page), loaded from its text.
    virtual void ShowOwnPage(const QString &html) = 0;
    virtual QString Url() const = 0;
    virtual QString Title() const = 0;
    // Runs a script in the page; done gets its result as text when it comes.
    virtual void RunScript(const QString &script, std::function<void(const QString &)> done) = 0;
};

struct Engine
{
    // The view that starts the engine, inside parent when there is one (see WebView::Prepare).
    void (*prepare)(QWidget *parent);
    // A browser filling host (kept over its frame when the window is shown scaled); onLoading
    // hears every change of the page's load.
    EnginePage *(*createPage)(QWidget *host, std::function<void(LoadStatus)> onLoading);
};

// What the module gives: its engine, told where a refused address is counted.
using EngineEntry = const Engine *(*)(void (*onRefused)());
constexpr const char *kEngineEntryName = "ZenoloWebEngine";
constexpr const char *kEngineModuleName = "libzenolo_webengine.so";

} // namespace zenolo::web
