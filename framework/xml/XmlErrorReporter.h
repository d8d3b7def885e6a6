#pragma once
// Turns the parser's problems into reports: errors warn (severity 3) and fail the document;
// fatal errors end the process (severity 10), except in a document from outside, where they
// are reported at severity 3 and fail only that document.

#include "platform/xml/XmlParser.h"

#include <string>

namespace zenolo {

class XmlErrorReporter : public xml::XmlParseErrorSink
{
public:
    explicit XmlErrorReporter(std::wstring_view documentPath = {}, bool outside = false);
    ~XmlErrorReporter() override;

    void warning(const std::wstring &message, long line, const std::string &file) override;
    void error(const std::wstring &message, long line, const std::string &file) override;
    void fatalError(const std::wstring &message, long line, const std::string &file) override;
    void resetErrors() override;

    bool getSawErrors() const { return m_sawErrors; }
    const std::wstring &documentPath() const { return m_documentPath; }

private:
    // The file a report names: the document, or the DTD or entity the problem is in.
    std::wstring FileShown(const std::string &file) const;

    bool m_sawErrors = false;
    bool m_outside = false;
    std::wstring m_documentPath;
};

} // namespace zenolo
