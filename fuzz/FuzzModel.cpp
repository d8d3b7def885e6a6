// The model-level set-up, in a file of its own so that harnesses below the model need not link it.

#include "fuzz/FuzzSupport.h"

#include "framework/app/Settings.h"
#include "framework/imaging/Imaging.h"
#include "framework/xml/XmlDocument.h"
#include "model/QORDatabase.h"
#include "model/QORElement.h"
#include "render/RenderClasses.h"

namespace zenolo::fuzz {

// Once per process, runs InitBase, then points the server and host roots at the demo folder and
// initialises the database with an empty host. It reads the demo configuration, aborting on
// failure, and hands its root to the database through a new host. Resource lists, imaging, element
// classes and render classes follow.
void InitModel()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    InitBase();
    const std::wstring demo = DemoFolder();
    SetSetting(Setting::ServerRoot, demo);
    SetSetting(Setting::HostRoot, demo);
    QORDatabase::SetHost({});
    QORDatabase::ClassInitialize();
    // Static, since the host callback returns its root after this function returns.
    static XmlDocument config;
    if (!config.Open(demo + L"\\Bin\\Resource.QOR_en_US\\Configuration.xml",
                     XmlReadOptions::Outside()) ||
        !config.Read()) {
        std::fprintf(stderr, "The demo installation's configuration does not read.\n");
        std::abort();
    }
    config.ReleaseParser();
    DatabaseHost host;
    host.appConfigurationRoot = [] { return config.GetRoot(); };
    QORDatabase::SetHost(host);
    QORDatabase::InitResourceLists();
    InitializeImaging();
    QORElement::ClassInitialize();
    InitializeRenderClasses();
}

} // namespace zenolo::fuzz
