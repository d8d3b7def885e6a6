#include "framework/Framework.h"

#include "framework/ElementTypes.h"
#include "framework/Imaging.h"
#include "framework/QORMediaServer.h"
#include "framework/QORSessionLog.h"
#include "framework/Settings.h"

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
