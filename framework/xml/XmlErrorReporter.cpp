#include "framework/xml/XmlErrorReporter.h"

#include "framework/app/ReportError.h"
#include "platform/base/Path.h"

namespace zenolo {

XmlErrorReporter::XmlErrorReporter(std::wstring_view documentPath, bool outside)
    : m_outside(outside)
    , m_documentPath(documentPath.substr(0, 1023))
{}

XmlErrorReporter::~XmlErrorReporter() = default;

void XmlErrorReporter::warning(const std::wstring &, long, const std::string &) {}

std::wstring XmlErrorReporter::FileShown(const std::string &file) const
{
    // A problem in a DTD the document includes names the DTD and its line: the line number
    // would mean nothing in the document.
    if (file.empty() || m_documentPath.empty() || file == ResolveNativePath(m_documentPath))
        return m_documentPath;
    return FromNativePath(file).substr(0, 1023);
}

void XmlErrorReporter::error(const std::wstring &message, long line, const std::string &file)
{
    ReportError("XmlErrorReporter::error", 3,
                L"XML PARSING ERROR - %s : \n\t(file) %s, \n\t(line) %d.", message,
                FileShown(file), line);
    m_sawErrors = true;
}

void XmlErrorReporter::fatalError(const std::wstring &message, long line,
                                  const std::string &file)
{
    // A broken document from outside must not end the program; it only fails to load.
    ReportError("XmlErrorReporter::fatalError", m_outside ? 3 : 10,
                L"XML FATAL PARSING ERROR - %s : \n\t(file) %s, \n\t(line) %d.", message,
                FileShown(file), line);
    m_sawErrors = true;
}

void XmlErrorReporter::resetErrors()
{
    m_sawErrors = false;
}

} // namespace zenolo
