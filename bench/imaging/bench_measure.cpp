// bench_measure <result file> <folder> <program> <args...>
//
// Runs the program in folder (its output to /dev/null), waits, and writes "seconds peak-KiB
// status cpu-seconds" to the result file. Kept tiny on purpose: a spawned child's peak memory starts from
// its parent's resident set, so the parent must be small for the figure to be the program's own.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_measure <result file> <folder> <program> [args...]\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, argv[2]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[3], &actions, nullptr, argv + 3, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[3], std::strerror(error));
        return 1;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (FILE *out = std::fopen(argv[1], "w")) {
        // The fourth figure: its CPU seconds, user and system.
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::fprintf(out, "%f %ld %d %f\n", seconds, usage.ru_maxrss, status, cpu);
        std::fclose(out);
    }
    return status == 0 ? 0 : 1;
}
