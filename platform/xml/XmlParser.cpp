// The parse of a document, handed to the parser module (XercesModule_p.h), which the layer loads
// on first use.

#include "platform/xml/XmlParser.h"

#include "platform/xml/XercesModule_p.h"
#include "platform/xml/XmlCommon_p.h"
#include "platform/xml/XmlPlatform.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace zenolo::xml {

namespace {

// The module, its library started (by whoever parses first, when nobody has).
const detail::XercesModule &StartedParser()
{
    const detail::XercesModule &module = detail::Xerces();
    EnsureXercesStarted();
    return module;
}

} // namespace

bool IsValidXmlName(std::wstring_view name)
{
    if (name.empty())
        return false;
    return StartedParser().isValidName(ToUtf16(name));
}

XmlParseResult ParseXmlFile(const std::string &path, const XmlParseSettings &settings,
                            XmlParseErrorSink *sink)
{
    std::string bytes;
    if (!detail::ReadWholeFile(path, bytes))
        return {};
    std::string absolute = fs::absolute(path).lexically_normal().string();
    return StartedParser().parse(bytes, absolute, fs::path(absolute).parent_path().string(),
                                 settings, sink);
}

XmlParseSettings XmlParseSettings::Answer()
{
    XmlParseSettings settings;
    settings.validate = false;
    settings.internalSubset = false;
    settings.memoryLimit = kAnswerMemoryLimit;
    return settings;
}

XmlParseResult ParseXmlText(std::string_view bytes, const XmlParseSettings &settings,
                            XmlParseErrorSink *sink)
{
    // Text has no folder of its own: nothing outside it is ever loaded.
    XmlParseSettings inside = settings;
    inside.validate = false;
    return StartedParser().parse(bytes, "memory", "/", inside, sink);
}

} // namespace zenolo::xml
