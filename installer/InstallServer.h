#pragma once
// ZenoloInstall's application object. Everything happens inside InitInstance: it writes the
// configuration DTDs of the host, server and client roots, copies the configuration templates of
// the installation set ("Install.<branding>_<locale>") and builds the media catalogues, then
// returns FALSE so that the program ends. A run over a used installation keeps the person's
// client configuration (their settings carried into the new template, the old file kept
// beside it as "Configuration.previous.xml") and says so.
//
// Command line: "+branding <word>", "+setting silent" (or "/s", "-s"), "+path <server-path>";
// anything else shows the usage text and nothing is written.
//
// Exit code: 0 when everything was written, 1 when the installation failed (a fatal report, or a
// file that could not be written), 2 for a refused command line.

#include "framework/install/InstallManager.h"
#include "framework/app/QORApp.h"

#include <string>
#include <vector>

namespace zenolo {

class InstallServer : public QORApp
{
public:
    InstallServer();
    ~InstallServer() override;

    BOOL InitInstance() override; // always FALSE
    int ExitInstance() override;  // the exit code
    bool ParseCommandLine();

    // The server folders the installer configures, in order.
    static const std::vector<EntitySetRow> &EntitySets();

    bool completionMessage = true;
    std::wstring serverPath;
    std::wstring branding;
    int settings = 0;

private:
    void SetSilent();
};

} // namespace zenolo
