#pragma once
// Between the XML layer and the parser library (Xerces-C), which lives in a module of its own
// ("libzenolo_xerces.so", beside the programs) that the layer loads the first time a document is
// parsed or the library started, or ahead of that (PreloadXmlParser): a program does not map
// and bind Xerces-C and the libraries it brings (libcurl and its two dozen) before anything of
// the program runs. Private to platform/xml.

#include "platform/xml/XmlParser.h"

#include <string>
#include <string_view>
#include <vector>

namespace zenolo::xml::detail {

struct XercesModule
{
    // The library's start and end for the process (XmlPlatform.cpp counts them); start puts
    // the library's message in error when it fails.
    bool (*start)(std::wstring *error);
    void (*stop)();
    // True when name is a well-formed XML 1.0 name.
    bool (*isValidName)(std::u16string_view name);
    // Parses bytes whose system id is id (native path or "memory"); folder anchors relative
    // external ids. The library is started.
    XmlParseResult (*parse)(std::string_view bytes, const std::string &id, const std::string &folder,
                            const XmlParseSettings &settings, XmlParseErrorSink *sink);
};

// What the module gives.
using XercesEntry = const XercesModule *(*)();
constexpr const char *kXercesEntryName = "ZenoloXerces";
constexpr const char *kXercesModuleName = "libzenolo_xerces.so";

// The module, loaded by the first call from any thread (the others wait for it). Where it cannot
// be loaded, the program ends with a plain message naming what is missing.
const XercesModule &Xerces();

// Where the module is looked for, in place of beside the program and the build's folder of
// programs; for tests, before the first use.
void SetXercesModuleFolders(std::vector<std::string> folders);

} // namespace zenolo::xml::detail
