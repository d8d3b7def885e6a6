// The XML layer on any bytes: the parser on a document held in memory (a service's answer), and
// a file read as a document from outside (no validation) into the element tree, then written
// back to text.

#include "fuzz/FuzzSupport.h"

#include "framework/xml/XmlDocument.h"
#include "platform/xml/XmlParser.h"

using namespace zenolo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InitBase();
    xml::XmlParseSettings settings;
    settings.validate = false;
    xml::ParseXmlText(std::string_view(reinterpret_cast<const char *>(data), size), settings,
                      nullptr);

    const std::wstring path = fuzz::WriteScratchFile("input.xml", data, size);
    XmlDocument document;
    if (document.Open(path, XmlReadOptions::Outside()) && document.Read()) {
        std::wstring text;
        document.WriteToString(text);
    }
    document.ReleaseParser();
    return 0;
}
