/*
 * Keeps one process-wide XML session log, which CreateSessionLog builds under the server root's
 * QORReportServer folder and names from the computer name and the current second. AddAppInfo and
 * GetSystemInfo fill the root, and MergeSystemInfo copies attributes from configuration children
 * into the SystemInfo element. LogError and LogInformation add child elements, but only LogError
 * claims a file name and writes the whole tree. SessionLogLock is recursive, so MergeSystemInfo
 * can take it again while a caller such as LoadServerConfiguration already holds it.
 */
#include "framework/app/QORSessionLog.h"

#include "framework/app/SecretScan.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlToken.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Text.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace zenolo {

namespace {

constexpr size_t kComputerNameSize = 256; // 255 characters and the terminator

// CreateSessionLog replaces this and DeleteSessionLog resets it, each under SessionLogLock.
std::unique_ptr<QORSessionLog> g_sessionLog;

XmlAttribute *SetAttribute(XmlElement *element, unsigned id, std::wstring_view value)
{
    // SetValue stores the text as given: a report text holding "&lt;" stays as it is.
    XmlAttribute *attribute = element->GetAttribute(static_cast<int>(id), true);
    attribute->SetValue(value);
    return attribute;
}

} // namespace

QORSessionLog::QORSessionLog() = default;
QORSessionLog::~QORSessionLog() = default;

XmlElement *QORSessionLog::AddAppInfo()
{
    // A second call only overwrites the two attributes, so the root keeps one name and one
    // version.
    if (!GetRoot())
        CreateRoot(L"SessionLog");
    XmlElement *root = GetRoot();
    SetAttribute(root, tok::appName, GetAppName());
    SetAttribute(root, tok::appVersion, GetVersionText());
    return root;
}

XmlElement *QORSessionLog::GetSystemInfo()
{
    XmlElement *root = GetRoot();
    if (!root)
        return nullptr;
    // An existing SystemInfo is reused, so only the first call adds one and stamps it with the
    // computer name as both name and id.
    for (const auto &child : root->GetChildren()) {
        if (child->GetName() == L"SystemInfo")
            return child.get();
    }
    XmlElement *info = root->AddChild(L"SystemInfo");
    const std::wstring computer = GetComputerName();
    SetAttribute(info, tok::name, computer);
    SetAttribute(info, tok::id, computer);
    return info;
}

void QORSessionLog::MergeSystemInfo(const XmlElement *configurationRoot)
{
    if (!configurationRoot)
        return;
    std::scoped_lock lock(SessionLogLock());
    XmlElement *info = GetSystemInfo();
    if (!info)
        return;
    for (const auto &child : configurationRoot->GetChildren()) {
        if (child->GetTypeId() != 80)
            continue;
        // A matching attribute is overwritten and any other is cloned onto SystemInfo, so a later
        // child's value wins over an earlier one's for the same attribute.
        for (const auto &source : child->GetAttributes()) {
            XmlAttribute *target = nullptr;
            for (const auto &existing : info->GetAttributes()) {
                // Names outside the vocabulary all share the id 0xFFFF: match those by name, so
                // one does not overwrite another.
                const bool same = source->GetTokenId() == static_cast<int>(kTokenIdUnknown)
                                      ? EqualsNoCase(existing->GetName(), source->GetName())
                                      : existing->GetTokenId() == source->GetTokenId();
                if (same) {
                    target = existing.get();
                    break;
                }
            }
            if (target)
                target->SetValue(source->GetValue());
            else
                info->AttachAttribute(source->Clone());
        }
    }
}

bool QORSessionLog::LogError(std::wstring_view source, int severity, std::wstring_view text)
{
    std::scoped_lock lock(SessionLogLock());
    XmlElement *root = GetRoot();
    if (!root)
        return false;
    // Any error marks the whole session as failed; nothing shown here sets the status back.
    SetAttribute(root, tok::status, L"fail");
    XmlElement *error = root->AddChild(L"Error");
    SetAttribute(error, tok::type, source);
    // Only severity 10, the one ReadConfiguration uses for a missing file, is written as fatal.
    SetAttribute(error, tok::severity, severity == 10 ? L"fatal" : L"non-fatal");
    SetAttribute(error, tok::description, ScreenedText(text));
    // The file name is claimed once, then each error rewrites the full tree, including earlier
    // information entries.
    ClaimFileName();
    return Write();
}

void QORSessionLog::LogInformation(std::wstring_view source, std::wstring_view text)
{
    std::scoped_lock lock(SessionLogLock());
    XmlElement *root = GetRoot();
    if (!root)
        return;
    // Information stays in memory until the next LogError writes the document.
    XmlElement *information = root->AddChild(L"Information");
    SetAttribute(information, tok::type, source);
    SetAttribute(information, tok::description, ScreenedText(text));
}

void QORSessionLog::ClaimFileName()
{
    if (m_claimed)
        return;
    const std::wstring path = GetPath();
    if (path.empty())
        return;
    std::wstring stem = path;
    std::wstring extension;
    const size_t dot = path.find_last_of(L'.');
    const size_t separator = path.find_last_of(L'\\');
    // A dot counts only after the last separator, so "a.b\\log" has no extension and its second
    // name is "a.b\\log-2".
    if (dot != std::wstring::npos && (separator == std::wstring::npos || dot > separator)) {
        stem = path.substr(0, dot);
        extension = path.substr(dot);
    }
    // For "log.xml" this tries log.xml, then log-2.xml up to log-999.xml, and never uses the
    // suffix 1. If every name is taken, m_claimed stays false and the next error tries again.
    for (int n = 1; n < 1000; ++n) {
        const std::wstring candidate =
            n == 1 ? path : stem + L"-" + std::to_wstring(n) + extension;
        if (CreateNewFile(candidate)) {
            if (n != 1)
                SetPath(candidate);
            m_claimed = true;
            return;
        }
        if (LastErrorCode() != EEXIST)
            return; // no folder or no right to write: the write reports what it can
    }
}

QORSessionLog *CurrentSessionLog()
{
    return g_sessionLog.get();
}

std::recursive_mutex &SessionLogLock()
{
    static std::recursive_mutex lock;
    return lock;
}

void CreateSessionLog()
{
    const std::wstring name = MakeUniqueName();
    auto log = std::make_unique<QORSessionLog>();
    std::wstring path = GetServerRoot();
    path += L"\\QORReportServer\\";
    path += name;
    path += L".xml";
    log->CreateRoot(L"SessionLog", path);
    log->AddAppInfo();
    log->GetSystemInfo();
    std::scoped_lock lock(SessionLogLock());
    g_sessionLog = std::move(log);
}

void DeleteSessionLog()
{
    std::scoped_lock lock(SessionLogLock());
    g_sessionLog.reset();
}

std::wstring GetComputerName()
{
    std::wstring name;
    // A non-empty COMPUTERNAME wins over the host name.
    if (const char *env = std::getenv("COMPUTERNAME"); env && *env) {
        name = FromUtf8(env);
    } else {
        char host[kComputerNameSize] = {};
        // Passing one byte less than the buffer keeps its last byte zero, so a host name that gets
        // cut off still ends in a terminator.
        if (gethostname(host, sizeof host - 1) == 0)
            name = FromUtf8(host);
    }
    // Either source is cut to 255 characters.
    if (name.size() > kComputerNameSize - 1)
        name.resize(kComputerNameSize - 1);
    return name;
}

std::wstring MakeUniqueName()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Two logs made within the same second get the same name; ClaimFileName's numeric suffix then
    // keeps their files apart.
    return GetComputerName() + L"-" + std::to_wstring(seconds);
}

} // namespace zenolo
