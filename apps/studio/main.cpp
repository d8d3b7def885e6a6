// ZenoloStudio: the production wizard program.

#include "apps/studio/Tovaline.h"
#include "platform/base/StartupTrace.h"
#include "platform/base/System.h"
#include "platform/inet/Internet.h"
#include "platform/ui/Application.h"
#include "platform/xml/XmlPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {
// The one application object, built before main runs.
zenolo::Tovaline theApp;
} // namespace

int main(int argc, char **argv)
{
    // Before any thread: the allocator's heaps are made as threads first allocate.
    zenolo::SetUpMemoryAllocator();
    zenolo::StartupMark("main");
    // The XML parser and libcurl, with the libraries they bring, are loaded on a thread of their
    // own while the application object and the first window are made: the first document read
    // and the first transfer find them loaded (or wait for the rest of the load).
    std::jthread preload([] {
        zenolo::xml::PreloadXmlParser();
        zenolo::StartupMark("xml-parser-loaded");
        zenolo::PreloadInternet();
        zenolo::StartupMark("internet-loaded");
    });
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
