// Thread priorities: a thread with a deadline runs in the real-time class where the system
// allows it, else it is raised as far as RLIMIT_NICE allows; the work it waits for is lifted one
// step below it, and the background work it may wait for sits ten nice steps below it. Each case
// runs in a child process of its own (what is allowed is read once per process), as root or as
// an ordinary user with a given RLIMIT_NICE and RLIMIT_RTPRIO.

#include "platform/base/Thread.h"
#include "tests/support/ThreadPriorities.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

using namespace zenolo;

namespace {

struct Seen
{
    bool realTime = false;   // DeadlineIsRealTime()
    int deadline = 99;       // DeadlineNice()
    int below = 99;          // BelowDeadlineNice()
    int raised = 99;         // the thread's nice inside a RaisedThreadPriority scope
    int started = 99;        // a thread started inside a RaisedThreadPriority scope
    int after = 99;          // the thread's nice once that scope ended
    int background = 99;     // after LowerCurrentThreadPriority()
    int before = 99;         // the thread's own nice value
    ThreadPriority own;      // the thread's own priority
    ThreadPriority clock;    // a thread after RaiseCurrentThreadPriority() (the preview's clock)
    ThreadPriority clockMade; // a thread that one started
    ThreadPriority capture;   // a thread after RaiseCurrentThreadPriority(false) (pages captured)
    ThreadPriority captureMade; // a thread that one started
    ThreadPriority inScope;   // a thread started inside a RaisedThreadPriority scope
    ThreadPriority afterScope; // the scope's thread once it ended
    ThreadPriority maker;     // a thread at BelowDeadlinePriority() (the picture maker)
    ThreadPriority lifted;    // the maker while a WorkForDeadline scope lifts it
    ThreadPriority unlifted;  // the maker once that scope ended
    ThreadPriority selfLifted; // the scope's own thread inside a WorkForDeadline() of its own
    ThreadPriority liftedBackground; // a thread that one started, after it lowered itself
    bool ran = false;
};

// The priority of a thread started now by the calling thread.
ThreadPriority OfAThreadStartedHere()
{
    ThreadPriority seen;
    std::thread([&] { seen = GetThreadPriority(CurrentThreadId()); }).join();
    return seen;
}

// Runs the checks in a child: as an ordinary user (uid 65534) with those limits when
// ordinaryUser, else as this process's user. ran is false when the limits cannot be set here.
Seen RunInChild(bool ordinaryUser, rlim_t niceLimit, rlim_t realTimeLimit)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (ordinaryUser) {
            const rlimit nice{niceLimit, niceLimit};
            const rlimit realTime{realTimeLimit, realTimeLimit};
            if (setrlimit(RLIMIT_NICE, &nice) != 0 || setrlimit(RLIMIT_RTPRIO, &realTime) != 0)
                _exit(3);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
        }
        Seen seen;
        seen.ran = true;
        seen.own = GetThreadPriority(CurrentThreadId());
        seen.before = ThreadNice(CurrentThreadId());
        seen.realTime = DeadlineIsRealTime();
        seen.deadline = DeadlineNice();
        seen.below = BelowDeadlineNice();
        std::thread([&] {
            RaiseCurrentThreadPriority();
            seen.clock = GetThreadPriority(CurrentThreadId());
            seen.clockMade = OfAThreadStartedHere();
        }).join();
        std::thread([&] {
            RaiseCurrentThreadPriority(false);
            seen.capture = GetThreadPriority(CurrentThreadId());
            seen.captureMade = OfAThreadStartedHere();
        }).join();
        {
            RaisedThreadPriority raised;
            seen.raised = ThreadNice(CurrentThreadId());
            seen.inScope = OfAThreadStartedHere();
            seen.started = seen.inScope.nice;
        }
        seen.after = ThreadNice(CurrentThreadId());
        seen.afterScope = GetThreadPriority(CurrentThreadId());
        std::thread([&] {
            LowerCurrentThreadPriority();
            seen.background = ThreadNice(CurrentThreadId());
        }).join();
        {
            // The maker waits at its own priority while this thread lifts it and looks.
            std::mutex lock;
            std::condition_variable changed;
            int maker = 0;
            bool done = false;
            std::thread makerThread([&] {
                SetThreadPriority(CurrentThreadId(), BelowDeadlinePriority());
                std::unique_lock guard(lock);
                maker = CurrentThreadId();
                changed.notify_all();
                changed.wait(guard, [&] { return done; });
            });
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return maker != 0; });
            }
            seen.maker = GetThreadPriority(maker);
            {
                WorkForDeadline lifted(maker, BelowDeadlinePriority());
                seen.lifted = GetThreadPriority(maker);
            }
            seen.unlifted = GetThreadPriority(maker);
            {
                std::scoped_lock guard(lock);
                done = true;
            }
            changed.notify_all();
            makerThread.join();
        }
        std::thread([&] {
            SetThreadPriority(CurrentThreadId(), BelowDeadlinePriority());
            WorkForDeadline forTheClock;
            seen.selfLifted = GetThreadPriority(CurrentThreadId());
            std::thread([&] {
                LowerCurrentThreadPriority();
                seen.liftedBackground = GetThreadPriority(CurrentThreadId());
            }).join();
        }).join();
        (void)!write(pipeEnds[1], &seen, sizeof seen);
        _exit(0);
    }
    close(pipeEnds[1]);
    Seen seen;
    size_t got = 0;
    for (ssize_t n; got < sizeof seen &&
                    (n = read(pipeEnds[0], reinterpret_cast<char *>(&seen) + got,
                              sizeof seen - got)) > 0;)
        got += size_t(n);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof seen)
        seen = Seen{};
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
        rlim_t niceLimit;     // RLIMIT_NICE of the ordinary user: nice values down to 20 - it
        rlim_t realTimeLimit; // RLIMIT_RTPRIO of the ordinary user: SCHED_RR up to it
        bool realTime;        // the deadline's threads run in the real-time class
        int deadline; // the nice value a raised thread gets, and what a thread made then inherits
        int below;    // the background work a deadline may wait for
        int lifted;   // the nice value of that work while a deadline waits for it
    };
    const Case cases[] = {
        {"a process that may raise threads (CAP_SYS_NICE)", false, 0, 0, true, -10, 0, -10},
        {"an ordinary user's process (no RLIMIT_NICE, no RLIMIT_RTPRIO)", true, 0, 0, false, 0,
         10, 10},
        {"an RLIMIT_NICE that allows no raise (down to 15)", true, 5, 0, false, 0, 10, 10},
        {"an RLIMIT_NICE that allows down to -5", true, 25, 0, false, -5, 5, -5},
        {"an RLIMIT_NICE that allows down to -1", true, 21, 0, false, -1, 9, -1},
        {"an RLIMIT_NICE that allows down to -10", true, 30, 0, false, -10, 0, -10},
        {"an RLIMIT_NICE that allows more than the deadline asks (-20)", true, 40, 0, false, -10,
         0, -10},
        {"an RLIMIT_RTPRIO that allows the deadline's real-time priority", true, 0, 2, true, 0, 10,
         10},
        {"an RLIMIT_RTPRIO below the deadline's real-time priority", true, 0, 1, false, 0, 10, 10},
        {"an RLIMIT_RTPRIO of 99 and an RLIMIT_NICE down to -10", true, 30, 99, true, -10, 0, -10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Seen seen = RunInChild(c.ordinaryUser, c.niceLimit, c.realTimeLimit);
        if (!seen.ran) {
            // Limits above the hard ones need CAP_SYS_RESOURCE, which a container may lack.
            std::printf("left out (the limits cannot be set here): %s\n", c.what);
            continue;
        }
        ASSERT_EQ(seen.before, 0) << "the test runs at an ordinary priority";
        ASSERT_EQ(seen.own, ThreadPriority{}) << "the test runs at an ordinary priority";
        EXPECT_EQ(seen.realTime, c.realTime);
        EXPECT_EQ(seen.deadline, c.deadline);
        EXPECT_EQ(seen.below, c.below);
        EXPECT_EQ(seen.raised, c.deadline);
        EXPECT_EQ(seen.started, c.deadline) << "a thread made while raised inherits it";
        EXPECT_EQ(seen.after, seen.before) << "the scope gives the thread its own priority back";
        EXPECT_EQ(seen.background, kBackgroundNice);

        const int deadlineRealTime = c.realTime ? kDeadlineRealTime : 0;
        const int forDeadlineRealTime = c.realTime ? kForDeadlineRealTime : 0;
        // The clock: real-time where allowed, and what it starts begins as an ordinary thread.
        EXPECT_EQ(seen.clock, (ThreadPriority{deadlineRealTime, c.deadline, true}));
        EXPECT_EQ(seen.clockMade, ThreadPriority{}) << "a thread the clock starts inherits it";
        // Work without a period: raised among the ordinary threads, never real-time.
        EXPECT_EQ(seen.capture, (ThreadPriority{0, c.deadline, true}));
        EXPECT_EQ(seen.captureMade, ThreadPriority{}) << "a thread the capture starts inherits it";
        // A scope: what starts in it (a driver's rasterizers) inherits the raised priority, not
        // the real-time class (the driver's threads get that while a clock plays).
        EXPECT_EQ(seen.inScope, (ThreadPriority{0, c.deadline, false}));
        EXPECT_EQ(seen.afterScope, seen.own);
        // The picture maker: below the deadline; while a deadline waits for it, one real-time
        // step below the deadline (or at its nice value), then back.
        EXPECT_EQ(seen.maker, (ThreadPriority{0, c.below, false}));
        EXPECT_EQ(seen.lifted, (ThreadPriority{forDeadlineRealTime, c.lifted, false}));
        EXPECT_EQ(seen.unlifted, seen.maker);
        EXPECT_EQ(seen.selfLifted, seen.lifted);
        // A thread that inherited the real-time class and lowers itself leaves it.
        EXPECT_EQ(seen.liftedBackground, (ThreadPriority{0, kBackgroundNice, false}));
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

// A scope raised for a while leaves the thread exactly as it found it, whatever it was: an
// ordinary thread, a raised one whose threads begin as ordinary ones (the frames' hand-over),
// and a clock at the deadline's priority. A thread put back only to its nice value would keep
// what the scope changed, and the threads it starts later would inherit the raise.
TEST(ThreadPriorityTest, ARaisedScopePutsEveryKindOfThreadBackAsItWas)
{
    struct Case
    {
        const char *what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"an ordinary thread", [] {}},
        {"a raised thread", [] { RaiseCurrentThreadPriority(false); }},
        {"a clock", [] { RaiseCurrentThreadPriority(true); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ThreadPriority before, after, startedAfter, ordinary;
        std::thread([&] { ordinary = GetThreadPriority(CurrentThreadId()); }).join();
        std::thread([&] {
            c.make();
            before = GetThreadPriority(CurrentThreadId());
            {
                RaisedThreadPriority raised;
            }
            after = GetThreadPriority(CurrentThreadId());
            std::thread([&] { startedAfter = GetThreadPriority(CurrentThreadId()); }).join();
        }).join();
        EXPECT_EQ(after, before);
        if (before.resetOnFork)
            EXPECT_EQ(startedAfter, ordinary) << "a thread started after the scope inherited it";
    }
}
