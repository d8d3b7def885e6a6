#pragma once
// Child processes started from an argument vector with posix_spawn: no shell ever reads the
// arguments, so blanks, quotes and shell characters reach the child unchanged. Output can go to
// files, and the parent waits with a time-out (pumping between looks if it is the UI thread).

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zenolo {

struct ProcessOptions
{
    std::wstring program;                // a path (system form), or a bare name searched on PATH
    std::vector<std::wstring> arguments; // argv[1...]
    std::wstring workingFolder;          // "" keeps the parent's
    std::wstring stdoutFile;             // "" inherits; else created or truncated
    std::wstring stderrFile;             // "" inherits; may equal stdoutFile (one shared file)
    bool stdinFromNull = true;
};

class Process
{
public:
    Process() = default;
    ~Process(); // a child still running is left running, its exit collected by nobody
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool Start(const ProcessOptions &options);
    bool isRunning();
    // Waits until the child ends or timeoutMs passes (UINT_MAX: no limit); between runs every
    // few milliseconds while waiting. True when it ended.
    bool Wait(unsigned timeoutMs = ~0u, const std::function<void()> &between = {});
    // The exit code once ended; 128 + signal number when a signal ended it; -1 before.
    int exitCode() const { return m_exitCode; }
    bool Kill();
    pid_t pid() const { return m_pid; }
    const std::wstring &errorText() const { return m_error; }

private:
    bool Reap(bool block);

    pid_t m_pid = -1;
    bool m_ended = false;
    int m_exitCode = -1;
    std::wstring m_error;
};

// Starts, waits without limit and returns the exit code; -1 when it could not be started.
int RunProcess(const ProcessOptions &options, std::wstring *errorText = nullptr);

// The first file called name in the folders of $PATH (system form), "" when none. With
// executableOnly, only files the user may execute count.
std::wstring FindInPath(std::wstring_view name, bool executableOnly = true);

// The running program: "/opt/x/bin/ZenoloStudio" in system form, its folder and its name.
std::wstring GetExecutablePath();
std::wstring GetExecutableFolder();
std::wstring GetExecutableName();

} // namespace zenolo
