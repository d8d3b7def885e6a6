// Saved projects on any bytes: the input is the request a saved project's cabinet holds
// ("BuildRequest.xml"), read as the project loader reads it (a document from outside) into the
// order request, copied, and made the requirements a project is saved from. The cabinet around
// it is the cabinet harness's part.

#include "fuzz/FuzzSupport.h"

#include "framework/xml/XmlDocument.h"
#include "model/CProject.h"
#include "model/QORBuildRequest.h"

using namespace zenolo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InitModel();
    const std::wstring path = fuzz::WriteScratchFile("BuildRequest.xml", data, size);
    XmlDocument document;
    if (document.Open(path, XmlReadOptions::Outside()) && document.Read() && document.GetRoot()) {
        QORBuildRequest request(*document.GetRoot());
        request.Clone(true);
        CProject project(*document.GetRoot());
        std::wstring text;
        document.WriteToString(text);
    }
    document.ReleaseParser();
    return 0;
}
