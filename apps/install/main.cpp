// ZenoloInstall: writes the configuration and the catalogues the main program reads.

#include "installer/InstallServer.h"
#include "platform/ui/Application.h"

namespace {
zenolo::InstallServer theApp;
} // namespace

int main(int argc, char **argv)
{
    // Without a display the installer runs offscreen and its boxes go to stderr, so its silent
    // mode works on a server.
    zenolo::Application application(argc, argv, true);
    return zenolo::RunApplication(theApp, argc, argv);
}
