/*
 * Starts a child with posix_spawn from an argument vector, tracks it by pid and collects its exit
 * status with waitpid. Start resolves the program (a path through the case-matching resolver, a
 * bare name through FindInPath), builds argv and the file actions for redirection, working folder
 * and signal state, then spawns. Reap is the only caller of waitpid and the only place that sets
 * m_ended and m_exitCode; isRunning, Wait, Kill and the destructor all go through it. Once Reap
 * has recorded an end, later calls return at once without touching the pid again.
 */
#include "platform/base/Process.h"

#include "platform/base/Clock.h"
#include "platform/base/Path.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zenolo {
namespace {

// Builds a message such as Cannot start "/bin/x": followed by the system's text for the error
// number, with the path in its native form.
std::wstring ErrnoText(std::wstring_view what, const std::string &path, int error)
{
    return std::wstring(what) + L" \"" + FromUtf8(path) + L"\": " + FromUtf8(std::strerror(error));
}

// Only a regular file the user may execute counts: a folder with the execute bit passes
// access(X_OK) but fails S_ISREG, so it is skipped.
bool IsExecutableFile(const std::string &native)
{
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(native.c_str(), X_OK) == 0;
}

// Frees the spawn attributes whatever way Start leaves.
struct SpawnSetup
{
    // The child runs these actions in the order they were added, before the program is executed.
    posix_spawn_file_actions_t actions;
    // Carries the child's signal mask and the signals reset to their default action.
    posix_spawnattr_t attr;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

} // namespace

// Only polls, so destruction never blocks on a child that is still running.
Process::~Process()
{
    if (m_pid > 0 && !m_ended)
        Reap(false);
}

bool Process::Start(const ProcessOptions &options)
{
    // A previous child is replaced only once it has ended; a non-blocking reap that finds it ended
    // lets the same object start a new one.
    if (m_pid > 0 && !m_ended && !Reap(false)) {
        m_error = L"A process is still running";
        return false;
    }
    // State is reset before anything can fail, so a failed Start leaves pid -1 and exit code -1
    // with only the error text set.
    m_pid = -1;
    m_ended = false;
    m_exitCode = -1;
    m_error.clear();

    std::string program;
    // A name containing either separator is a path resolved against the disk; a bare name is
    // looked up only in the PATH folders.
    if (options.program.find_first_of(L"\\/") != std::wstring::npos) {
        program = ResolveNativePath(options.program);
    } else {
        const std::wstring found = FindInPath(options.program);
        if (found.empty()) {
            m_error = L"\"" + options.program + L"\" was not found on PATH";
            return false;
        }
        program = ToNativePath(found);
    }

    std::vector<std::string> args;
    // argv[0] is the resolved native path, not the name the caller gave.
    args.push_back(program);
    for (const auto &arg : options.arguments)
        args.push_back(ToUtf8(arg));
    // argv holds pointers into the strings of args, so args must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    const std::string outPath =
        options.stdoutFile.empty() ? std::string() : ResolveNativeTargetPath(options.stdoutFile);
    const std::string errPath =
        options.stderrFile.empty() ? std::string() : ResolveNativeTargetPath(options.stderrFile);
    // Output files are created or emptied, never appended to.
    const int outFlags = O_WRONLY | O_CREAT | O_TRUNC;
    if (options.stdinFromNull)
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (!outPath.empty())
        posix_spawn_file_actions_addopen(&setup.actions, 1, outPath.c_str(), outFlags, 0644);
    if (!errPath.empty()) {
        // When both streams name the same file, stderr becomes a duplicate of the already opened
        // stdout, so the two share one file offset and neither overwrites the other's output; this
        // relies on the stdout open having been added first.
        if (errPath == outPath)
            posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&setup.actions, 2, errPath.c_str(), outFlags, 0644);
    }
    const std::string folder =
        options.workingFolder.empty() ? std::string() : ResolveNativePath(options.workingFolder);
    // The chdir action is added after the opens, so the child opens its output files before it
    // changes folder.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());

    // The child starts with no blocked signals and the default SIGPIPE, whatever this process
    // (or one of its libraries) has set up for its own threads.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno, which is why that
    // value is passed to ErrnoText.
    const int error =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (error != 0) {
        m_error = ErrnoText(L"Cannot start", program, error);
        return false;
    }
    // The pid is stored only on success; until then Reap and Wait treat the object as having no
    // child.
    m_pid = pid;
    return true;
}

bool Process::Reap(bool block)
{
    // No child at all (never started, or a failed start) counts as ended.
    if (m_pid <= 0)
        return true;
    if (m_ended)
        return true;
    int status = 0;
    pid_t r;
    do {
        // A wait interrupted by a signal is retried; with block false, WNOHANG makes waitpid
        // return 0 while the child still runs.
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return false;
    // From here the child counts as ended whatever the outcome: SIGKILL (9) gives 128 + 9 = 137,
    // and a status that is neither an exit nor a signal leaves the exit code at -1.
    m_ended = true;
    if (r < 0)
        m_exitCode = -1; // someone else collected it
    else if (WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_exitCode = 128 + WTERMSIG(status);
    return true;
}

bool Process::isRunning()
{
    // May reap the child as a side effect, after which exitCode holds its result.
    return m_pid > 0 && !Reap(false);
}

bool Process::Wait(unsigned timeoutMs, const std::function<void()> &between)
{
    if (m_pid <= 0)
        return true;
    // With no limit and nothing to run between looks, one blocking waitpid replaces the polling
    // loop.
    if (timeoutMs == ~0u && !between)
        return Reap(true);
    const uint64_t start = GetTickCount64();
    for (;;) {
        if (Reap(false))
            return true;
        const uint64_t elapsed = GetTickCount64() - start;
        if (timeoutMs != ~0u && elapsed >= timeoutMs)
            return false;
        if (between)
            between();
        // Example: with timeoutMs 25, a look at elapsed 20 runs between once and sleeps min(10, 5)
        // = 5 ms; the next look, at 25 or later, returns false if the child has not ended.
        const uint64_t left = timeoutMs == ~0u ? 10 : timeoutMs - elapsed;
        SleepMs(static_cast<unsigned>(std::min<uint64_t>(10, left)));
    }
}

bool Process::Kill()
{
    if (m_pid <= 0 || m_ended)
        return false;
    // When kill fails, nothing is reaped and the state is kept.
    if (::kill(m_pid, SIGKILL) != 0)
        return false;
    // SIGKILL cannot be caught, so a blocking reap follows and the exit code then reads 137.
    return Reap(true);
}

int RunProcess(const ProcessOptions &options, std::wstring *errorText)
{
    Process process;
    if (!process.Start(options)) {
        if (errorText)
            *errorText = process.errorText();
        return -1;
    }
    // Wait's defaults are no limit and no callback, so this is a single blocking waitpid.
    process.Wait();
    return process.exitCode();
}

std::wstring FindInPath(std::wstring_view name, bool executableOnly)
{
    if (name.empty())
        return {};
    const char *path = std::getenv("PATH");
    const std::string file = ToNativePath(name);
    // With PATH unset, a fixed list of system folders is searched.
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets the last entry, which has no ':' after it, be read. For "/usr/bin:/bin", start
    // goes 0, 9, 14 and the loop stops once start exceeds 13; a ':' at the very end yields an
    // empty entry, which is skipped.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        // An empty entry would mean the current folder: never search it implicitly.
        if (dir.empty())
            continue;
        // A trailing '/' in the entry is not doubled.
        const std::string candidate = dir.back() == '/' ? dir + file : dir + "/" + file;
        struct stat st;
        if (executableOnly ? IsExecutableFile(candidate)
                           : (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)))
            return FromNativePath(candidate);
    }
    return {};
}

std::wstring GetExecutablePath()
{
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the length n; one byte of
    // the buffer is held back.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // Without /proc the result is empty, and so are the folder and the name derived from it.
    if (n <= 0)
        return {};
    return FromNativePath(std::string(buffer, static_cast<size_t>(n)));
}

std::wstring GetExecutableFolder()
{
    return GetParentFolder(GetExecutablePath());
}

std::wstring GetExecutableName()
{
    return GetFileName(GetExecutablePath());
}

} // namespace zenolo
