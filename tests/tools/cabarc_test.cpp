// The cabinet archiver as the framework runs it: packing with masks and stored "\\" paths that
// Debian's cabextract lists exactly, cabinets that cabextract, gcab and the archiver itself unpack
// byte for byte (block edges, empty files, many files, data that does and does not shrink),
// extraction, refusal of names that climb out of the target, of a disk without room for the
// unpack (from the start or as another writer fills it), and damaged cabinets.

#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

using test::ProgramFolder;

struct ToolRun
{
    int exitCode;
    std::string out;
    std::string lastLine;
};

ToolRun RunTool(const std::wstring &program, const std::vector<std::wstring> &arguments,
                const fs::path &folder, const fs::path &capture)
{
    ProcessOptions options;
    options.program = program;
    options.arguments = arguments;
    options.workingFolder = FromUtf8(folder.string());
    options.stdoutFile = FromUtf8(capture.string());
    options.stderrFile = FromUtf8(capture.string() + ".err");
    ToolRun run;
    run.exitCode = RunProcess(options);
    run.out = test::ReadFile(capture);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        run.lastLine = line;
    fs::remove(capture);
    fs::remove(capture.string() + ".err");
    return run;
}

ToolRun RunCabarc(const std::vector<std::wstring> &arguments, const fs::path &folder)
{
    // Beside the folder, named after it: runs of other test programs at the same time (the
    // folder may be a temporary folder of its own, whose parent every test shares) each keep
    // their own capture.
    return RunTool(FromUtf8((ProgramFolder() / "cabarc").string()), arguments, folder,
                   folder.parent_path() / ("cabarc-out-" + folder.filename().string() + ".txt"));
}

// Runs the archiver as RunCabarc does, stopping it each time it asks a file system for its free
// room; atRoom runs while it stands there, and once it returns true the archiver runs on
// untraced. exitCode -2: the archiver could not be traced.
ToolRun RunCabarcStoppedAtRoom(const std::vector<std::wstring> &arguments, const fs::path &folder,
                               const std::function<bool()> &atRoom)
{
    const std::string program = (ProgramFolder() / "cabarc").string();
    const fs::path capture =
        folder.parent_path() / ("cabarc-out-" + folder.filename().string() + ".txt");
    const std::string errors = capture.string() + ".err";
    std::vector<std::string> texts{program};
    for (const std::wstring &argument : arguments)
        texts.push_back(ToUtf8(argument));
    std::vector<char *> argv;
    for (std::string &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(folder.c_str()) != 0 || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(126);
        ::raise(SIGSTOP);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ToolRun run{-1, {}, {}};
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return run;
    bool traced = WIFSTOPPED(status);
    if (traced)
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                 reinterpret_cast<void *>(long(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)));
    int pass = 0; // a signal of the archiver's own to hand on
    while (traced) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void *>(long(pass)));
        pass = 0;
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
            break;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void *>(sizeof info),
                         &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_statfs && atRoom()) {
                ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
                traced = false;
            }
        } else if (WSTOPSIG(status) != SIGTRAP) {
            pass = WSTOPSIG(status);
        }
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status))
        ::waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (run.exitCode == 126)
        run.exitCode = -2;
    run.out = test::ReadFile(capture);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        run.lastLine = line;
    fs::remove(capture);
    fs::remove(errors);
    return run;
}

// The names Debian's cabextract lists (it shows "\\" as "/").
std::set<std::string> ListedNames(const fs::path &cabinet)
{
    const ToolRun run = RunTool(L"cabextract", {L"-l", FromUtf8(cabinet.string())},
                                cabinet.parent_path(), cabinet.parent_path() / "list.txt");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::set<std::string> names;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t bar = line.rfind(" | ");
        if (bar != std::string::npos && line.find("Name") == std::string::npos)
            names.insert(line.substr(bar + 3));
    }
    return names;
}

class Cabarc : public testing::Test
{
protected:
    void SetUp() override
    {
        src = dir.path() / "work";
        test::WriteFile(src / "BuildRequest.xml", "<BuildRequest/>");
        test::WriteFile(src / "a.jpg", "jpeg a");
        test::WriteFile(src / "B.JPG", "jpeg b");
        test::WriteFile(src / "notes.txt", "not packed");
        test::WriteFile(src / ".hidden", "never packed");
        test::WriteFile(src / "Input/Images/p1.png", "png");
        test::WriteFile(src / "Input/Images/NOEXT", "no extension");
        test::WriteFile(src / "Input/Images/sub/deep.jpg", "deep");
    }

    ToolRun Pack()
    {
        return RunCabarc(
            {L"-r", L"-p", L"N", L"order.cab", L"BuildRequest.*", L"*.jpg", L"input\\images\\*.*"},
            src);
    }

    test::TempDir dir;
    fs::path src;
};

TEST_F(Cabarc, PacksWhatTheMasksMatchUnderBackslashNames)
{
    const ToolRun run = Pack();
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.lastLine.rfind("Operation Successful", 0), 0u) << run.out;

    // "*.jpg" matches without regard to case and, with -r, in sub-folders; "*.*" also takes a
    // name without a dot; hidden files and unmatched names stay out; nothing is stored twice.
    const std::set<std::string> expected = {
        "BuildRequest.xml",  "a.jpg", "B.JPG", "Input/Images/sub/deep.jpg", "Input/Images/p1.png",
        "Input/Images/NOEXT"};
    EXPECT_EQ(ListedNames(src / "order.cab"), expected);
    const std::string bytes = test::ReadFile(src / "order.cab");
    EXPECT_NE(bytes.find("Input\\Images\\sub\\deep.jpg"), std::string::npos);
    EXPECT_EQ(bytes.find("Input/Images"), std::string::npos);
}

TEST_F(Cabarc, ExtractsEveryFileWithItsPath)
{
    ASSERT_EQ(Pack().exitCode, 0);
    const fs::path out = dir.path() / "restored";
    const ToolRun run = RunCabarc({L"-o", L"-p", L"X", FromUtf8((src / "order.cab").string()),
                                   L"*.*", FromUtf8(out.string()) + L"/"},
                                  dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.lastLine, "Operation Successful");
    EXPECT_EQ(test::ReadFile(out / "Input/Images/sub/deep.jpg"), "deep");
    EXPECT_EQ(test::ReadFile(out / "Input/Images/NOEXT"), "no extension");
    EXPECT_EQ(test::ReadFile(out / "BuildRequest.xml"), "<BuildRequest/>");
    EXPECT_FALSE(fs::exists(out / "notes.txt"));
    // Only what the cabinet held: no staging folder is left behind.
    size_t count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(out))
        count += entry.is_regular_file();
    EXPECT_EQ(count, 6u);
}

// What an extraction writes is known before its first byte: past the limit it is given, the
// run is refused and nothing is written, however small the cabinet. At the limit it unpacks.
TEST_F(Cabarc, AnExtractionPastItsLimitWritesNothing)
{
    constexpr std::uint64_t kZeros = 64ull * 1024 * 1024;
    const fs::path zeros = dir.path() / "zeros";
    test::WriteFile(zeros / "small.txt", "small");
    std::ofstream(zeros / "Zeros.bin", std::ios::binary).close();
    fs::resize_file(zeros / "Zeros.bin", kZeros);
    ASSERT_EQ(RunCabarc({L"-r", L"-p", L"N", L"zeros.cab", L"*.*"}, zeros).exitCode, 0);
    const fs::path cabinet = zeros / "zeros.cab";
    ASSERT_LT(fs::file_size(cabinet), 1024u * 1024);
    const std::uint64_t total = kZeros + 5;
    struct Case
    {
        const char *name;
        std::uint64_t limit;
        bool unpacks;
    } cases[] = {
        {"a limit of 1 MB", 1024 * 1024, false},
        {"one byte short", total - 1, false},
        {"a limit of 0", 0, false},
        {"exactly what it unpacks to", total, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir.path() / "target";
        const ToolRun run = RunCabarc({L"-o", L"-p", L"-l", std::to_wstring(c.limit), L"X",
                                       FromUtf8(cabinet.string()), L"*.*",
                                       FromUtf8(target.string()) + L"/"},
                                      dir.path());
        if (c.unpacks) {
            EXPECT_EQ(run.exitCode, 0) << run.out;
            EXPECT_EQ(fs::file_size(target / "Zeros.bin"), kZeros);
        } else {
            EXPECT_NE(run.exitCode, 0);
            EXPECT_EQ(run.lastLine, "ERROR: refused: the cabinet unpacks to " +
                                        std::to_string(total) + " bytes, more than the " +
                                        std::to_string(c.limit) + " bytes it may unpack to")
                << run.out;
            EXPECT_FALSE(fs::exists(target));
        }
        fs::remove_all(target);
    }
    const ToolRun bad = RunCabarc({L"-l", L"many", L"X", FromUtf8(cabinet.string())}, dir.path());
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_EQ(bad.lastLine.rfind("ERROR:", 0), 0u) << bad.out;
}

// The disk's free room is weighed against all that is still to be written: before the first
// byte, and again before each file, as others write to the same disk meanwhile. A cabinet that
// does not fit whole is refused at once, one that stops fitting half way is refused as soon as
// it no longer fits whole, though its next file alone still would; nothing is left.
TEST_F(Cabarc, AnUnpackThatDoesNotFitTheDiskWritesNothing)
{
    if (!test::SmallDiskUnavailable().empty())
        GTEST_SKIP() << "no small file system: " << test::SmallDiskUnavailable();
    constexpr std::uint64_t kFile = 64 * 1024; // whole pages of the small disk
    const fs::path files = dir.path() / "three";
    for (const char *name : {"a.bin", "b.bin", "c.bin"})
        test::WriteFile(files / name, std::string(kFile, name[0]));
    ASSERT_EQ(RunCabarc({L"N", L"three.cab", L"*.bin"}, files).exitCode, 0);
    const std::wstring cabinet = FromUtf8((files / "three.cab").string());

    const fs::path disk = dir.path() / "disk";
    test::SmallDisk small(disk, "1m");
    ASSERT_TRUE(small.ok()) << small.why();
    const fs::path target = disk / "target";
    test::DiskFiller filler(disk);
    ASSERT_TRUE(filler.ok());
    const std::vector<std::wstring> arguments{L"-o", L"X", cabinet, L"*.*",
                                              FromUtf8(target.string()) + L"/"};
    auto refusal = [](std::uint64_t toWrite, std::uint64_t free) {
        return "ERROR: the disk is full: there is no room left to unpack the cabinet (" +
               std::to_string(toWrite) + " bytes to write, " + std::to_string(free) +
               " bytes free)";
    };
    auto nothingLeft = [&] {
        if (fs::exists(target))
            for (const auto &entry : fs::recursive_directory_iterator(target))
                ADD_FAILURE() << "left: " << entry.path();
        for (const auto &entry : fs::directory_iterator(disk)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "target" || name == "filler.bin" || name == "filler2.bin") << name;
        }
    };

    {
        SCOPED_TRACE("room for two of its three files");
        filler.Fill();
        filler.Free(2 * kFile);
        const ToolRun run = RunCabarc(arguments, dir.path());
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(run.lastLine, refusal(3 * kFile, 2 * kFile)) << run.out;
        nothingLeft();
        filler.Empty();
    }
    {
        SCOPED_TRACE("the disk fills after the first file");
        // As the archiver asks for room for its second file, another writer leaves room for
        // that file only.
        bool filled = false;
        const ToolRun run = RunCabarcStoppedAtRoom(arguments, dir.path(), [&] {
            if (!fs::exists(target))
                return false;
            for (const auto &entry : fs::directory_iterator(target))
                if (entry.path().filename().string().rfind(".cabarc-", 0) == 0 &&
                    fs::exists(entry.path() / "f0") &&
                    fs::file_size(entry.path() / "f0") == kFile) {
                    filler.Fill();
                    filler.Free(kFile);
                    filled = true;
                }
            return filled;
        });
        if (run.exitCode == -2)
            GTEST_SKIP() << "the archiver cannot be traced here";
        EXPECT_TRUE(filled);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(run.lastLine, refusal(2 * kFile, kFile)) << run.out;
        nothingLeft();
        filler.Empty();
    }
}

TEST_F(Cabarc, RefusesNamesThatLeaveTheDestinationAndWritesNothing)
{
    test::WriteFile(src / "zz/zz/evil.txt", "payload");
    ASSERT_EQ(RunCabarc({L"-r", L"-p", L"N", L"plain.cab", L"*.*"}, src).exitCode, 0);
    const std::string original = test::ReadFile(src / "plain.cab");
    ASSERT_NE(original.find("zz\\zz\\evil.txt"), std::string::npos);

    // The same cabinet with the stored name rewritten (names are not covered by checksums).
    for (const std::string replacement :
         {"..\\..\\", "\\zzzz\\", "C:\\zz\\", "zz\\..\\", "/zzzz/"}) {
        std::string crafted = original;
        crafted.replace(crafted.find("zz\\zz\\"), 6, replacement);
        const fs::path cabinet = dir.path() / "crafted.cab";
        test::WriteFile(cabinet, crafted);
        const fs::path target = dir.path() / "deep/inner/target";
        const ToolRun run = RunCabarc({L"-o", L"-p", L"X", FromUtf8(cabinet.string()), L"*.*",
                                       FromUtf8(target.string()) + L"/"},
                                      dir.path());
        EXPECT_NE(run.exitCode, 0) << replacement;
        EXPECT_EQ(run.lastLine.rfind("ERROR:", 0), 0u) << run.out;
        EXPECT_FALSE(fs::exists(dir.path() / "deep")) << replacement;
        for (const auto &entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() != "evil.txt" ||
                        entry.path().parent_path() == src / "zz/zz")
                << entry.path();
    }
}

TEST_F(Cabarc, RefusesEveryClimbWhateverItsSeparators)
{
    // Stored names are "\\" separated, but a crafted cabinet may hold "/" or both: a name climbs
    // out (or starts at the root) with either, and each form fails the whole run unwritten.
    const std::string stored = "zzzzzzzzzzzzzzzz\\zzzzzzzzzzzzzzzz\\evil.txt";
    test::WriteFile(src / "zzzzzzzzzzzzzzzz/zzzzzzzzzzzzzzzz/evil.txt", "payload");
    ASSERT_EQ(RunCabarc({L"-r", L"-p", L"N", L"plain.cab", L"*.*"}, src).exitCode, 0);
    const std::string original = test::ReadFile(src / "plain.cab");
    const size_t at = original.find(stored);
    ASSERT_NE(at, std::string::npos);

    // '#' is filled with 'z' to the stored name's length (the cabinet's offsets stay right).
    for (const std::string form :
         {"../#/evil.txt", "../../../#/evil.txt", "#/../../../../evil.txt", "/#/evil.txt",
          "//#/evil.txt", "..\\/#/evil.txt", "../\\#\\evil.txt", "#/..\\..\\..\\..\\evil.txt",
          "#\\../..\\../../evil.txt", "..\\#\\evil.txt", "#\\..\\..\\..\\..\\evil.txt",
          "\\#\\evil.txt", "C:/#/evil.txt", "C:\\#\\evil.txt", "#/./../evil.txt", "#/.//evil.txt"}) {
        std::string name = form;
        const size_t fill = name.find('#');
        name.replace(fill, 1, stored.size() - (form.size() - 1), 'z');
        ASSERT_EQ(name.size(), stored.size()) << form;
        std::string crafted = original;
        crafted.replace(at, stored.size(), name);
        const fs::path cabinet = dir.path() / "crafted.cab";
        test::WriteFile(cabinet, crafted);
        const fs::path target = dir.path() / "deep/inner/target";
        const ToolRun run = RunCabarc({L"-o", L"-p", L"X", FromUtf8(cabinet.string()), L"*.*",
                                       FromUtf8(target.string()) + L"/"},
                                      dir.path());
        EXPECT_NE(run.exitCode, 0) << name;
        EXPECT_EQ(run.lastLine.rfind("ERROR:", 0), 0u) << name << "\n" << run.out;
        EXPECT_FALSE(fs::exists(dir.path() / "deep")) << name;
        for (const auto &entry : fs::recursive_directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() != "evil.txt" ||
                        entry.path().parent_path() ==
                            src / "zzzzzzzzzzzzzzzz/zzzzzzzzzzzzzzzz")
                << name << ": " << entry.path();
        fs::remove_all(dir.path() / "deep");
    }
}

// A destination may hold symbolic links (a folder made so by hand, or by a crafted style). A link
// on a member's way is never followed: nothing reaches the place it points to. A folder that is
// a link stops the run; a member whose own name is a link replaces the link, not what it names.
TEST_F(Cabarc, ALinkInTheDestinationIsNeverFollowed)
{
    ASSERT_EQ(Pack().exitCode, 0);
    struct Case
    {
        const char *link;    // below the destination
        const char *target;  // below the test's folder: a folder, or a file holding "mine"
        bool succeeds;
    };
    const Case cases[] = {
        {"Input", "elsewhere", false},
        {"Input/Images", "elsewhere", false},
        {"a.jpg", "elsewhere.jpg", true},
        {"BuildRequest.xml", "elsewhere", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        const fs::path out = dir.path() / "restored";
        const fs::path target = dir.path() / c.target;
        fs::remove_all(out);
        fs::remove_all(target);
        if (fs::path(c.target).has_extension())
            test::WriteFile(target, "mine");
        else
            fs::create_directories(target);
        fs::create_directories((out / c.link).parent_path());
        fs::create_symlink(target, out / c.link);
        const ToolRun run = RunCabarc({L"-o", L"-p", L"X", FromUtf8((src / "order.cab").string()),
                                       L"*.*", FromUtf8(out.string()) + L"/"},
                                      dir.path());
        // What the link names is as it was.
        if (fs::is_directory(target))
            EXPECT_TRUE(fs::is_empty(target));
        else
            EXPECT_EQ(test::ReadFile(target), "mine");
        if (c.succeeds) {
            ASSERT_EQ(run.exitCode, 0) << run.out;
            EXPECT_EQ(run.lastLine, "Operation Successful");
            EXPECT_FALSE(fs::is_symlink(out / c.link));
            EXPECT_EQ(test::ReadFile(out / "a.jpg"), "jpeg a");
            EXPECT_EQ(test::ReadFile(out / "BuildRequest.xml"), "<BuildRequest/>");
            EXPECT_EQ(test::ReadFile(out / "Input/Images/sub/deep.jpg"), "deep");
        } else {
            EXPECT_NE(run.exitCode, 0);
            EXPECT_EQ(run.lastLine.rfind("ERROR:", 0), 0u) << run.out;
            EXPECT_TRUE(fs::is_symlink(out / c.link));
        }
    }
}

TEST_F(Cabarc, DamagedCabinetFailsAndLeavesTheDestinationEmpty)
{
    // Larger than one data block, so the cut falls inside the compressed data.
    std::string big;
    for (int i = 0; i < 60000; ++i)
        big += char('a' + (i * 7919) % 26);
    test::WriteFile(src / "Input/Images/big.bin", big);
    ASSERT_EQ(Pack().exitCode, 0);
    const std::string bytes = test::ReadFile(src / "order.cab");
    const fs::path out = dir.path() / "out";
    for (size_t keep : {size_t(20), bytes.size() / 2, bytes.size() - 10}) {
        const fs::path cabinet = dir.path() / "cut.cab";
        test::WriteFile(cabinet, bytes.substr(0, keep));
        const ToolRun run = RunCabarc(
            {L"-o", L"-p", L"X", FromUtf8(cabinet.string()), L"*.*", FromUtf8(out.string()) + L"/"},
            dir.path());
        EXPECT_NE(run.exitCode, 0) << keep;
        EXPECT_EQ(run.lastLine.rfind("ERROR:", 0), 0u) << run.out;
        if (fs::exists(out))
            EXPECT_TRUE(fs::is_empty(out)) << keep;
    }
}

TEST_F(Cabarc, NothingToPackMakesNoCabinet)
{
    const ToolRun run = RunCabarc({L"-r", L"-p", L"N", L"empty.cab", L"*.none"}, src);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_EQ(run.lastLine.rfind("ERROR:", 0), 0u);
    EXPECT_FALSE(fs::exists(src / "empty.cab"));
}

// ---- cabinets read byte for byte by other readers

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = char(random() & 0xff);
    return bytes;
}

// Text that deflate shrinks a great deal, never the same line twice.
std::string TextBytes(size_t size, unsigned seed)
{
    std::string text;
    for (unsigned i = seed; text.size() < size; ++i)
        text += "<ImageData refId=\"PHOTO_" + std::to_string(i) + "\" src=\"Input\\Images\\" +
                std::to_string(i % 97) + ".jpg\"/>\n";
    text.resize(size);
    return text;
}

struct PackCase
{
    const char *name;
    std::map<std::string, std::string> files; // "/" separated relative name -> bytes
};

std::vector<PackCase> PackCases()
{
    std::vector<PackCase> cases;
    cases.push_back({"OneEmptyFile", {{"empty.bin", ""}}});
    cases.push_back({"ExactlyOneBlock", {{"block.bin", RandomBytes(32768, 1)}}});
    cases.push_back({"OneByteOverABlock", {{"over.bin", TextBytes(32769, 2)}}});
    cases.push_back({"FileSpanningBlocks",
                     {{"a.txt", TextBytes(1000, 3)},
                      {"b.bin", RandomBytes(150000, 4)},
                      {"c.txt", TextBytes(70000, 5)}}});
    cases.push_back({"EmptyFilesBetweenOthers",
                     {{"1.bin", RandomBytes(32760, 6)},
                      {"2.empty", ""},
                      {"3.txt", TextBytes(20, 7)},
                      {"4.empty", ""},
                      {"Input/Images/5.bin", RandomBytes(40000, 8)}}});
    PackCase many{"ManyFiles", {}};
    for (int i = 0; i < 300; ++i)
        many.files["Input/Images/p" + std::to_string(i) + ".jpg"] =
            i % 3 ? RandomBytes(size_t(i * 37 % 5000), unsigned(100 + i))
                  : TextBytes(size_t(i * 53 % 9000), unsigned(i));
    cases.push_back(std::move(many));
    cases.push_back({"Incompressible", {{"photo.jpg", RandomBytes(500000, 9)}}});
    // Photos are known by their first bytes and stored without a try at deflating them, in
    // blocks of their own and in blocks shared with text.
    cases.push_back({"Photos",
                     {{"Input/Images/1.jpg", "\xFF\xD8\xFF\xE0" + RandomBytes(200000, 11)},
                      {"Input/Images/2.png", "\x89PNG\r\n\x1a\n" + RandomBytes(40000, 12)},
                      {"Input/Images/3.gif", "GIF89a" + RandomBytes(30000, 13)},
                      {"BuildManifest.xml", TextBytes(3000, 14)}}});
    cases.push_back({"Compressible", {{"BuildManifest.xml", TextBytes(500000, 10)}}});
    return cases;
}

// Every regular file below folder, by "/" separated relative name.
std::map<std::string, std::string> FilesBelow(const fs::path &folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = test::ReadFile(entry);
    return files;
}

class CabarcReaders : public testing::TestWithParam<PackCase>
{
protected:
    test::TempDir dir;
};

TEST_P(CabarcReaders, UnpackByteForByteWithCabextractGcabAndItself)
{
    const PackCase &pack = GetParam();
    const fs::path src = dir.path() / "src";
    fs::create_directories(src);
    size_t total = 0;
    for (const auto &[name, bytes] : pack.files) {
        test::WriteFile(src / name, bytes);
        total += bytes.size();
    }
    const ToolRun run = RunCabarc({L"-r", L"-p", L"N", L"order.cab", L"*.*"}, src);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    ASSERT_EQ(run.lastLine, "Operation Successful");
    const fs::path cabinet = dir.path() / "order.cab";
    fs::rename(src / "order.cab", cabinet);

    // cabextract -t checks every block's checksum and the sizes the tables give.
    const ToolRun checked = RunTool(L"cabextract", {L"-t", FromUtf8(cabinet.string())},
                                    dir.path(), dir.path() / "check.txt");
    EXPECT_EQ(checked.exitCode, 0) << checked.out;

    const fs::path byCabextract = dir.path() / "cabextract", byGcab = dir.path() / "gcab",
                   byItself = dir.path() / "itself";
    fs::create_directories(byCabextract);
    fs::create_directories(byGcab);
    const ToolRun c = RunTool(L"cabextract", {L"-q", L"-d", FromUtf8(byCabextract.string()),
                                              FromUtf8(cabinet.string())},
                              dir.path(), dir.path() / "c.txt");
    EXPECT_EQ(c.exitCode, 0) << c.out;
    const ToolRun g = RunTool(L"gcab", {L"-x", L"-C", FromUtf8(byGcab.string()),
                                        FromUtf8(cabinet.string())},
                              dir.path(), dir.path() / "g.txt");
    EXPECT_EQ(g.exitCode, 0) << g.out;
    const ToolRun x = RunCabarc({L"-o", L"-p", L"X", FromUtf8(cabinet.string()), L"*.*",
                                 FromUtf8(byItself.string()) + L"/"},
                                dir.path());
    EXPECT_EQ(x.exitCode, 0) << x.out;
    EXPECT_EQ(x.lastLine, "Operation Successful");
    EXPECT_EQ(FilesBelow(byCabextract), pack.files) << "cabextract";
    EXPECT_EQ(FilesBelow(byGcab), pack.files) << "gcab -x";
    EXPECT_EQ(FilesBelow(byItself), pack.files) << "cabarc X";

    // Data that does not shrink is stored (a few bytes a block more than itself); data that
    // does is deflated.
    const size_t size = fs::file_size(cabinet);
    if (std::string(pack.name) == "Incompressible" || std::string(pack.name) == "Photos") {
        EXPECT_LE(size, total + total / 32768 * 16 + 200);
    }
    if (std::string(pack.name) == "Compressible") {
        EXPECT_LT(size, total / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CabarcReaders, testing::ValuesIn(PackCases()),
                         [](const testing::TestParamInfo<PackCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

// The program takes a mount namespace of its own before any thread starts, so that a test can
// mount a small file system to fill (SmallDisk.h).
int main(int argc, char **argv)
{
    zenolo::test::EnterPrivateMounts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
