// Thread priorities: a thread with a deadline is raised as far as the system allows, and the
// background work it may wait for sits ten steps below it. Each case runs in a child process of
// its own (the allowed raise is read once per process), as root or as an ordinary user with a
// given RLIMIT_NICE.

#include "platform/base/Thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

using namespace zenolo;

namespace {

struct Seen
{
    int deadline = 99;   // DeadlineNice()
    int below = 99;      // BelowDeadlineNice()
    int raised = 99;     // the thread's nice after RaiseCurrentThreadPriority()
    int started = 99;    // a thread started inside a RaisedThreadPriority scope
    int after = 99;      // the thread's nice once that scope ended
    int background = 99; // after LowerCurrentThreadPriority()
    int before = 99;     // the thread's own nice value
};

// Runs the checks in a child: as an ordinary user (uid 65534) with that RLIMIT_NICE when
// ordinaryUser, else as this process's user.
Seen RunInChild(bool ordinaryUser, rlim_t niceLimit)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (ordinaryUser) {
            const rlimit limit{niceLimit, niceLimit};
            if (setrlimit(RLIMIT_NICE, &limit) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
        }
        Seen seen;
        seen.before = ThreadNice(CurrentThreadId());
        seen.deadline = DeadlineNice();
        seen.below = BelowDeadlineNice();
        {
            RaisedThreadPriority raised;
            seen.raised = ThreadNice(CurrentThreadId());
            std::thread([&] { seen.started = ThreadNice(CurrentThreadId()); }).join();
        }
        seen.after = ThreadNice(CurrentThreadId());
        std::thread([&] {
            LowerCurrentThreadPriority();
            seen.background = ThreadNice(CurrentThreadId());
        }).join();
        const std::string line = std::to_string(seen.deadline) + " " + std::to_string(seen.below) +
                                 " " + std::to_string(seen.raised) + " " +
                                 std::to_string(seen.started) + " " +
                                 std::to_string(seen.after) + " " +
                                 std::to_string(seen.background) + " " +
                                 std::to_string(seen.before);
        (void)!write(pipeEnds[1], line.data(), line.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    char buffer[128] = {};
    size_t got = 0;
    for (ssize_t n; got < sizeof buffer - 1 &&
                    (n = read(pipeEnds[0], buffer + got, sizeof buffer - 1 - got)) > 0;)
        got += size_t(n);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Seen seen;
    std::sscanf(buffer, "%d %d %d %d %d %d %d", &seen.deadline, &seen.below, &seen.raised,
                &seen.started, &seen.after, &seen.background, &seen.before);
    return seen;
}

} // namespace

TEST(ThreadPriorityTest, ADeadlineIsRaisedAsFarAsAllowedAndItsBackgroundWorkSitsTenBelow)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the case of another user needs a root process to become it";
    struct Case
    {
        const char *what;
        bool ordinaryUser;
        rlim_t niceLimit; // RLIMIT_NICE of the ordinary user: nice values down to 20 - it
        int deadline; // the nice value a raised thread gets, and what a thread made then inherits
        int below;    // the background work a deadline may wait for
    };
    const Case cases[] = {
        {"a process that may raise threads", false, 0, -10, 0},
        {"an ordinary user's process (no RLIMIT_NICE)", true, 0, 0, 10},
        {"an RLIMIT_NICE that allows no raise (down to 15)", true, 5, 0, 10},
        {"an RLIMIT_NICE that allows down to -5", true, 25, -5, 5},
        {"an RLIMIT_NICE that allows down to -1", true, 21, -1, 9},
        {"an RLIMIT_NICE that allows down to -10", true, 30, -10, 0},
        {"an RLIMIT_NICE that allows more than the deadline asks (-20)", true, 40, -10, 0},
    };
    // An RLIMIT_NICE above the hard limit needs CAP_SYS_RESOURCE, which a container may lack:
    // those cases are left out there (and said so).
    rlimit hard{};
    getrlimit(RLIMIT_NICE, &hard);
    const bool mayRaiseLimit = [] {
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit{40, 40};
            _exit(setrlimit(RLIMIT_NICE, &limit) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.niceLimit > hard.rlim_max && !mayRaiseLimit) {
            std::printf("left out (RLIMIT_NICE cannot be raised here): %s\n", c.what);
            continue;
        }
        const Seen seen = RunInChild(c.ordinaryUser, c.niceLimit);
        ASSERT_EQ(seen.before, 0) << "the test runs at an ordinary priority";
        EXPECT_EQ(seen.deadline, c.deadline);
        EXPECT_EQ(seen.below, c.below);
        EXPECT_EQ(seen.raised, c.deadline);
        EXPECT_EQ(seen.started, c.deadline) << "a thread made while raised inherits it";
        EXPECT_EQ(seen.after, seen.before) << "the scope gives the thread its own priority back";
        EXPECT_EQ(seen.background, kBackgroundNice);
    }
}

TEST(ThreadPriorityTest, AValueNotAllowedGivesTheNearestAllowedOne)
{
    // An ordinary user's thread may go down (a higher value) but never back up: asked for more
    // than it may have, it ends as high as it may go.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a root process to become another user";
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int values[3] = {SetThreadNice(CurrentThreadId(), -15),
                         SetThreadNice(CurrentThreadId(), 4),
                         SetThreadNice(CurrentThreadId(), -1)};
        (void)!write(pipeEnds[1], values, sizeof values);
        _exit(0);
    }
    close(pipeEnds[1]);
    int values[3] = {99, 99, 99};
    EXPECT_EQ(read(pipeEnds[0], values, sizeof values), ssize_t(sizeof values));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[1], 4);
    EXPECT_EQ(values[2], 4);
}
