#pragma once
// Child processes for the benchmarks that set us beside an outside tool: each command runs as a
// whole process, several at once when asked, and is measured the same way on both sides (wall
// time from the first start to the last exit, CPU as the kernel accounts the finished children,
// the largest single peak resident set).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace zenolo::bench {

struct RunFigures
{
    double seconds = 0; // wall, first start to last exit
    double cpu = 0;     // user + system of every child
    long peakKb = 0;    // the largest child's peak resident set
    bool ok = true;     // every child exited with 0
};

// Runs the commands, at most parallel at a time (their standard output to /dev/null); nice > 0
// runs each below normal priority (as the program's own background threads run).
inline RunFigures RunCommands(const std::vector<std::vector<std::string>> &commands, int parallel,
                              int nice = 0)
{
    RunFigures figures;
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0;
    int running = 0;
    auto startOne = [&](const std::vector<std::string> &command) {
        std::vector<std::string> words;
        if (nice > 0)
            words = {"nice", "-n", std::to_string(nice)};
        words.insert(words.end(), command.begin(), command.end());
        std::vector<char *> args;
        for (std::string &w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(error));
            figures.ok = false;
            return;
        }
        ++running;
    };
    while (next < commands.size() || running > 0) {
        while (running < std::max(parallel, 1) && next < commands.size())
            startOne(commands[next++]);
        if (running == 0)
            break;
        int status = 0;
        rusage usage{};
        if (wait4(-1, &status, 0, &usage) < 0)
            break;
        --running;
        figures.cpu += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        figures.peakKb = std::max(figures.peakKb, long(usage.ru_maxrss));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            figures.ok = false;
    }
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return figures;
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The machine's load over the last minute, as the figures must be read with it.
inline double LoadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace zenolo::bench
