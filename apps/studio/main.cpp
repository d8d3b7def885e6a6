// ZenoloStudio: the production wizard program.

#include "apps/studio/Tovaline.h"
#include "platform/ui/Application.h"

#include <cstdio>

namespace {
// The one application object, built before main runs.
zenolo::Tovaline theApp;
} // namespace

int main(int argc, char **argv)
{
    if (!zenolo::Application::HasDisplay()) {
        std::fprintf(stderr, "ZenoloStudio needs a graphical display, and none was found "
                             "(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it in a desktop "
                             "session.\n");
        return 1;
    }
    zenolo::Application application(argc, argv, false);
    return zenolo::RunApplication(theApp, argc, argv);
}
