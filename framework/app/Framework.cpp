#include "framework/app/Framework.h"

#include "framework/xml/ElementTypes.h"
#include "framework/imaging/Imaging.h"
#include "framework/net/QORMediaServer.h"
#include "framework/app/QORSessionLog.h"
#include "framework/app/Settings.h"

namespace zenolo {

void InitializeFramework()
{
    RegisterFrameworkElementTypes();
    InitializeXerces();
    InitializeImaging();
    ExpandPathRoots();
    CreateSessionLog();
}

void TerminateFramework()
{
    DeleteSessionLog();
    // The imaging settings go back to their defaults just before the records they belong with.
    TerminateImaging();
    ShutdownMediaServers();
    ResetPathRoots();
    TerminateXerces(); // the element types, then the XML parser
}

} // namespace zenolo
