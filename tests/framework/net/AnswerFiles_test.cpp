// What a service's answer leaves on disk: an answer that reads is written whole, readable by its
// owner alone; one that does not read is never written, and the old file it would have replaced
// is deleted (a stale answer must not be read in place of this one) or kept (the song catalogue
// the program cannot be without), as the caller says.

#include "framework/app/SecretRegistry.h"
#include "framework/net/AnswerFiles.h"
#include "framework/xml/XmlDocument.h"
#include "platform/base/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <ostream>
#include <string>

using namespace zenolo;
using namespace zenolo::test;

namespace {

const std::string kOld = "<Answer>old</Answer>";
const std::string kGood = "<Answer>new</Answer>";
const std::string kBroken = "<Answer>new";
// An answer that reads, echoing the account's password the request carried.
const std::string kEchoed = "<Answer>password=s3cret-Pw</Answer>";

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

    const SecretRegistry::Hold password(SecretKind::Password, L"s3cret-Pw");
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
                      Case{"EmptyKeep", "", OldAnswerFile::Keep, false, kOld.c_str()},
                      // A secret is never written, whichever way the old file goes.
                      Case{"SecretDelete", kEchoed, OldAnswerFile::Delete, false, nullptr},
                      Case{"SecretKeep", kEchoed, OldAnswerFile::Keep, false, kOld.c_str()}),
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

// A disk that takes no more (here: a file size limit, which binds root as well): an answer kept
// only as a file is not had at all, while one the program uses at once (the prices) is read from
// memory. Neither leaves the old copy to be read in its place.
TEST(AnswerFilesFullDisk, AnAnswerUsedAtOnceIsReadWhenItsCopyCannotBeWritten)
{
    TempDir dir;
    const auto file = dir.file("temp.xml");
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    auto underTheLimit = [&](auto &&work) {
        WriteFile(file, kOld);
        struct rlimit small = before;
        small.rlim_cur = 8;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        work();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    };

    underTheLimit([&] { EXPECT_EQ(WriteAndReadAnswer(SystemPath(file), WidenBytes(kGood)), nullptr); });
    EXPECT_FALSE(std::filesystem::exists(file));

    bool written = true;
    std::unique_ptr<XmlDocument> document;
    underTheLimit([&] { document = ReadAnswerKeepingCopy(SystemPath(file), WidenBytes(kGood), written); });
    ASSERT_NE(document, nullptr);
    ASSERT_NE(document->GetRoot(), nullptr);
    EXPECT_EQ(document->GetRoot()->GetText(), L"new");
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(file));

    // With room, the copy is written as any answer is.
    document = ReadAnswerKeepingCopy(SystemPath(file), WidenBytes(kGood), written);
    EXPECT_NE(document, nullptr);
    EXPECT_TRUE(written);
    EXPECT_EQ(ReadFile(file), kGood);
    // A broken answer is not had, room or not, and no copy of it was written.
    written = true;
    EXPECT_EQ(ReadAnswerKeepingCopy(SystemPath(file), WidenBytes(kBroken), written), nullptr);
    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(file));
    std::signal(SIGXFSZ, oldHandler);
}

} // namespace
