// What a service's answer leaves on disk: an answer that reads is written whole, readable by its
// owner alone; one that does not read is never written, and the old file it would have replaced
// is deleted (a stale answer must not be read in place of this one) or kept (the song catalogue
// the program cannot be without), as the caller says.

#include "framework/net/AnswerFiles.h"
#include "framework/xml/XmlDocument.h"
#include "platform/base/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>

using namespace zenolo;
using namespace zenolo::test;

namespace {

const std::string kOld = "<Answer>old</Answer>";
const std::string kGood = "<Answer>new</Answer>";
const std::string kBroken = "<Answer>new";

struct Case {
    const char *name;
    std::string answer;
    OldAnswerFile old;
    bool read;          // a document comes back
    const char *left;   // the file's contents afterwards; null: no file
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class AnswerFilesTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(AnswerFilesTest, LeavesTheFileTheCallerAskedFor)
{
    const Case &c = GetParam();
    TempDir dir;
    const auto file = dir.file("answers/answer.xml");
    WriteFile(file, kOld);

    const auto document = WriteAndReadAnswer(SystemPath(file), WidenBytes(c.answer), {}, c.old);

    EXPECT_EQ(document != nullptr, c.read);
    if (c.left) {
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(ReadFile(file), c.left);
    } else {
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryAnswerAndOldFile, AnswerFilesTest,
    ::testing::Values(Case{"ReadsDelete", kGood, OldAnswerFile::Delete, true, kGood.c_str()},
                      Case{"ReadsKeep", kGood, OldAnswerFile::Keep, true, kGood.c_str()},
                      Case{"BrokenDelete", kBroken, OldAnswerFile::Delete, false, nullptr},
                      Case{"BrokenKeep", kBroken, OldAnswerFile::Keep, false, kOld.c_str()},
                      Case{"EmptyDelete", "", OldAnswerFile::Delete, false, nullptr},
                      Case{"EmptyKeep", "", OldAnswerFile::Keep, false, kOld.c_str()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AnswerFilesMode, AnAnswerIsReadableByItsOwnerAlone)
{
    TempDir dir;
    const auto file = dir.file("answer.xml");
    // Over an old file that anyone could read, and where none was.
    WriteFile(file, kOld);
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    for (const auto &path : {file, dir.file("fresh/answer.xml")}) {
        ASSERT_NE(WriteAndReadAnswer(SystemPath(path), WidenBytes(kGood)), nullptr);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(ReadFile(path), kGood);
    }
}

} // namespace
