/*
 * Tests starting child processes. It checks that arguments arrive untouched, that stdout and
 * stderr can be sent to files (together or apart), that exit codes are reported, and that a wait
 * with a time limit calls back until a kill ends the child. ProcessOptions gathers the program,
 * its arguments and the output files. A Process object is started, waited on and queried in that
 * order, while RunProcess runs a child to its end and returns its exit code, or -1 when it cannot
 * start. The executable path helpers are checked against the test binary itself.
 */
#include "platform/base/Process.h"

#include "platform/base/Path.h"
#include "platform/base/Text.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace zenolo;

namespace {
std::wstring Sys(const std::filesystem::path &p)
{
    // Converts a native filesystem path to the backslash form that ProcessOptions takes.
    return FromNativePath(p.string());
}
} // namespace

// The arguments include quotes, shell metacharacters, a glob, an empty string, a backslash and
// non-ASCII text. Any shell parsing or re-quoting on the way would change at least one output
// line.
TEST(Process, ArgumentsReachTheChildUnchanged)
{
    test::TempDir dir;
    // printf prints each argument on its own line, so the output shows exactly what arrived.
    const std::vector<std::wstring> args = {
        L"with blank", L"\"double quoted\"", L"it's",    L"$HOME", L"a;b|c&&d", L"*",
        L"",           L"back\\slash",       L"Grüße 😀", L"`id`"};
    ProcessOptions options;
    options.program = L"printf";
    // printf reuses its format for each remaining argument, so every argument becomes one
    // bracketed line, and the empty one shows as "[]".
    options.arguments.push_back(L"[%s]\\n");
    options.arguments.insert(options.arguments.end(), args.begin(), args.end());
    options.stdoutFile = Sys(dir.file("out.txt"));
    Process process;
    // errorText is wide, so it is narrowed char by char to stream it into the failure message.
    ASSERT_TRUE(process.Start(options))
        << std::string(process.errorText().begin(), process.errorText().end());
    ASSERT_TRUE(process.Wait());
    EXPECT_EQ(process.exitCode(), 0);
    std::string expected;
    for (const auto &arg : args)
        expected += "[" + ToUtf8(arg) + "]\n";
    EXPECT_EQ(test::ReadFile(dir.file("out.txt")), expected);
}

TEST(Process, OutputFilesExitCodesAndTimeOuts)
{
    test::TempDir dir;
    ProcessOptions options;
    options.program = FindInPath(L"ls");
    ASSERT_FALSE(options.program.empty());
    options.arguments = {L"/no/such/folder/at/all"};
    options.stdoutFile = Sys(dir.file("out.txt"));
    options.stderrFile = Sys(dir.file("err.txt"));
    // GNU ls exits with 2 when an operand it was asked to list does not exist. Its complaint names
    // the path and goes to stderr only, which leaves out.txt empty.
    EXPECT_EQ(RunProcess(options), 2);
    EXPECT_EQ(test::ReadFile(dir.file("out.txt")), "");
    EXPECT_NE(test::ReadFile(dir.file("err.txt")).find("/no/such/folder"), std::string::npos);

    // One file for both streams.
    options.stderrFile = options.stdoutFile;
    // When both streams name the same file, the complaint lands in out.txt.
    EXPECT_EQ(RunProcess(options), 2);
    EXPECT_NE(test::ReadFile(dir.file("out.txt")).find("/no/such/folder"), std::string::npos);

    ProcessOptions sleeper;
    sleeper.program = L"sleep";
    sleeper.arguments = {L"30"};
    Process process;
    ASSERT_TRUE(process.Start(sleeper));
    int looks = 0;
    // The limited wait returns false while the child still runs, having called the callback at
    // least once on the way.
    EXPECT_FALSE(process.Wait(30, [&] { ++looks; }));
    EXPECT_GT(looks, 0);
    EXPECT_TRUE(process.isRunning());
    EXPECT_TRUE(process.Kill());
    EXPECT_FALSE(process.isRunning());
    // The child killed by signal 9 reports 128 plus the signal number as its exit code, in the
    // shell's convention.
    EXPECT_EQ(process.exitCode(), 128 + 9);
}

TEST(Process, FailuresToStart)
{
    std::wstring error;
    ProcessOptions options;
    options.program = L"no-such-program-anywhere";
    // A program that cannot be started yields -1, and the error text names it.
    EXPECT_EQ(RunProcess(options, &error), -1);
    EXPECT_NE(error.find(L"no-such-program-anywhere"), std::wstring::npos);
    // A backslash path is converted before the start is attempted, and it fails in the same way.
    options.program = L"\\no\\such\\program";
    EXPECT_EQ(RunProcess(options, &error), -1);
    EXPECT_FALSE(FindInPath(L"sh").empty());
    EXPECT_TRUE(FindInPath(L"no-such-program-anywhere").empty());
    EXPECT_FALSE(GetExecutablePath().empty());
    // The name comes back without folder or extension, as the test binary's own name.
    EXPECT_EQ(GetExecutableName(), L"platform_Process_test");
    EXPECT_EQ(GetParentFolder(GetExecutablePath()), GetExecutableFolder());
}
