#pragma once
// The one error report of the system. Severity 10 is fatal, 3 shows a "Warning" box, 2 only beeps.
// The format is an MSVC-style wide format filled by the system's formatter; arguments are only
// ever substituted, so a message holding "%" is shown unchanged.

#include "platform/base/Format.h"

#include <string>
#include <string_view>

namespace zenolo {

// The report core: prefixes, severities, the PRODUCTION-mode log. The reporting source (an
// internal name such as "Class::Method") goes to standard error and the session log; the box a
// person reads holds only the message (and the debug text, when one is set). A message that
// holds a form of a secret the program knows (a password, card data: SecretScan) goes nowhere:
// kSecretWithheldText stands in its place on standard error, in the log and in the box. The same
// holds for ReportInformation, LogInformation and the debug text.
void ReportErrorMessage(const wchar_t *source, int severity, const wchar_t *message);

// While one lives on a thread, that thread's reports below the fatal severity go to standard
// error and the session log only, never to a box: for work whose failure the caller tells the
// person about in its own words (a service answer that does not read as a document).
class ReportsToLogOnly
{
public:
    ReportsToLogOnly();
    ~ReportsToLogOnly();
    ReportsToLogOnly(const ReportsToLogOnly &) = delete;
    ReportsToLogOnly &operator=(const ReportsToLogOnly &) = delete;
};

template<class... A>
void ReportError(const char *source, int severity, std::wstring_view format, const A &...args);
void ReportErrorText(const char *source, int severity, const std::wstring *message);

template<class... A>
void ReportInformation(const char *source, std::wstring_view format, const A &...args);
void ReportInformationText(const char *source, const std::wstring *message);

// What the libraries below the system say (a decoder's complaints about a damaged clip): a line
// on standard error and an entry in the session log, never a box, since the person can do
// nothing with it. The text is data, never a format.
void LogInformation(const char *source, std::wstring_view text);

// Sets (or, with nullptr, empties) the text added to every report's prefix.
void SetDebugText(const wchar_t *text);
std::wstring GetDebugText();

// ---- inline templates --------------------------------------------------------------------

template<class... A>
void ReportError(const char *source, int severity, std::wstring_view format, const A &...args)
{
    // Formatted whole, then cut to the 1023 characters a report holds.
    std::wstring message = Format(format, args...);
    if (message.size() > 1023)
        message.resize(1023);
    ReportErrorText(source, severity, &message);
}

template<class... A>
void ReportInformation(const char *source, std::wstring_view format, const A &...args)
{
    std::wstring message = Format(format, args...);
    if (message.size() > 1023)
        message.resize(1023);
    ReportInformationText(source, &message);
}

} // namespace zenolo
