#include "platform/base/AtomicFile.h"

#include "platform/base/Path.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace zenolo;
using zenolo::test::FileSizeLimit;
namespace fs = std::filesystem;

namespace {

std::wstring Sys(const fs::path &p)
{
    return FromNativePath(p.string());
}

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
        file.Write("new");
    }
    EXPECT_EQ(test::ReadFile(dir.file("a.txt")), "old");
    EXPECT_EQ(CountEntries(dir.path()), 1u);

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
