#include "platform/ui/Application.h"

#include "platform/ui/InputBlock.h"
#include "platform/ui/MessagePump.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>

#include <cstdlib>
#include <cstring>

namespace zenolo {
namespace {

bool EnvSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

// Qt's application with the person's actions marked: every input event is delivered inside an
// action (InputBlock.h).
class ActionApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Input reaches only the windows' thread; the check keeps the count there.
        if (event && UserActionScope::IsActionInput(int(event->type())) &&
            QThread::currentThread() == thread()) {
            UserActionScope action;
            return QApplication::notify(receiver, event);
        }
        return QApplication::notify(receiver, event);
    }
};

} // namespace

Application::Application(int &argc, char **argv, bool allowHeadless)
{
    if (allowHeadless && !HasDisplay())
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // before any thread starts
    // The GL context that the browser host's web views share with the windows is made by the
    // browser engine when it is first loaded (platform/web), not here: making it (and loading
    // the GL driver) would hold up every start, with or without a browser.
    m_app = std::make_unique<ActionApplication>(argc, argv);
}

Application::~Application()
{
    // What was let go of while an event was handled (the view of a window shown scaled, destroyed
    // by its own Close button) and not yet deleted when the last loop ended goes now.
    if (m_app)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ShutdownMessageLayer();
    m_app.reset();
}

bool Application::HasDisplay()
{
    return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY") || EnvSet("QT_QPA_PLATFORM");
}

bool Application::IsHeadless()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return true;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

int Application::Run()
{
    return RunMessageLoop();
}

} // namespace zenolo
