/*
 * Tests a file layer that takes wide, Windows-style paths and works on a disk where case matters.
 * Each test makes a scratch folder with TempDir and sets up files through std::filesystem. It then
 * calls the layer with paths passed through Sys and checks the disk again through std::filesystem.
 * Most calls spell a path in a different case than on disk, so lookups must ignore case while
 * anything created keeps the exact name given. After a failure, LastErrorText is read for the
 * reason.
 */
#include "platform/base/FileSystem.h"

#include "platform/base/Path.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>
#include <unistd.h>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {
// Every path reaches the layer through FromNativePath, so the tests use the same conversion the
// program uses rather than building wide strings by hand.
std::wstring Sys(const fs::path &p)
{
    return FromNativePath(p.string());
}
} // namespace

// The tree holds one link to a folder and one link to a file, both pointing into "outside", which
// must survive the deletion.
TEST(FileSystem, DeletingATreeNeverFollowsLinks)
{
    test::TempDir dir;
    test::WriteFile(dir.file("outside/keep.txt"), "keep");
    test::WriteFile(dir.file("tree/sub/a.txt"), "a");
    fs::create_directory_symlink(dir.file("outside"), dir.file("tree/sub/link-to-folder"));
    fs::create_symlink(dir.file("outside/keep.txt"), dir.file("tree/link-to-file"));

    // "TREE" is spelt in upper case while the folder on disk is "tree", so the tree to delete is
    // found without regard to case.
    EXPECT_TRUE(DeleteFolderTree(Sys(dir.file("TREE"))));
    EXPECT_FALSE(fs::exists(dir.file("tree")));
    // keep.txt still holding its bytes shows that neither link inside the tree was followed.
    EXPECT_EQ(test::ReadFile(dir.file("outside/keep.txt")), "keep");

    // A link given as the tree itself is removed, not what it points at.
    fs::create_directory_symlink(dir.file("outside"), dir.file("top-link"));
    EXPECT_TRUE(DeleteFolderTree(Sys(dir.file("top-link"))));
    EXPECT_FALSE(fs::is_symlink(dir.file("top-link")));
    EXPECT_TRUE(fs::exists(dir.file("outside/keep.txt")));
    // Nothing there is not a failure.
    EXPECT_TRUE(DeleteFolderTree(Sys(dir.file("never-was"))));
}

// CreateFolders may be called again on a path that already exists. It fails when a part of the
// path is a file.
TEST(FileSystem, CreatesFoldersAndReportsWhy)
{
    test::TempDir dir;
    EXPECT_TRUE(CreateFolders(Sys(dir.file("a/b/c"))));
    EXPECT_TRUE(IsFolder(Sys(dir.file("A/B/C"))));
    EXPECT_TRUE(CreateFolders(Sys(dir.file("a/b/c"))));
    test::WriteFile(dir.file("file"), "x");
    // "file" is a regular file, so no folder can be made under it; the error text must name the
    // part that blocked it.
    EXPECT_FALSE(CreateFolders(Sys(dir.file("file/sub"))));
    EXPECT_NE(LastErrorText().find(L"file"), std::wstring::npos);
    EXPECT_FALSE(IsFolder(Sys(dir.file("file"))));
    EXPECT_TRUE(IsFile(Sys(dir.file("FILE"))));
}

TEST(FileSystem, CopyAndMove)
{
    test::TempDir dir;
    test::WriteFile(dir.file("src.txt"), "source");
    test::WriteFile(dir.file("existing.txt"), "old");
    // Gives the source a known modification time in milliseconds, so the copy can be checked for
    // carrying it over.
    ASSERT_TRUE(SetFileModifiedMs(Sys(dir.file("src.txt")), 1'000'000'000'000));

    EXPECT_TRUE(CopyFile(Sys(dir.file("SRC.txt")), Sys(dir.file("copy.txt"))));
    EXPECT_EQ(test::ReadFile(dir.file("copy.txt")), "source");
    EXPECT_EQ(GetFileInfo(Sys(dir.file("copy.txt")))->modifiedMs, 1'000'000'000'000);
    // For CopyFile a true third argument refuses an existing target, so "existing.txt" keeps
    // "old". For MoveFile a true third argument allows replacing the target, as the next lines
    // show.
    EXPECT_FALSE(CopyFile(Sys(dir.file("src.txt")), Sys(dir.file("existing.txt")), true));
    EXPECT_EQ(test::ReadFile(dir.file("existing.txt")), "old");
    // Copying a file onto itself is refused and leaves the source intact.
    EXPECT_FALSE(CopyFile(Sys(dir.file("src.txt")), Sys(dir.file("src.txt"))));
    EXPECT_EQ(test::ReadFile(dir.file("src.txt")), "source");
    EXPECT_FALSE(CopyFile(Sys(dir.file("missing")), Sys(dir.file("x"))));

    EXPECT_FALSE(MoveFile(Sys(dir.file("copy.txt")), Sys(dir.file("existing.txt"))));
    EXPECT_TRUE(MoveFile(Sys(dir.file("copy.txt")), Sys(dir.file("existing.txt")), true));
    EXPECT_EQ(test::ReadFile(dir.file("existing.txt")), "source");
    EXPECT_FALSE(fs::exists(dir.file("copy.txt")));

    // A rename that only changes case renames the file itself.
    EXPECT_TRUE(MoveFile(Sys(dir.file("existing.txt")), Sys(dir.file("Existing.TXT"))));
    // After the case-only rename, only the new spelling is on disk, not a second file.
    EXPECT_TRUE(fs::exists(dir.file("Existing.TXT")));
    EXPECT_FALSE(fs::exists(dir.file("existing.txt")));
}

// Whatever file is created or written (a new file, a file written over, a rename's, copy's or
// link's target) gets exactly the name given: a file spelt in another case beside it is another
// file and keeps its bytes. The folder it goes into is found without regard to case, and so is a
// folder made sure of: a second folder spelt in another case would hide what the first holds.
// A file is never taken for a folder.
TEST(FileSystem, WhatIsWrittenIsNamedAsGiven)
{
    // Exact: the target name exists as a file with "old". TwinOnly: only "Beach.jpg" exists,
    // holding "twin". TwinFolder: only a folder "Beach.jpg" exists. Nothing: the target is absent.
    enum class There { Exact, TwinOnly, TwinFolder, Nothing };
    struct Case
    {
        const char *step;
        // Steps that only make something ignore the source path; rename, copy and link use it.
        std::function<bool(const std::wstring &source, const std::wstring &target)> run;
        There there;
        bool succeeds;
        // The folder afterwards: name=bytes, sorted; "/" marks a folder.
        std::string left;
    };
    const auto create = [](const std::wstring &, const std::wstring &t) { return CreateNewFile(t); };
    const auto write = [](const std::wstring &, const std::wstring &t) {
        return WriteFileBytes(t, "new");
    };
    const auto rename = [](const std::wstring &s, const std::wstring &t) {
        return MoveFile(s, t, true);
    };
    const auto mkdir = [](const std::wstring &, const std::wstring &t) { return CreateFolder(t); };
    const auto mkdirs = [](const std::wstring &, const std::wstring &t) {
        // The backslash is the separator the layer is given. The target itself is made as an
        // intermediate folder, with "inner" inside it. That inner level never shows in the
        // listing, which covers Photos only.
        return CreateFolders(t + L"\\inner");
    };
    const auto copy = [](const std::wstring &s, const std::wstring &t) {
        return CopyFile(s, t, false);
    };
    const auto link = [](const std::wstring &s, const std::wstring &t) {
        return LinkOrCopyFile(s, t);
    };
    // Example: for "mkdirs TwinFolder", the folder "Beach.jpg" is found for "beach.jpg" and
    // "inner" goes into it, so the listing stays "Beach.jpg/ src.jpg=new". For "mkdirs TwinOnly",
    // the twin is a file, which is never taken for a folder, so a new "beach.jpg/" appears beside
    // it. Rename rows list no src.jpg because the source was moved.
    const Case cases[] = {
        {"create", create, There::Exact, false, "beach.jpg=old src.jpg=new"},
        {"create", create, There::TwinOnly, true, "Beach.jpg=twin beach.jpg= src.jpg=new"},
        {"create", create, There::Nothing, true, "beach.jpg= src.jpg=new"},
        {"write", write, There::Exact, true, "beach.jpg=new src.jpg=new"},
        {"write", write, There::TwinOnly, true, "Beach.jpg=twin beach.jpg=new src.jpg=new"},
        {"write", write, There::Nothing, true, "beach.jpg=new src.jpg=new"},
        {"rename", rename, There::Exact, true, "beach.jpg=new"},
        {"rename", rename, There::TwinOnly, true, "Beach.jpg=twin beach.jpg=new"},
        {"rename", rename, There::Nothing, true, "beach.jpg=new"},
        {"mkdir", mkdir, There::Exact, false, "beach.jpg=old src.jpg=new"},
        {"mkdir", mkdir, There::TwinOnly, true, "Beach.jpg=twin beach.jpg/ src.jpg=new"},
        {"mkdir", mkdir, There::Nothing, true, "beach.jpg/ src.jpg=new"},
        {"mkdir", mkdir, There::TwinFolder, true, "Beach.jpg/ src.jpg=new"},
        {"write", write, There::TwinFolder, true, "Beach.jpg/ beach.jpg=new src.jpg=new"},
        {"mkdirs", mkdirs, There::Exact, false, "beach.jpg=old src.jpg=new"},
        {"mkdirs", mkdirs, There::TwinOnly, true, "Beach.jpg=twin beach.jpg/ src.jpg=new"},
        {"mkdirs", mkdirs, There::Nothing, true, "beach.jpg/ src.jpg=new"},
        {"mkdirs", mkdirs, There::TwinFolder, true, "Beach.jpg/ src.jpg=new"},
        {"copy", copy, There::Exact, true, "beach.jpg=new src.jpg=new"},
        {"copy", copy, There::TwinOnly, true, "Beach.jpg=twin beach.jpg=new src.jpg=new"},
        {"copy", copy, There::Nothing, true, "beach.jpg=new src.jpg=new"},
        {"link", link, There::Exact, false, "beach.jpg=old src.jpg=new"},
        {"link", link, There::TwinOnly, true, "Beach.jpg=twin beach.jpg=new src.jpg=new"},
        {"link", link, There::Nothing, true, "beach.jpg=new src.jpg=new"},
    };
    for (const Case &c : cases) {
        // Labels any failure with the step and what was on disk, since all cases share one loop.
        SCOPED_TRACE(std::string(c.step) + " with " +
                     (c.there == There::Exact      ? "the exact name there"
                      : c.there == There::TwinOnly   ? "only a case twin there"
                      : c.there == There::TwinFolder ? "only a folder in another case there"
                                                     : "nothing there"));
        // A fresh folder for each case keeps one case's leftovers out of the next.
        test::TempDir dir;
        test::WriteFile(dir.file("Photos/src.jpg"), "new");
        if (c.there == There::Exact)
            test::WriteFile(dir.file("Photos/beach.jpg"), "old");
        if (c.there == There::TwinOnly)
            test::WriteFile(dir.file("Photos/Beach.jpg"), "twin");
        if (c.there == There::TwinFolder)
            fs::create_directory(dir.file("Photos/Beach.jpg"));
        // The folder is named in another case than on disk: it is found.
        EXPECT_EQ(c.run(Sys(dir.file("PHOTOS/src.jpg")), Sys(dir.file("photos/beach.jpg"))),
                  c.succeeds);
        // Builds the expected-listing form: "name=bytes" for a file, "name/" for a folder.
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir.file("Photos")))
            names.push_back(entry.path().filename().string() +
                            (entry.is_directory() ? "/" : "=" + test::ReadFile(entry.path())));
        // Byte order puts upper-case names first, so "Beach.jpg" precedes "beach.jpg", as the
        // table's strings assume.
        std::sort(names.begin(), names.end());
        std::string left;
        for (const auto &name : names)
            left += (left.empty() ? "" : " ") + name;
        EXPECT_EQ(left, c.left);
        // Exactly one entry at the top level shows that "photos" was resolved to "Photos" rather
        // than made as a second folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// A second name for a file's data: what later happens to the first name (renamed, replaced,
// deleted) leaves it alone. Across file systems it is a copy; a name taken is refused.
TEST(FileSystem, ASecondNameOutlivesWhatHappensToTheFirst)
{
    test::TempDir dir;
    test::WriteFile(dir.file("photo.jpg"), "first photo");
    // The steps that follow rename the original, put new data under its name and delete the
    // renamed file. Each of these must leave the second name's bytes unchanged.
    ASSERT_TRUE(LinkOrCopyFile(Sys(dir.file("photo.jpg")), Sys(dir.file("second.jpg"))));
    ASSERT_TRUE(MoveFile(Sys(dir.file("photo.jpg")), Sys(dir.file("aside.jpg"))));
    test::WriteFile(dir.file("photo.jpg"), "another photo");
    ASSERT_TRUE(DeleteFile(Sys(dir.file("aside.jpg"))));
    EXPECT_EQ(test::ReadFile(dir.file("second.jpg")), "first photo");
    EXPECT_FALSE(LinkOrCopyFile(Sys(dir.file("photo.jpg")), Sys(dir.file("second.jpg"))));
    EXPECT_EQ(test::ReadFile(dir.file("second.jpg")), "first photo");
    EXPECT_FALSE(LinkOrCopyFile(Sys(dir.file("missing.jpg")), Sys(dir.file("third.jpg"))));

    // From another file system (memory-backed), when the machine has one apart from this.
    const fs::path shm = "/dev/shm";
    // Passing an error_code makes is_directory return false instead of throwing when /dev/shm
    // cannot be inspected.
    std::error_code error;
    // Runs only when /dev/shm is on a different device than the scratch folder, so the call must
    // cross file systems.
    if (fs::is_directory(shm, error) && GetFileInfo(Sys(shm)) &&
        GetFileInfo(Sys(shm))->device != GetFileInfo(Sys(dir.path()))->device) {
        // The process id in the name keeps test processes that run at the same time from sharing
        // one file.
        const fs::path other = shm / ("zenolo-link-" + std::to_string(::getpid()));
        test::WriteFile(other, "elsewhere");
        EXPECT_TRUE(LinkOrCopyFile(Sys(other), Sys(dir.file("copied.jpg"))));
        // The source is removed before the copy is read, so the copy must stand on its own.
        fs::remove(other);
        EXPECT_EQ(test::ReadFile(dir.file("copied.jpg")), "elsewhere");
    }
}

TEST(FileSystem, IdentityListingAndSizes)
{
    test::TempDir dir;
    test::WriteFile(dir.file("Pics/b.JPG"), "12345");
    test::WriteFile(dir.file("Pics/a.jpg"), "1");
    test::WriteFile(dir.file("Pics/notes.txt"), "");
    fs::create_directory(dir.file("Pics/Sub"));
    // A hard link gives "hard.jpg" the same data as "a.jpg".
    fs::create_hard_link(dir.file("Pics/a.jpg"), dir.file("hard.jpg"));

    // "pics/A.JPG" is found without regard to case and is recognised as the same file as its hard
    // link.
    EXPECT_TRUE(IsSameFile(Sys(dir.file("pics/A.JPG")), Sys(dir.file("hard.jpg"))));
    EXPECT_FALSE(IsSameFile(Sys(dir.file("Pics/a.jpg")), Sys(dir.file("Pics/b.JPG"))));
    EXPECT_EQ(GetFileSize(Sys(dir.file("pics/b.jpg"))), 5);
    EXPECT_EQ(GetFileSize(Sys(dir.file("pics/none.jpg"))), -1);

    // The pattern "*.jpg" also matches "b.JPG", so the pattern ignores case as well.
    const auto jpgs = ListFolder(Sys(dir.file("pics")), L"*.jpg");
    ASSERT_EQ(jpgs.size(), 2u);
    EXPECT_EQ(jpgs[0].name, L"a.jpg");
    EXPECT_EQ(jpgs[1].name, L"b.JPG");
    EXPECT_EQ(jpgs[1].size, 5u);
    const auto all = ListFolder(Sys(dir.file("Pics")));
    // The empty notes.txt is listed. The expected order puts the folder "Sub" after all three
    // files, which plain byte order would not.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[3].isFolder);
    EXPECT_TRUE(ListFolder(Sys(dir.file("nothing"))).empty());
    // A folder that cannot be listed yields an empty list and leaves a reason in LastErrorText.
    EXPECT_FALSE(LastErrorText().empty());
}

TEST(FileSystem, WholeFileReadAndWrite)
{
    test::TempDir dir;
    // The length argument keeps the embedded NUL; without it the string would stop after "a".
    std::string bytes("a\0b\xff", 4);
    ASSERT_TRUE(WriteFileBytes(Sys(dir.file("bin.dat")), bytes));
    std::string back;
    ASSERT_TRUE(ReadFileBytes(Sys(dir.file("BIN.dat")), back));
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(ReadFileBytes(Sys(dir.file("none")), back));
    EXPECT_TRUE(DeleteFile(Sys(dir.file("Bin.Dat"))));
    EXPECT_FALSE(fs::exists(dir.file("bin.dat")));
}

// Every look at a file that is there takes the name exactly as given when there is one, and
// only else the one found whatever its case (the smallest of several).
TEST(FileSystem, LooksTakeTheExactNameFirstAndElseAnyCase)
{
    test::TempDir dir;
    test::WriteFile(dir.file("Photos/a.jpg"), "1");
    test::WriteFile(dir.file("Photos/A.jpg"), "22");
    test::WriteFile(dir.file("Photos/sub"), "333");
    fs::create_directory(dir.file("Photos/Sub"));
    struct Case
    {
        const char *path;
        bool file, folder;
        int64_t size;
        const char *bytes;
    };
    // Example: "photos/A.JPG" has no exact match, but both "a.jpg" and "A.jpg" match in any case.
    // The smaller name, "A.jpg", wins, so the size is 2. Likewise "PHOTOS/SUB" picks "Sub", the
    // folder, over the file "sub".
    const Case cases[] = {
        {"Photos/a.jpg", true, false, 1, "1"},
        {"Photos/A.jpg", true, false, 2, "22"},
        {"photos/A.JPG", true, false, 2, "22"},
        {"Photos/sub", true, false, 3, "333"},
        {"Photos/Sub", false, true, 4096, nullptr},
        {"PHOTOS/SUB", false, true, 4096, nullptr},
        {"Photos/none.jpg", false, false, -1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::wstring path = Sys(dir.file(c.path));
        EXPECT_EQ(IsFile(path), c.file);
        EXPECT_EQ(IsFolder(path), c.folder);
        EXPECT_EQ(FileExists(path), c.file || c.folder);
        if (c.folder)
            EXPECT_TRUE(GetFileInfo(path) && GetFileInfo(path)->isFolder);
        else
            EXPECT_EQ(GetFileSize(path), c.size);
        std::string bytes;
        // When a row has no bytes, the && makes the left side false whatever ReadFileBytes
        // returns.
        EXPECT_EQ(ReadFileBytes(path, bytes) && c.bytes, c.bytes != nullptr);
        if (c.bytes)
            EXPECT_EQ(bytes, c.bytes);
        // Maps the size back to the on-disk name that should have been chosen: 1 to "a.jpg", 2 to
        // "A.jpg", 3 to "sub".
        if (c.file)
            EXPECT_TRUE(IsSameFile(path, Sys(dir.file(c.size == 1   ? "Photos/a.jpg"
                                                      : c.size == 2 ? "Photos/A.jpg"
                                                                    : "Photos/sub"))));
    }
    // Names that differ only in case are separate files when both exist.
    EXPECT_FALSE(IsSameFile(Sys(dir.file("Photos/a.jpg")), Sys(dir.file("Photos/A.jpg"))));
    // A missing file is not the same file as itself.
    EXPECT_FALSE(IsSameFile(Sys(dir.file("Photos/none.jpg")), Sys(dir.file("Photos/none.jpg"))));
}
