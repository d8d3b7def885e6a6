#pragma once
// The session log: one XML document per program run, "<server root>\QORReportServer\<computer>-
// <seconds since 1970>.xml". Its root "SessionLog" carries `appName`, `appVersion` and, once an
// error has been logged, `status` "fail"; its children are "SystemInfo" (`name`, `id` and the
// server configuration's SystemInfo attributes) and one "Error" per logged report (`type`,
// `severity`, `description`), and "Information" elements (`type`, `description`) for what the
// libraries below the system said. Other parts add the upload's "HttpInfo" and the order's
// `jobNumber`. User names, passwords and card data never go into it: a description that holds a
// form of a secret the program knows is left out (SecretScan).
//
// Nothing is written to disk until a report in the PRODUCTION access mode writes it; from then on
// every such report rewrites the whole file.

#include "framework/xml/XmlDocument.h"

#include <mutex>
#include <string>
#include <string_view>

namespace zenolo {

class QORSessionLog : public XmlDocument
{
public:
    QORSessionLog();
    ~QORSessionLog() override;

    // Adds `appName` and `appVersion` to the root (made when missing); returns the root.
    XmlElement *AddAppInfo();
    // The "SystemInfo" child, made with `name` and `id` (the computer name) when missing.
    XmlElement *GetSystemInfo();
    // Every attribute of the configuration root's "SystemInfo" children replaces the value of the
    // log's attribute of the same token id (of the same name, for names outside the vocabulary),
    // or is appended as a copy.
    void MergeSystemInfo(const XmlElement *configurationRoot);
    // Sets `status` "fail", appends an "Error" element and writes the file. False when the file
    // could not be written (the report goes on regardless).
    bool LogError(std::wstring_view source, int severity, std::wstring_view text);
    // Appends an "Information" element (`type`, `description`) and leaves `status` and the file
    // alone: it is written with the next report that writes the log.
    void LogInformation(std::wstring_view source, std::wstring_view text);

private:
    // Before the first write: makes the log's file name one no other log holds ("<name>-2.xml",
    // "-3", ... when a run in the same second took it), reserving it on disk, so a second run
    // never overwrites the first one's log.
    void ClaimFileName();

    bool m_claimed = false;
};

// The one session log of the process, between CreateSessionLog and DeleteSessionLog (else null).
QORSessionLog *CurrentSessionLog();
// Held while the session log is read or changed: reports come from any thread. Recursive, so a
// report made while the lock is held does not deadlock.
std::recursive_mutex &SessionLogLock();

void CreateSessionLog();
void DeleteSessionLog();

// The computer name: the environment variable "COMPUTERNAME", else the host name (at most 255
// characters).
std::wstring GetComputerName();
// "%s-%s": the computer name and the current time in seconds since 1970.
std::wstring MakeUniqueName();

} // namespace zenolo
