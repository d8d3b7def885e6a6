// Packing and unpacking through the cabinet archiver beside the programs: the moves the
// framework makes, its judgement of the tool's last line and its reports.

#include "framework/cab/CabinetTool.h"
#include "framework/net/QORMediaServer.h"
#include "framework/app/ReportContext.h"
#include "platform/base/Text.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/HeldCabinetTool.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <filesystem>
#include <thread>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

using test::ProgramFolder;
using test::SystemPath;

// BuildRequest.xml, 001.jpg and both files under Input/Images match these patterns, and
// ignored.txt matches none. A restored folder therefore holds exactly four files. NOEXT, which has
// no extension, is still expected back, so *.* here takes files without a period too.
const std::vector<std::wstring> kProjectPatterns = {L"BuildRequest.*", L"*.jpg",
                                                    L"Input\\Images\\*.*", L""};

// Each test gets a fresh temporary folder, a work folder filled as below, and a recorder that
// catches every message box the framework shows while the test runs.
class CabFile : public testing::Test
{
protected:
    void SetUp() override
    {
        // Report settings are global, so each test sets the access level again rather than inherit
        // whatever an earlier test left.
        SetReportUserAccess(kUserAccessNormal);
        // The real archiver lies beside the programs. Tests that need a scripted tool point this
        // setting elsewhere, and TearDown undoes either choice.
        SetCabinetToolFolder(SystemPath(ProgramFolder()));
        // Four of these five files match kProjectPatterns and ignored.txt matches none, which is
        // why later checks count exactly four restored files.
        work = dir.path() / "work";
        test::WriteFile(work / "BuildRequest.xml", "<BuildRequest/>");
        test::WriteFile(work / "001.jpg", "photo one");
        test::WriteFile(work / "Input/Images/p.png", "png");
        test::WriteFile(work / "Input/Images/NOEXT", "plain");
        test::WriteFile(work / "ignored.txt", "not packed");
    }
    // Runs even after a failed assertion, so a test that swapped in its own tool folder never
    // leaves it set for the next test.
    void TearDown() override { ResetCabinetToolFolder(); }

    // Collects the text of every box recorded since the fixture was built or since
    // recorder.clear(), in the order the boxes were shown.
    std::vector<std::wstring> Reports() const
    {
        std::vector<std::wstring> texts;
        for (const auto &box : recorder.boxes())
            texts.push_back(box.text);
        return texts;
    }

    // The work folder packed as cabinet, then cut short by its last 12 bytes.
    void MakeDamagedCabinet(const fs::path &cabinet)
    {
        // A fatal assertion inside a void helper only ends the helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(QORMediaServer::CreateCabFile(FromUtf8(cabinet.filename().string()),
                                                  SystemPath(cabinet.parent_path()),
                                                  SystemPath(work), kProjectPatterns));
        // Rewriting the cabinet without its last 12 bytes makes the archiver fail on a truncated
        // file and print an ERROR line last.
        const std::string bytes = test::ReadFile(cabinet);
        test::WriteFile(cabinet, bytes.substr(0, bytes.size() - 12));
    }

    // The folder must exist, because the iterator's constructor throws for a missing path. Only
    // regular files are counted, so folders left behind do not change the result.
    static bool OnlyFiles(const fs::path &folder, size_t count)
    {
        size_t files = 0;
        for (const auto &entry : fs::recursive_directory_iterator(folder))
            files += entry.is_regular_file();
        return files == count;
    }

    // dir is declared first, so it is built before work is derived from it in SetUp.
    test::TempDir dir;
    fs::path work;
    MessageBoxRecorder recorder;
};

TEST_F(CabFile, PacksMovesAndExtractsAgain)
{
    // Neither folder exists beforehand, so packing must create the nested destination.
    const fs::path orders = dir.path() / "orders/new";
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"project.cab", SystemPath(orders), SystemPath(work),
                                              kProjectPatterns));
    EXPECT_TRUE(fs::exists(orders / "project.cab"));
    // The tool's captured output is named after the cabinet, as in project-out.txt and
    // project-err.txt. Neither that output nor the cabinet may stay in the source folder.
    EXPECT_FALSE(fs::exists(work / "project.cab"));
    EXPECT_FALSE(fs::exists(work / "project-out.txt"));
    EXPECT_FALSE(fs::exists(work / "project-err.txt"));

    const fs::path restored = dir.path() / "restored";
    // A destination with a trailing backslash is accepted, and false keeps the cabinet where it
    // lies.
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(SystemPath(orders / "project.cab"),
                                               SystemPath(restored) + L"\\", false));
    EXPECT_EQ(test::ReadFile(restored / "Input/Images/NOEXT"), "plain");
    EXPECT_EQ(test::ReadFile(restored / "001.jpg"), "photo one");
    EXPECT_TRUE(OnlyFiles(restored, 4)); // captured output removed, nothing else written
    EXPECT_TRUE(fs::exists(orders / "project.cab"));

    // Unpacking over files already restored succeeds, and true then deletes the cabinet, but only
    // because the run succeeded.
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(SystemPath(orders / "project.cab"),
                                               SystemPath(restored), true));
    EXPECT_FALSE(fs::exists(orders / "project.cab"));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CabFile, SameFolderIsJudgedByIdentityNotSpelling)
{
    // Both destinations name the work folder itself, once through a symlink and once spelled in
    // other case. The cabinet must land in work each time.
    fs::create_directory_symlink(work, dir.path() / "alias");
    for (const fs::path &destination : {dir.path() / "alias", dir.path() / "WORK"}) {
        ASSERT_TRUE(QORMediaServer::CreateCabFile(L"same.cab", SystemPath(destination),
                                                  SystemPath(work), kProjectPatterns));
        EXPECT_TRUE(fs::exists(work / "same.cab")) << destination;
        // Removing it makes the next iteration's exists check prove that the next call made its
        // own cabinet.
        fs::remove(work / "same.cab");
    }
}

TEST_F(CabFile, PackingThatMakesNoCabinetFailsAndReports)
{
    const fs::path orders = dir.path() / "orders";
    test::WriteFile(orders / "none.cab", "an older cabinet");
    // No file matches *.nothing, so the tool makes no cabinet. The older cabinet of the same name
    // must come through unchanged, and exactly one box is shown.
    EXPECT_FALSE(QORMediaServer::CreateCabFile(L"none.cab", SystemPath(orders), SystemPath(work),
                                               {L"*.nothing"}));
    EXPECT_EQ(test::ReadFile(orders / "none.cab"), "an older cabinet");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find(L"Can't create cab file"), std::wstring::npos) << Reports()[0];

    // Clearing the recorder makes the next size check count only the second failure.
    recorder.clear();
    EXPECT_FALSE(QORMediaServer::CreateCabFile(
        L"x.cab", SystemPath(orders), SystemPath(dir.path() / "missing"), kProjectPatterns));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find(L"Could not change to directory:\n"), std::wstring::npos);
}

// A packing tool that failed part way has left a cabinet behind: it is no cabinet to send or
// keep. The run fails with the tool's words, nothing reaches the destination and an older
// cabinet there stays whole.
TEST_F(CabFile, PackingThatFailedAfterStartingACabinetFails)
{
    const fs::path tools = dir.path() / "tools";
    // The script writes a partial cabinet to the path in its fourth argument and prints an error,
    // then exits with 1. The partial file must not be moved into orders.
    test::WriteFile(tools / "cabarc", "#!/bin/sh\n"
                                      "printf 'MSCF partial' > \"$4\"\n"
                                      "echo 'ERROR: No space left on device'\n"
                                      "exit 1\n");
    // Without execute permission the script could not run, and the test would check a missing tool
    // instead.
    fs::permissions(tools / "cabarc", fs::perms::owner_all);
    SetCabinetToolFolder(SystemPath(tools));
    const fs::path orders = dir.path() / "orders";
    test::WriteFile(orders / "order.cab", "an older cabinet");
    EXPECT_FALSE(QORMediaServer::CreateCabFile(L"order.cab", SystemPath(orders), SystemPath(work),
                                               kProjectPatterns));
    EXPECT_EQ(test::ReadFile(orders / "order.cab"), "an older cabinet");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find(L"Can't create cab file"), std::wstring::npos) << Reports()[0];
    EXPECT_NE(Reports()[0].find(L"No space left on device"), std::wstring::npos) << Reports()[0];
    EXPECT_FALSE(fs::exists(work / "order.cab")); // the part is not left to be packed later
}

TEST_F(CabFile, ExtractionReadsTheGivenCabinetNotAStaleCopy)
{
    const fs::path first = dir.path() / "first";
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"style.cab", SystemPath(first), SystemPath(work),
                                              kProjectPatterns));
    // The two cabinets share a name but differ in 001.jpg, so the restored content shows which
    // cabinet was read.
    test::WriteFile(work / "001.jpg", "photo one, second edition");
    const fs::path second = dir.path() / "second";
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"style.cab", SystemPath(second), SystemPath(work),
                                              kProjectPatterns));
    // The destination already holds a cabinet of the same name from the first run.
    const fs::path target = dir.path() / "target";
    fs::create_directories(target);
    // A copy of the first cabinet in the target has the same name as the one to be extracted. The
    // test proves that the second cabinet's content wins.
    fs::copy_file(first / "style.cab", target / "style.cab");
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(SystemPath(second / "style.cab"), SystemPath(target),
                                               false));
    EXPECT_EQ(test::ReadFile(target / "001.jpg"), "photo one, second edition");
    EXPECT_TRUE(fs::exists(target / "style.cab")); // not ours to delete
}

TEST_F(CabFile, DamagedCabinetFailsWithTheToolsLastLine)
{
    const fs::path orders = dir.path() / "orders";
    ASSERT_NO_FATAL_FAILURE(MakeDamagedCabinet(orders / "cut.cab"));
    const fs::path target = dir.path() / "target";
    EXPECT_FALSE(
        QORMediaServer::ExtractCabFile(SystemPath(orders / "cut.cab"), SystemPath(target), false));
    ASSERT_EQ(Reports().size(), 1u);
    // The report quotes the cabinet path and then the tool's last line, which starts with ERROR.
    const std::wstring expected =
        L"Can't extract cab file '" + FromUtf8((orders / "cut.cab").string()) +
        L"'.  Error: 'ERROR: "; // the path as the system spells it
    EXPECT_NE(Reports()[0].find(expected), std::wstring::npos) << Reports()[0];
    // A failed extraction leaves no partial members in the target.
    EXPECT_TRUE(OnlyFiles(target, 0));

    // Asked to consume it, a cabinet that could not be unpacked still stays (a saved project
    // or an order's photos are not lost with it).
    EXPECT_FALSE(
        QORMediaServer::ExtractCabFile(SystemPath(orders / "cut.cab"), SystemPath(target), true));
    EXPECT_TRUE(fs::exists(orders / "cut.cab"));
    EXPECT_TRUE(OnlyFiles(target, 0));
}

TEST_F(CabFile, AFailureTheCallerTellsShowsNoBoxAndSaysWhyInPlainWords)
{
    const fs::path orders = dir.path() / "orders";
    ASSERT_NO_FATAL_FAILURE(MakeDamagedCabinet(orders / "cut.cab"));
    const fs::path target = dir.path() / "target";
    std::wstring why;
    EXPECT_FALSE(QORMediaServer::ExtractCabFile(SystemPath(orders / "cut.cab"), SystemPath(target),
                                                false, nullptr, &why));
    // front() is only streamed when the check fails, which means the list is not empty then.
    EXPECT_TRUE(Reports().empty()) << ToUtf8(Reports().front());
    EXPECT_EQ(why, L"It is damaged and cannot be read.");
    EXPECT_TRUE(OnlyFiles(target, 0));
}

TEST(CabExtractFailure, TheToolsLastLineInAPersonsWords)
{
    const struct
    {
        const wchar_t *line;
        const wchar_t *told;
    } rows[] = {
        {L"ERROR: the disk is full: there is no room left to unpack the cabinet (530421 bytes to "
         L"write, 0 bytes free)",
         L"There is not enough room on the disk to unpack it: it needs 530,421 bytes, and 0 bytes "
         L"are free."},
        {L"ERROR: the disk is full: there is no room left to unpack the cabinet (5242880 bytes to "
         L"write, 1 bytes free)",
         L"There is not enough room on the disk to unpack it: it needs 5.0 MB, and 1 byte is "
         L"free."},
        {L"ERROR: the disk is full: there is no room left to unpack the cabinet (Error writing "
         L"to file: No space left on device)",
         L"There is not enough room on the disk to unpack it: the disk is full."},
        {L"ERROR: cannot write into the destination: Permission denied",
         L"Its files could not be written on this computer's disk."},
        {L"ERROR: the cabinet is damaged: invalid checksum", L"It is damaged and cannot be read."},
        {L"", L"It could not be unpacked."},
    };
    for (const auto &row : rows)
        EXPECT_EQ(CabExtractFailureText(row.line), row.told) << ToUtf8(row.line);
}

TEST_F(CabFile, SuccessIsTheLastLineWithoutRegardToCase)
{
    // A stand-in tool whose last line is the success text in lower case.
    const fs::path tools = dir.path() / "tools";
    // The last line matches the success text ignoring case, so the run succeeds even though the
    // cabinet is not a real archive.
    test::WriteFile(tools / "cabarc", "#!/bin/sh\necho working\necho 'operation successful.'\n");
    fs::permissions(tools / "cabarc", fs::perms::owner_all);
    SetCabinetToolFolder(SystemPath(tools));
    test::WriteFile(dir.path() / "a.cab", "whatever");
    EXPECT_TRUE(QORMediaServer::ExtractCabFile(SystemPath(dir.path() / "a.cab"),
                                               SystemPath(dir.path() / "t"), false));

    // The success text is no longer the last line, so the run fails, and the box quotes the line
    // that actually came last.
    test::WriteFile(tools / "cabarc",
                    "#!/bin/sh\necho 'Operation Successful'\necho 'then it failed'\n");
    EXPECT_FALSE(QORMediaServer::ExtractCabFile(SystemPath(dir.path() / "a.cab"),
                                                SystemPath(dir.path() / "t"), false));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].find(L"Error: 'then it failed'"), std::wstring::npos) << Reports()[0];
}

TEST_F(CabFile, MissingToolFailsQuietly)
{
    // With no archiver present, both calls fail without a box, no captured output is written, and
    // a cabinet asked to be consumed stays.
    SetCabinetToolFolder(SystemPath(dir.path() / "no-tools-here"));
    EXPECT_FALSE(QORMediaServer::CreateCabFile(L"p.cab", SystemPath(dir.path()), SystemPath(work),
                                               kProjectPatterns));
    test::WriteFile(dir.path() / "a.cab", "whatever");
    EXPECT_FALSE(QORMediaServer::ExtractCabFile(SystemPath(dir.path() / "a.cab"),
                                                SystemPath(dir.path() / "t"), true));
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(fs::exists(work / "p-out.txt"));
    EXPECT_TRUE(fs::exists(dir.path() / "a.cab")); // not unpacked, so not consumed
}

TEST_F(CabFile, CabinetLyingInTheDestinationIsUsedInPlace)
{
    const fs::path target = dir.path() / "target";
    // The cabinet is made inside the very folder it is then unpacked into, so extraction must not
    // move or overwrite it while reading it.
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"here.cab", SystemPath(target), SystemPath(work),
                                              kProjectPatterns));
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(SystemPath(target / "here.cab"), SystemPath(target),
                                               false));
    EXPECT_EQ(test::ReadFile(target / "Input/Images/p.png"), "png");
    EXPECT_TRUE(OnlyFiles(target, 5)); // the four files and the cabinet itself
    // Consuming it here deletes it, which leaves only the four unpacked files.
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(SystemPath(target / "here.cab"),
                                               SystemPath(target) + L"\\", true));
    EXPECT_FALSE(fs::exists(target / "here.cab"));
    EXPECT_TRUE(OnlyFiles(target, 4));
    EXPECT_TRUE(Reports().empty());
}

} // namespace

TEST_F(CabFile, DestinationsWithPeriodsAndMembersNamedLikeTheToolsOutput)
{
    // A member named like the tool's captured output, packed and unpacked into folders whose
    // names hold a period: the member survives whole and the folders are made.
    const fs::path source = dir.path() / "source";
    // For a cabinet named project.cab these members share their names with the tool's captured
    // output. Packing must not overwrite them or remove them.
    test::WriteFile(source / "project-out.txt", "member text");
    test::WriteFile(source / "project-err.txt", "other member");
    // Folder names with a period must not be taken for file names with an extension.
    const fs::path packed = dir.path() / "orders" / "Project.v2";
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"project.cab", SystemPath(packed),
                                              SystemPath(source), {L"*.txt", L""}));
    ASSERT_TRUE(fs::exists(packed / "project.cab"));
    EXPECT_EQ(test::ReadFile(source / "project-out.txt"), "member text");

    // The folder does not exist yet, and extraction must create it.
    const fs::path restored = dir.path() / "restored.d";
    ASSERT_TRUE(QORMediaServer::ExtractCabFile(SystemPath(packed / "project.cab"),
                                               SystemPath(restored), false));
    EXPECT_TRUE(fs::is_directory(restored));
    EXPECT_EQ(test::ReadFile(restored / "project-out.txt"), "member text");
    EXPECT_EQ(test::ReadFile(restored / "project-err.txt"), "other member");
    EXPECT_TRUE(OnlyFiles(restored, 2));
    EXPECT_TRUE(Reports().empty());
}

// What a cabinet may unpack to: ratio times its size, never below the floor, never past the total
// (which wins when it is set below the floor).
TEST(UnpackAllowance, RatioFloorAndTotal)
{
    const struct
    {
        const char *name;
        // The fields are the total, the ratio and the floor, so the allowance is min(total,
        // max(floor, ratio × packed)). For example, 5 packed bytes give max(100, 50) = 100, while
        // {50, 10, 100} with 1 byte gives min(50, 100) = 50.
        UnpackBounds bounds;
        std::uint64_t packed;
        std::uint64_t allowed;
    } cases[] = {
        {"by the ratio", {1000000, 10, 100}, 500, 5000},
        {"a small cabinet: the floor", {1000000, 10, 100}, 5, 100},
        {"a large cabinet: the total", {1000000, 10, 100}, 200000, 1000000},
        {"a total below the floor", {50, 10, 100}, 1, 50},
    };
    // The bounds are global, so the test saves them here and restores them after the loop for the
    // tests that follow.
    const UnpackBounds previous = GetUnpackBounds();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUnpackBounds(c.bounds);
        EXPECT_EQ(UnpackAllowance(c.packed), c.allowed);
    }
    SetUnpackBounds(previous);
}

// A cancel set from another thread while the archiver runs ends the extraction at once: it
// fails, and nothing is left in the destination (nor the archiver's own half-written folder).
TEST_F(CabFile, ACancelEndsTheExtractionAndLeavesNothing)
{
    // The cabinet is packed with the real tool before the held wrapper replaces it for the
    // extraction.
    ASSERT_TRUE(QORMediaServer::CreateCabFile(L"style.cab", SystemPath(dir.path() / "packed"),
                                              SystemPath(work), kProjectPatterns));
    test::HeldCabinetTool held(dir.path() / "held", ProgramFolder() / "cabarc");
    SetCabinetToolFolder(SystemPath(held.Folder()));
    const fs::path target = dir.path() / "target";
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    // Starting at true means a worker that never stored its result fails the check below.
    bool result = true;
    std::thread worker([&] {
        result = QORMediaServer::ExtractCabFile(SystemPath(dir.path() / "packed" / "style.cab"),
                                                SystemPath(target), false, &cancel);
        // done is set only after result is written, and join then makes that result visible to
        // this thread.
        done = true;
    });
    // Waiting for the first start makes the cancel below arrive while the archiver runs, not
    // before it begins.
    ASSERT_TRUE(test::WaitUntil([&] { return held.Started() == 1; }));
    // What the archiver has written so far, in the folder it moves files out of once all are whole.
    test::WriteFile(target / ".cabarc-1234" / "001.jpg", "photo");
    // Cancelling after the half-written folder exists shows that cleanup also removes what the
    // archiver wrote itself.
    cancel = true;
    // The archiver is ended where it stands: it never gets to unpack (left alone, it would go
    // on by itself after minutes and succeed).
    EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }));
    // The held tool is released only after the extraction has returned, so its success cannot come
    // from the tool going on by itself.
    held.Release();
    worker.join();
    EXPECT_FALSE(result);
    // The destination must hold no members and no archiver folder, and no box may be shown for a
    // cancel.
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(Reports().empty());
    test::HeldCabinetTool::EndStanding(held.Folder());
}
