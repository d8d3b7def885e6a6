#include "platform/ui/Application.h"

#include "platform/ui/MessagePump.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace zenolo {
namespace {

bool EnvSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

} // namespace

Application::Application(int &argc, char **argv, bool allowHeadless)
{
    if (allowHeadless && !HasDisplay())
        setenv("QT_QPA_PLATFORM", "offscreen", 1); // before any thread starts
    // The web views of the browser host share the application's GL contexts; Qt WebEngine needs
    // this set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    m_app = std::make_unique<QApplication>(argc, argv);
}

Application::~Application()
{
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
