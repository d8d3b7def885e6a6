// Packing and unpacking through the cabinet archiver that lies beside the program. The tool is
// started from an argument vector (no shell reads any name), in the folder it works on (the
// process's own current directory never changes: other threads use relative nothing, but a
// chdir would still race them), with its output captured in "-out.txt" and "-err.txt" files.

#include "framework/cab/CabinetTool.h"
#include "framework/app/PathRoots.h"
#include "framework/net/QORMediaServer.h"
#include "framework/app/ReportError.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Path.h"
#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "platform/ui/MessagePump.h"

#include <cwchar>
#include <fstream>

namespace zenolo {

namespace {

constexpr char kCreateSource[] = "QORMediaServer::CreateCabFile";
constexpr char kExtractSource[] = "QORMediaServer::ExtractCabFile";
constexpr wchar_t kSuccessLine[] = L"Operation Successful";
constexpr size_t kMaxLine = 1023; // a line is read into 1024 characters

// "<folder>\\<cabinet name without its extension><suffix>".
std::wstring CaptureFile(std::wstring_view folder, std::wstring_view cabinet,
                         std::wstring_view suffix)
{
    std::wstring name = GetFileName(cabinet);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.erase(dot);
    return CombinePath(folder, name + std::wstring(suffix));
}

// The last line of a text file (as the tool wrote it, without the line end); empty when the
// file cannot be read.
std::wstring LastLine(std::wstring_view path)
{
    std::ifstream in(ResolveNativePath(path));
    std::string line, last;
    bool any = false;
    while (std::getline(in, line)) {
        // A longer line is read in pieces, the last piece counting as the line.
        while (line.size() > kMaxLine)
            line.erase(0, kMaxLine);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        last = line;
        any = true;
    }
    return any ? FromUtf8(last) : std::wstring();
}

bool IsSuccessLine(std::wstring_view line)
{
    return StartsWithNoCase(line, kSuccessLine);
}

// The tool's captured output lives in a private folder of its own: in the source folder it
// would be packed into the cabinet, in the destination a cabinet member of the same name could
// overwrite it (or it a member).
class CaptureFolder
{
public:
    CaptureFolder()
        : m_path(CreateTemporaryFolder("zenolo-cab-"))
    {}
    ~CaptureFolder()
    {
        if (!m_path.empty())
            DeleteFolderTree(m_path);
    }
    CaptureFolder(const CaptureFolder &) = delete;
    CaptureFolder &operator=(const CaptureFolder &) = delete;
    const std::wstring &path() const { return m_path; }

private:
    std::wstring m_path;
};

// A failed extraction told: in a box, or, where the caller tells it in its own words, in the
// session log with those words handed back.
void ExtractFailed(const std::wstring &cab, const std::wstring &line, std::wstring *failure)
{
    if (!failure) {
        ReportError(kExtractSource, 3, L"Can't extract cab file '%s'.  Error: '%s'", cab, line);
        return;
    }
    LogInformation(kExtractSource, Format(L"Can't extract cab file '%s'.  Error: '%s'", cab, line));
    *failure = CabExtractFailureText(line);
}

// A count of bytes as a person reads it: "530,421 bytes" below a megabyte, else "1.5 MB".
std::wstring ByteCount(std::uint64_t bytes)
{
    if (bytes < 1024 * 1024) {
        std::wstring digits = std::to_wstring(bytes);
        for (int at = int(digits.size()) - 3; at > 0; at -= 3)
            digits.insert(size_t(at), 1, L',');
        return digits + (bytes == 1 ? L" byte" : L" bytes");
    }
    const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
    return Format(L"%s.%s MB", std::to_wstring(tenths / 10), std::to_wstring(tenths % 10));
}

} // namespace

std::wstring CabExtractFailureText(std::wstring_view line)
{
    std::wstring_view text = line;
    if (StartsWithNoCase(text, L"ERROR: "))
        text.remove_prefix(7);
    constexpr std::wstring_view full = L"the disk is full: ";
    if (StartsWithNoCase(text, full)) {
        // "(<n> bytes to write, <m> bytes free)" when the tool knew both before it began.
        unsigned long long needed = 0, free = 0;
        const size_t open = text.rfind(L'(');
        if (open != std::wstring_view::npos &&
            std::swscanf(std::wstring(text.substr(open)).c_str(),
                         L"(%llu bytes to write, %llu bytes free)", &needed, &free) == 2)
            return Format(L"There is not enough room on the disk to unpack it: it needs %s, and "
                          L"%s %s free.",
                          ByteCount(needed), ByteCount(free), free == 1 ? L"is" : L"are");
        return L"There is not enough room on the disk to unpack it: the disk is full.";
    }
    if (StartsWithNoCase(text, L"cannot write into the destination"))
        return L"Its files could not be written on this computer's disk.";
    if (StartsWithNoCase(text, L"the cabinet is damaged"))
        return L"It is damaged and cannot be read.";
    return text.empty() ? std::wstring(L"It could not be unpacked.")
                        : Format(L"It could not be unpacked (%s).", std::wstring(text));
}

bool QORMediaServer::CreateCabFile(std::wstring_view cabinet, std::wstring_view destination,
                                   std::wstring_view sourceFolder,
                                   const std::vector<std::wstring> &patterns)
{
    const std::wstring source = ExpandPath(sourceFolder);
    if (!IsFolder(source)) {
        ReportError(kCreateSource, 3, L"Could not change to directory:\n%s", source);
        return false;
    }

    ProcessOptions options;
    options.program = GetCabinetToolPath();
    options.arguments = {L"-r", L"-p", L"N", std::wstring(cabinet)};
    for (const std::wstring &pattern : patterns) {
        if (pattern.empty())
            break;
        options.arguments.push_back(pattern);
    }
    options.workingFolder = source;
    CaptureFolder capture;
    if (capture.path().empty()) {
        ReportError(kCreateSource, 3, L"Can't create cab file '%s'.  Error: '%s'",
                    std::wstring(cabinet), LastErrorText());
        return false;
    }
    options.stdoutFile = CaptureFile(capture.path(), cabinet, L"-out.txt");
    options.stderrFile = CaptureFile(capture.path(), cabinet, L"-err.txt");

    Process tool;
    if (!tool.Start(options)) {
        DeleteFile(options.stdoutFile);
        DeleteFile(options.stderrFile);
        return false;
    }
    tool.Wait();
    const std::wstring lastLine = LastLine(options.stdoutFile);
    DeleteFile(options.stdoutFile);
    DeleteFile(options.stderrFile);

    // A run that made no cabinet is a failure, whatever came before it.
    const std::wstring packed = CombinePath(source, GetFileName(cabinet));
    if (tool.exitCode() != 0 || !IsFile(packed)) {
        ReportError(kCreateSource, 3, L"Can't create cab file '%s'.  Error: '%s'", packed,
                    lastLine);
        // What a failed run left is part of a cabinet: never to be sent, kept or packed.
        DeleteFile(packed);
        return false;
    }

    // The destination is a folder whatever its name looks like ("Project.v2" too).
    const std::wstring target = WithoutTrailingSeparator(ExpandPath(destination));
    CreateFolders(target);
    // The same folder however it is spelt: leave the cabinet where the tool wrote it.
    if (IsSameFile(target, source))
        return true;
    const std::wstring moved = CombinePath(target, GetFileName(cabinet));
    if (!MoveFile(packed, moved, true)) {
        ReportError(kCreateSource, 3, L"Can't move cab file from %s to %s.\r\n%s", packed, moved,
                    LastErrorText());
        return false;
    }
    return true;
}

bool QORMediaServer::ExtractCabFile(std::wstring_view cabinet, std::wstring_view destination,
                                    bool deleteCabinet, const std::atomic<bool> *cancel,
                                    std::wstring *failure)
{
    const std::wstring cab = ExpandPath(cabinet);
    // The destination is a folder whatever its name looks like ("Project.v2" too).
    const std::wstring folder = WithoutTrailingSeparator(ExpandPath(destination));
    CreateFolders(folder);
    CaptureFolder capture;
    if (capture.path().empty()) {
        const std::wstring why = LastErrorText();
        ExtractFailed(cab, why, failure);
        return false;
    }

    ProcessOptions options;
    options.program = GetCabinetToolPath();
    // The cabinet is read where it lies (never through a copy that may be stale) and the
    // destination is named to the tool, which refuses names that lead outside it.
    // It writes no more than the cabinet may unpack to.
    const std::int64_t packed = GetFileSize(cab);
    options.arguments = {L"-o",
                         L"-p",
                         L"-l",
                         std::to_wstring(UnpackAllowance(packed > 0 ? std::uint64_t(packed) : 0)),
                         L"X",
                         FromUtf8(ResolveNativePath(cab)),
                         L"*.*",
                         FromUtf8(ResolveNativeFolderPath(folder)) + L"/"};
    options.workingFolder = folder;
    options.stdoutFile = CaptureFile(capture.path(), cab, L"-out.txt");
    options.stderrFile = CaptureFile(capture.path(), cab, L"-err.txt");
    options.stdinFromNull = true;

    bool result = false;
    bool stopped = false;
    Process tool;
    if (tool.Start(options)) {
        // The UI thread keeps its windows alive while it waits (a Cancel is clicked there); a
        // worker simply waits. A cancel ends the tool wherever it is.
        const bool ui = IsUiThread();
        if (ui || cancel)
            tool.Wait(~0u, [&] {
                if (ui)
                    PumpPendingMessages();
                if (cancel && cancel->load() && !stopped) {
                    stopped = true;
                    tool.Kill();
                }
            });
        else
            tool.Wait();
        if (stopped) {
            // The tool writes into a hidden folder of its own inside the destination and moves
            // files out of it only once all of them are whole: that folder goes.
            for (const FolderEntry &entry : ListFolder(folder, L".cabarc-*"))
                if (entry.isFolder && !entry.isSymlink)
                    DeleteFolderTree(CombinePath(folder, entry.name));
        } else {
            const std::wstring lastLine = LastLine(options.stdoutFile);
            result = IsSuccessLine(lastLine);
            if (!result)
                ExtractFailed(cab, lastLine, failure);
        }
    } else if (failure) {
        *failure = L"It could not be unpacked: the program that unpacks it could not be started.";
    }
    DeleteFile(options.stdoutFile);
    DeleteFile(options.stderrFile);
    // The cabinet is consumed only once its files are out: a damaged saved project or order
    // cabinet that could not be unpacked stays where it was instead of being lost with them.
    if (deleteCabinet && result)
        DeleteFile(cab);
    return result;
}

} // namespace zenolo
