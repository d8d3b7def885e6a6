/*
 * Tests of AtomicFile and WriteFileAtomically: written bytes reach the target name only on Commit,
 * so a reader sees the old contents until then, and the folder holds just the target afterwards
 * whether the write committed, failed or was dropped. A FileSizeLimit makes writes fail, to show
 * the old file kept, every later call refused and an error that names the file. Writing through a
 * symbolic link changes its target and keeps the link. ScratchWrites scopes declare, per thread
 * and nested, the folders whose writes count as scratch, and Holds is checked before, during and
 * after them.
 */
#include "platform/base/AtomicFile.h"

#include "platform/base/Path.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace zenolo;
using zenolo::test::FileSizeLimit;
namespace fs = std::filesystem;

namespace {

// Converts a filesystem path through its narrow string to the wide native form that AtomicFile and
// ScratchWrites take.
std::wstring Sys(const fs::path &p)
{
    return FromNativePath(p.string());
}

// Counts only the entries directly in the folder; the tests expect 1, the target alone, to show no
// temporary was left beside it.
size_t CountEntries(const fs::path &folder)
{
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, ReplacesWholeAndKeepsPermissions)
{
    test::TempDir dir;
    test::WriteFile(dir.file("Config.xml"), "old contents that are longer");
    // 0640 is owner read and write plus group read, the mask checked after the commit, so a
    // replacement created with default permissions would fail the check.
    chmod(dir.file("Config.xml").c_str(), 0640);

    AtomicFile file(Sys(dir.file("Config.xml")));
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(file.Write("new "));
    // Until the commit a reader sees the old file.
    EXPECT_EQ(test::ReadFile(dir.file("Config.xml")), "old contents that are longer");
    EXPECT_TRUE(file.Write(std::string_view("body")));
    ASSERT_TRUE(file.Commit());

    EXPECT_EQ(test::ReadFile(dir.file("Config.xml")), "new body");
    EXPECT_EQ(fs::status(dir.file("Config.xml")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(CountEntries(dir.path()), 1u);
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFile)
{
    test::TempDir dir;
    test::WriteFile(dir.file("project.xml"), "the user's work");
    {
        // With a 1024-byte limit the 8192-byte write fails; from then on failed() stays set, and
        // later Write and Commit calls refuse.
        FileSizeLimit limit(1024);
        AtomicFile file(Sys(dir.file("project.xml")));
        ASSERT_TRUE(file.isOpen());
        const std::string big(8192, 'x');
        EXPECT_FALSE(file.Write(big));
        EXPECT_TRUE(file.failed());
        EXPECT_FALSE(file.Write("more"));
        EXPECT_FALSE(file.Commit());
        EXPECT_NE(file.errorText().find(L"project.xml"), std::wstring::npos);
    }
    EXPECT_EQ(test::ReadFile(dir.file("project.xml")), "the user's work");
    EXPECT_EQ(CountEntries(dir.path()), 1u); // no temporary left behind

    std::wstring error;
    {
        // The one-call helper under a 16-byte limit: 100 bytes fail, the error comes back through
        // the pointer, and the file keeps its contents.
        FileSizeLimit limit(16);
        EXPECT_FALSE(
            WriteFileAtomically(Sys(dir.file("project.xml")), std::string(100, 'y'), &error));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(test::ReadFile(dir.file("project.xml")), "the user's work");
}

TEST(AtomicFile, DroppedWithoutCommitOrInAMissingFolder)
{
    test::TempDir dir;
    test::WriteFile(dir.file("a.txt"), "old");
    {
        AtomicFile file(Sys(dir.file("a.txt")));
        // Dropped without Commit: the destructor discards what was written and leaves no temporary
        // in the folder.
        file.Write("new");
    }
    EXPECT_EQ(test::ReadFile(dir.file("a.txt")), "old");
    EXPECT_EQ(CountEntries(dir.path()), 1u);

    // Opening in a folder that does not exist fails, and every later call reports failure with
    // error text set.
    AtomicFile missing(Sys(dir.file("no/such/folder/x.txt")));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.Write("x"));
    EXPECT_FALSE(missing.Commit());
    EXPECT_FALSE(missing.errorText().empty());
}

TEST(AtomicFile, WritingThroughALinkKeepsTheLink)
{
    test::TempDir dir;
    test::WriteFile(dir.file("real/target.txt"), "old");
    fs::create_symlink(dir.file("real/target.txt"), dir.file("link.txt"));
    ASSERT_TRUE(WriteFileAtomically(Sys(dir.file("link.txt")), "new"));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(test::ReadFile(dir.file("real/target.txt")), "new");
}

// Which writes are a scratch folder's (renamed into place without waiting for the disk): only
// those strictly below a folder this thread declared, while it is declared.
TEST(AtomicFile, ScratchWritesAreOnlyThoseBelowTheThreadsOwnScratchFolders)
{
    test::TempDir dir;
    fs::create_directories(dir.file("Saving/1"));
    fs::create_directories(dir.file("Other"));
    const std::string saving = dir.file("Saving/1").string();
    const std::string other = dir.file("Other").string();
    struct Case
    {
        const char *what;
        std::string path;
        bool scratch;
    };
    // Strictly below excludes the folder itself; "10" beside "1" only begins alike; paths with
    // ".." are judged by where they lead, so one coming back to the folder or going out of it is
    // not scratch.
    const Case cases[] = {
        {"a file in it", saving + "/BuildRequest.xml", true},
        {"a file deeper in it", saving + "/Project.pname/001.jpg", true},
        {"the folder itself", saving, false},
        {"a folder beside it whose name begins alike", saving + "0/BuildRequest.xml", false},
        {"a path leading out of it", saving + "/../Project.pname.cab", false},
        {"a path ending above it", saving + "/Project.pname/..", false},
        {"another folder", other + "/BuildRequest.xml", false},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(ScratchWrites::Holds(c.path)) << c.what << ": before the scratch folder";
    {
        // Spelt in another case, as the program's stored paths may spell it.
        const std::wstring spelt = Sys(dir.file("SAVING/1"));
        // The folder is declared with another case, and Holds still matches the paths spelt as
        // created.
        ScratchWrites scratch(spelt);
        for (const Case &c : cases)
            EXPECT_EQ(ScratchWrites::Holds(c.path), c.scratch) << c.what;
        {
            // A nested scope adds Other while Saving stays declared; leaving it drops only Other.
            ScratchWrites nested(Sys(dir.file("Other")));
            EXPECT_TRUE(ScratchWrites::Holds(other + "/BuildRequest.xml"));
            EXPECT_TRUE(ScratchWrites::Holds(saving + "/BuildRequest.xml"));
        }
        EXPECT_FALSE(ScratchWrites::Holds(other + "/BuildRequest.xml"));
        // Another thread's writes there are its own: flushed.
        bool elsewhere = true;
        // Declarations belong to the declaring thread, so a new thread sees none and its writes
        // there are flushed.
        std::thread([&] { elsewhere = ScratchWrites::Holds(saving + "/BuildRequest.xml"); }).join();
        EXPECT_FALSE(elsewhere);

        // Written there, a file is still whole under its name, and nothing else is left.
        ASSERT_TRUE(WriteFileAtomically(FromNativePath(saving + "/BuildRequest.xml"), "request"));
        EXPECT_EQ(test::ReadFile(dir.file("Saving/1/BuildRequest.xml")), "request");
        EXPECT_EQ(CountEntries(dir.file("Saving/1")), 1u);
    }
    for (const Case &c : cases)
        EXPECT_FALSE(ScratchWrites::Holds(c.path)) << c.what << ": after the scratch folder";
}
