// ZenoloStudio: the production wizard program.

#include "apps/studio/Tovaline.h"
#include "platform/base/StartupTrace.h"
#include "platform/ui/Application.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
// The one application object, built before main runs.
zenolo::Tovaline theApp;
} // namespace

int main(int argc, char **argv)
{
    zenolo::StartupMark("main");
    if (!zenolo::Application::HasDisplay()) {
        std::fprintf(stderr, "ZenoloStudio needs a graphical display, and none was found "
                             "(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it in a desktop "
                             "session.\n");
        return 1;
    }
    // The embedded browser's sandbox cannot run as root, and the browser ends the whole program
    // when asked to start it there (the cross-sell and help pages show web pages): for root only,
    // it runs without.
    if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        std::fprintf(stderr, "ZenoloStudio: running as root, so the embedded browser runs without "
                             "its sandbox.\n");
    }
    zenolo::Application application(argc, argv, false);
    zenolo::StartupMark("qapplication");
    return zenolo::RunApplication(theApp, argc, argv);
}
