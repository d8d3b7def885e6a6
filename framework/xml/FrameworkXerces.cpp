// The XML parser's part of the framework's start and end, apart from Framework.cpp so that a
// program or test that only needs the parser does not link the whole framework start.

#include "framework/xml/ElementTypes.h"
#include "framework/app/Framework.h"
#include "framework/xml/XmlText.h"
#include "platform/base/Text.h"
#include "platform/xml/XmlPlatform.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace zenolo {

namespace {
std::atomic<int> g_xercesStarts{0}; // successful starts still to be matched by a stop
}

void InitializeXerces()
{
    InitEntityTable();
    std::wstring error;
    if (xml::StartXerces(&error)) {
        ++g_xercesStarts;
        return;
    }
    std::fprintf(stderr, "Error during Xerces-c Library Initialization.\n Error message: %s\n",
                 ToUtf8(error).c_str());
}

void TerminateXerces()
{
    ClearElementTypes();
    if (g_xercesStarts > 0) {
        --g_xercesStarts;
        xml::StopXerces();
    }
}

} // namespace zenolo
