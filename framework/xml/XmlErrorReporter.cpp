#include "framework/xml/XmlErrorReporter.h"

#include "framework/app/ReportError.h"

namespace zenolo {

XmlErrorReporter::XmlErrorReporter(std::wstring_view documentPath, bool outside)
    : m_outside(outside)
    , m_documentPath(documentPath.substr(0, 1023))
{}

XmlErrorReporter::~XmlErrorReporter() = default;

void XmlErrorReporter::warning(const std::wstring &, long) {}

void XmlErrorReporter::error(const std::wstring &message, long line)
{
    ReportError("XmlErrorReporter::error", 3,
                L"XML PARSING ERROR - %s : \n\t(file) %s, \n\t(line) %d.", message, m_documentPath,
                line);
    m_sawErrors = true;
}

void XmlErrorReporter::fatalError(const std::wstring &message, long line)
{
    // A broken document from outside must not end the program; it only fails to load.
    ReportError("XmlErrorReporter::fatalError", m_outside ? 3 : 10,
                L"XML FATAL PARSING ERROR - %s : \n\t(file) %s, \n\t(line) %d.", message,
                m_documentPath, line);
    m_sawErrors = true;
}

void XmlErrorReporter::resetErrors()
{
    m_sawErrors = false;
}

} // namespace zenolo
