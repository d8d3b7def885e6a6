#pragma once
// Child processes for the benchmarks that set us beside an outside tool: each command runs as a
// whole process, several at once when asked, and is measured the same way on both sides (wall
// time from the first start to the last exit, CPU as the kernel accounts each finished command,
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
#include <utility>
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
// runs each below normal priority (as the program's own background threads run). Each runs under
// bench_measure (beside this program): a process's peak starts from the resident set of the
// process it was started from, so the one that starts it must be small for the peak to be the
// command's own.
inline RunFigures RunCommands(const std::vector<std::vector<std::string>> &commands, int parallel,
                              int nice = 0)
{
    RunFigures figures;
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string measure = length > 0 ? std::string(self, size_t(length)) : std::string();
    measure = measure.substr(0, measure.rfind('/') + 1) + "bench_measure";
    const std::string results = "/tmp/bench_run." + std::to_string(getpid()) + ".";
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0;
    int running = 0;
    std::vector<std::pair<pid_t, std::string>> started;
    auto startOne = [&](const std::vector<std::string> &command, size_t index) {
        const std::string result = results + std::to_string(index);
        std::remove(result.c_str());
        std::vector<std::string> words = {measure, result, "."};
        if (nice > 0)
            words.insert(words.end(), {"nice", "-n", std::to_string(nice)});
        words.insert(words.end(), command.begin(), command.end());
        std::vector<char *> args;
        for (std::string &w : words)
            args.push_back(w.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        const int error = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
        if (error != 0) {
            std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(error));
            figures.ok = false;
            return;
        }
        started.push_back({pid, result});
        ++running;
    };
    while (next < commands.size() || running > 0) {
        while (running < std::max(parallel, 1) && next < commands.size()) {
            startOne(commands[next], next);
            ++next;
        }
        if (running == 0)
            break;
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0)
            break;
        --running;
        std::string result;
        for (const auto &[p, file] : started)
            if (p == pid)
                result = file;
        double seconds = 0, cpu = 0;
        long peakKb = 0;
        int commandStatus = -1;
        if (FILE *in = std::fopen(result.c_str(), "r")) {
            if (std::fscanf(in, "%lf %ld %d %lf", &seconds, &peakKb, &commandStatus, &cpu) != 4)
                commandStatus = -1;
            std::fclose(in);
        }
        std::remove(result.c_str());
        figures.cpu += cpu;
        figures.peakKb = std::max(figures.peakKb, peakKb);
        if (commandStatus != 0)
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
