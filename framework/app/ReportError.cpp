#include "framework/app/ReportError.h"

#include "framework/app/QORSessionLog.h"
#include "framework/app/ReportContext.h"
#include "framework/app/SecretScan.h"
#include "platform/base/Text.h"
#include "platform/ui/Message.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace zenolo {

namespace {

constexpr size_t kReportLimit = 1023;    // characters of a whole report text
constexpr size_t kDebugTextLimit = 2047; // characters of the debug text
constexpr int kSeverityFatal = 10;
constexpr int kSeverityBeep = 2;

std::mutex g_debugLock;
std::wstring g_debugText;
thread_local int g_logOnlyDepth = 0;

void Cut(std::wstring &text)
{
    if (text.size() > kReportLimit)
        text.resize(kReportLimit);
}

// The debugger output of other platforms: standard error, when the environment asks for it.
void WriteDebugOutput(const std::wstring &text)
{
    if (std::getenv("ZENOLO_DEBUG_OUTPUT"))
        std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
}

// The message a report carries, unless it holds a secret the program knows (a server's answer
// quoted, a record's password in an address): then a fixed sentence stands in its place on
// standard error, in the session log and in the box alike.
std::wstring ScreenedMessage(std::wstring_view source, std::wstring_view message)
{
    std::wstring whole(source);
    whole += L' ';
    whole += message;
    const bool holds = HoldsKnownSecret(whole, SecretScanRule::Output);
    WipeText(whole);
    return holds ? std::wstring(kSecretWithheldText) : std::wstring(message);
}

// What a person reads: paths in the system's own form ("/home/..."), not the internal "\\"
// form. Reports never carry a backslash other than a path separator.
std::wstring DisplayForm(std::wstring text)
{
    for (wchar_t &c : text)
        if (c == L'\\')
            c = L'/';
    return text;
}

// Every report also goes to standard error as one line, so a person who started the program
// from a terminal sees why it stopped or warned even when no box can be seen.
void WriteReportLine(const std::wstring &kind, const std::wstring &text)
{
    std::wstring line = kind;
    line += L' ';
    line += DisplayForm(text);
    for (wchar_t &c : line)
        if (c == L'\n' || c == L'\r' || c == L'\t')
            c = L' ';
    // Runs of blanks left by the message layout read as one.
    std::wstring folded;
    folded.reserve(line.size());
    for (wchar_t c : line)
        if (c != L' ' || folded.empty() || folded.back() != L' ')
            folded += c;
    while (!folded.empty() && folded.back() == L' ')
        folded.pop_back();
    const std::string bytes = ToUtf8(folded) + "\n";
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

std::wstring Prefix(const wchar_t *source)
{
    if (!source)
        return {};
    const std::wstring debug = GetDebugText();
    if (!debug.empty())
        return Format(L"[%s, %s] ", source, debug);
    return Format(L"[%s] ", source);
}

// What the box shows: the message, and the debug text (the file being worked on) behind it.
std::wstring BoxText(const wchar_t *source, const wchar_t *message)
{
    std::wstring text = message;
    if (source) {
        const std::wstring debug = GetDebugText();
        if (!debug.empty())
            text += L"\n(" + debug + L")";
    }
    Cut(text);
    return DisplayForm(text);
}

// The whole report (source included) kept in the session log of a run that shows its boxes; the
// log is only written to disk by an unattended run.
void KeepInSessionLog(const wchar_t *source, const std::wstring &text)
{
    // A report made while the log itself takes one is not added again.
    static thread_local bool keeping = false;
    if (keeping)
        return;
    keeping = true;
    {
        std::scoped_lock lock(SessionLogLock());
        if (QORSessionLog *log = CurrentSessionLog())
            log->LogInformation(source ? source : L"", text);
    }
    keeping = false;
}

} // namespace

ReportsToLogOnly::ReportsToLogOnly()
{
    ++g_logOnlyDepth;
}

ReportsToLogOnly::~ReportsToLogOnly()
{
    --g_logOnlyDepth;
}

void SetDebugText(const wchar_t *text)
{
    std::wstring value = text ? ScreenedText(Truncated(text, kDebugTextLimit + 1)) : std::wstring();
    {
        std::scoped_lock lock(g_debugLock);
        g_debugText = value;
    }
    WriteDebugOutput(value);
}

std::wstring GetDebugText()
{
    std::scoped_lock lock(g_debugLock);
    return g_debugText;
}

void ReportErrorText(const char *source, int severity, const std::wstring *message)
{
    const std::wstring wideSource = source ? FromUtf8(source) : std::wstring();
    ReportErrorMessage(source ? wideSource.c_str() : nullptr, severity,
                       message ? message->c_str() : nullptr);
}

void ReportErrorMessage(const wchar_t *source, int severity, const wchar_t *rawMessage)
{
    std::wstring text = Prefix(source);
    Cut(text);
    if (!rawMessage) {
        Beep(1000, 100);
        return;
    }
    const std::wstring screened = ScreenedMessage(source ? source : L"", rawMessage);
    const wchar_t *message = screened.c_str();
    text += message;
    Cut(text);
    WriteReportLine(Format(L"severity %d", severity), text);

    if (GetReportUserAccess() == kUserAccessProduction) {
        // Unattended: nothing is shown; the error goes to the session log and the program ends.
        Beep(1000, 100);
        // A report made while the log itself is being written is not logged again.
        static thread_local bool logging = false;
        if (!logging) {
            logging = true;
            std::scoped_lock lock(SessionLogLock());
            if (QORSessionLog *log = CurrentSessionLog())
                log->LogError(source ? source : L"", severity, text);
            logging = false;
        }
        // A fatal error ends the run with exit code 1, so it never looks like success to whoever
        // started it. Anything less closes the main window. Before there is one (start-up, or
        // the unattended installer, which never has one) nothing would close: the run would go
        // on with a broken configuration, so it ends with exit code 1 as well.
        if (severity != kSeverityFatal) {
            const WindowHandle window = GetReportMainWindow();
            if (window) {
                PostMessage(window, WM_CLOSE, 0, 0);
                return;
            }
        }
        EndProcess(1);
        return;
    }

    KeepInSessionLog(source, text);
    if (severity == kSeverityFatal) {
        MessageBeep(MB_ICONERROR);
        MessageBox(0, BoxText(source, message), L"Error", MB_TOPMOST | MB_ICONERROR);
        EndProcess(1);
        return;
    }
    if (severity == kSeverityBeep || g_logOnlyDepth > 0) {
        Beep(1000, 100);
        return;
    }
    MessageBeep(MB_ICONERROR);
    MessageBox(0, BoxText(source, message), L"Warning", MB_TOPMOST | MB_ICONINFORMATION);
}

void LogInformation(const char *source, std::wstring_view message)
{
    const std::wstring wideSource = source ? FromUtf8(source) : std::wstring();
    std::wstring text = source ? Format(L"[%s] ", wideSource) : std::wstring();
    text += ScreenedMessage(wideSource, message);
    Cut(text);
    WriteReportLine(L"log", text);
    std::scoped_lock lock(SessionLogLock());
    if (QORSessionLog *log = CurrentSessionLog())
        log->LogInformation(wideSource, text);
}

void ReportInformationText(const char *source, const std::wstring *message)
{
    std::wstring text;
    if (source)
        text = Format(L"[%s] ", FromUtf8(source));
    Cut(text);
    if (!message) {
        Beep(1000, 100);
        return;
    }
    const std::wstring wideSource = source ? FromUtf8(source) : std::wstring();
    text += ScreenedMessage(wideSource, *message);
    Cut(text);
    WriteReportLine(L"information", text);
    KeepInSessionLog(source ? wideSource.c_str() : nullptr, text);
    MessageBeep(MB_OK);
    // An information box names its program ("[ZNX Install] usage: ..."), not an internal
    // method, so it keeps its prefix.
    MessageBox(0, DisplayForm(text), L"Information", MB_TOPMOST | MB_ICONINFORMATION);
}

} // namespace zenolo
