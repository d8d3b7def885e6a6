/*
 * Tests the path layer, which turns backslash system paths into slash-separated native paths and
 * back, resolves each component against real folders whatever its case, and splits, joins, bounds
 * and matches paths as text. The case tests run on real files that test::TempDir and
 * test::WriteFile create. From these tests, systemPath() gives the folder's backslash form and
 * path() its native form, so each expectation joins a root to a tail. IsPathInside and
 * MatchWildcard are table-driven, and each row is traced by its path or its pattern.
 */
#include "platform/base/Path.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zenolo;

TEST(Path, ConvertsSeparatorsAtTheBoundary)
{
    // The expected literal is split after the last hex escape because a following 'e' is itself a
    // hex digit and would otherwise be read as part of that escape.
    EXPECT_EQ(ToNativePath(L"\\tmp\\a b\\Grüße.txt"), "/tmp/a b/Gr\xC3\xBC\xC3\x9F"
                                                      "e.txt");
    EXPECT_EQ(FromNativePath("/tmp/x/y"), L"\\tmp\\x\\y");
    // Forward slashes already in the input pass through, so a path that mixes both separators
    // still comes out with slashes only.
    EXPECT_EQ(ToNativePath(L"rel\\dir/file"), "rel/dir/file");
}

TEST(Path, FindsExistingFilesWhateverTheCase)
{
    test::TempDir dir;
    // Real files are needed here because resolution reads the folder listings on disk rather than
    // working on the text alone.
    test::WriteFile(dir.file("Styles/Classic/Style.XML"), "x");
    const std::wstring root = dir.systemPath();
    const std::string native = dir.path().string();

    // Exact names are taken as they are.
    EXPECT_EQ(ResolveNativePath(root + L"\\Styles\\Classic\\Style.XML"),
              native + "/Styles/Classic/Style.XML");
    // Every component may differ in case.
    EXPECT_EQ(ResolveNativePath(root + L"\\styles\\CLASSIC\\style.xml"),
              native + "/Styles/Classic/Style.XML");
    // A new file in an existing folder keeps its own spelling; the folder is matched.
    EXPECT_EQ(ResolveNativePath(root + L"\\STYLES\\classic\\NewFile.Txt"),
              native + "/Styles/Classic/NewFile.Txt");
    // Missing folders keep their spelling, and so does everything after them.
    EXPECT_EQ(ResolveNativePath(root + L"\\styles\\New\\Deeper\\f.jpg"),
              native + "/Styles/New/Deeper/f.jpg");
    // ResolvePath does the same matching but answers in the backslash form, here the root followed
    // by the on-disk spellings of both folders.
    EXPECT_EQ(ResolvePath(root + L"\\styles\\classic"), root + L"\\Styles\\Classic");
}

// Both a.txt and A.txt are created, so the folder must keep names that differ only in case apart.
// An exact spelling wins whenever one exists.
TEST(Path, PrefersTheExactNameOverAnotherCase)
{
    test::TempDir dir;
    test::WriteFile(dir.file("a.txt"), "lower");
    test::WriteFile(dir.file("A.txt"), "upper");
    const std::string native = dir.path().string();
    EXPECT_EQ(ResolveNativePath(dir.systemPath() + L"\\A.txt"), native + "/A.txt");
    EXPECT_EQ(ResolveNativePath(dir.systemPath() + L"\\a.txt"), native + "/a.txt");
    // Neither spelling exists exactly: the choice does not depend on the folder's order.
    EXPECT_EQ(ResolveNativePath(dir.systemPath() + L"\\a.TXT"), native + "/A.txt");
}

TEST(Path, TextHelpers)
{
    struct Case
    {
        std::wstring path, name, parent, base, ext;
    };
    // The rows cover three cases. Only the text after the last dot counts as the extension, so
    // file.tar.gz keeps file.tar as its base. A name that starts with a dot has no extension. A
    // path that mixes separators keeps its forward slashes in the parent.
    const Case cases[] = {
        {L"C\\dir\\file.tar.gz", L"file.tar.gz", L"C\\dir", L"file.tar", L".gz"},
        {L"file", L"file", L"", L"file", L""},
        {L"\\dir\\.hidden", L".hidden", L"\\dir", L".hidden", L""},
        {L"//qor_localclient/Temp\\x.jpg", L"x.jpg", L"//qor_localclient/Temp", L"x", L".jpg"},
    };
    for (const auto &c : cases) {
        // The wide path is copied char by char into a narrow string, which is enough for these
        // ASCII-only rows.
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        EXPECT_EQ(GetFileName(c.path), c.name);
        EXPECT_EQ(GetParentFolder(c.path), c.parent);
        EXPECT_EQ(GetBaseName(c.path), c.base);
        EXPECT_EQ(GetExtension(c.path), c.ext);
    }
    // A trailing separator on the first part is not doubled.
    EXPECT_EQ(CombinePath(L"\\a\\", L"b"), L"\\a\\b");
    EXPECT_EQ(CombinePath(L"\\a", L"b\\c"), L"\\a\\b\\c");
    // An absolute second part replaces the first, and an empty first part yields the second
    // unchanged.
    EXPECT_EQ(CombinePath(L"\\a", L"\\abs"), L"\\abs");
    EXPECT_EQ(CombinePath(L"", L"b"), L"b");
    // Every trailing separator is removed, but a lone root separator stays, so the result is never
    // empty.
    EXPECT_EQ(WithoutTrailingSeparator(L"\\a\\b\\\\"), L"\\a\\b");
    EXPECT_EQ(WithoutTrailingSeparator(L"\\"), L"\\");
}

TEST(Path, InsideARoot)
{
    struct Case
    {
        std::wstring root, path;
        bool inside;
    };
    // Each row tests one rule. Root and path compare without regard to case. ".." steps are folded
    // before the check, so a path that leaves the root and comes back still counts as inside. The
    // root must end at a component boundary, which is why rootother is outside. A relative path is
    // never inside an absolute root, and a relative root cannot be escaped with "..".
    const Case cases[] = {
        {L"\\srv\\root", L"\\srv\\root\\a\\b.jpg", true},
        {L"\\srv\\root", L"\\srv\\root", true},
        {L"\\srv\\root", L"\\SRV\\Root\\x", true},
        {L"\\srv\\root", L"\\srv\\root\\..\\other\\x", false},
        {L"\\srv\\root", L"\\srv\\root\\a\\..\\..\\root\\x", true},
        {L"\\srv\\root", L"\\srv\\rootother\\x", false},
        {L"\\srv\\root", L"\\srv\\root\\..\\..\\..\\etc", false},
        {L"\\srv\\root", L"relative\\x", false},
        {L"sku", L"sku\\..\\..\\x", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        EXPECT_EQ(IsPathInside(c.root, c.path), c.inside);
    }
}

TEST(Path, Wildcards)
{
    struct Case
    {
        const wchar_t *pattern, *name;
        bool match;
    };
    // Matching ignores case. "*" covers any run, including one without a dot, so "*.*" matches a
    // name that has no extension. "?" stands for exactly one character, which is why pg1.jpg
    // fails. An empty pattern matches only an empty name.
    const Case cases[] = {
        {L"*", L"anything", true},
        {L"*.*", L"noextension", true},
        {L"*.jpg", L"PHOTO.JPG", true},
        {L"*.jpg", L"photo.jpeg", false},
        {L"pg??.jpg", L"pg01.jpg", true},
        {L"pg??.jpg", L"pg1.jpg", false},
        {L"a*b*c", L"aXXbYYc", true},
        {L"a*b*c", L"aXXbYY", false},
        {L"", L"", true},
        {L"", L"x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << int(c.pattern[0]);
}
