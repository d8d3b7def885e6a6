// The cabinet writer's own fields and its workers: each file's DOS date and time are its
// modification time, a name outside ASCII carries the UTF-8 flag, and blocks made on many
// threads at once are written in their order (the same cabinet as on one thread, unpacked byte
// for byte by cabextract).

#include "tools/cabarc/CabWriter.h"

#include "platform/base/Process.h"
#include "platform/base/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <unistd.h>
#include <utime.h>

using namespace zenolo;
namespace fs = std::filesystem;

namespace {

struct FileEntry
{
    uint32_t size = 0;
    uint32_t offset = 0;
    uint16_t folder = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint16_t attributes = 0;
    std::string name;
};

uint16_t Get16(const std::string &b, size_t at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t Get32(const std::string &b, size_t at)
{
    return uint32_t(Get16(b, at)) | uint32_t(Get16(b, at + 2)) << 16;
}

// The file table (CFFILE entries) of a cabinet without reserved fields.
std::vector<FileEntry> FileTable(const std::string &cab)
{
    std::vector<FileEntry> entries;
    EXPECT_GE(cab.size(), 36u);
    if (cab.size() < 36 || cab.compare(0, 4, "MSCF") != 0) {
        ADD_FAILURE() << "not a cabinet";
        return entries;
    }
    EXPECT_EQ(Get16(cab, 30), 0) << "header flags";
    size_t at = Get32(cab, 16);
    const unsigned count = Get16(cab, 28);
    for (unsigned i = 0; i < count && at + 16 < cab.size(); ++i) {
        FileEntry e;
        e.size = Get32(cab, at);
        e.offset = Get32(cab, at + 4);
        e.folder = Get16(cab, at + 8);
        e.date = Get16(cab, at + 10);
        e.time = Get16(cab, at + 12);
        e.attributes = Get16(cab, at + 14);
        const size_t end = cab.find('\0', at + 16);
        if (end == std::string::npos)
            break;
        e.name = cab.substr(at + 16, end - at - 16);
        entries.push_back(e);
        at = end + 1;
    }
    EXPECT_EQ(entries.size(), count);
    return entries;
}

// A moment in local time, and the DOS date and time fields that name it.
struct LocalMoment
{
    int year, month, day, hour, minute, second;
    time_t When() const
    {
        struct tm t
        {
        };
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        t.tm_isdst = -1;
        return mktime(&t);
    }
    uint16_t DosDate() const { return uint16_t((year - 1980) << 9 | month << 5 | day); }
    uint16_t DosTime() const { return uint16_t(hour << 11 | minute << 5 | second / 2); }
};

void SetModified(const fs::path &file, time_t when)
{
    struct utimbuf times
    {
        when, when
    };
    ASSERT_EQ(utime(file.c_str(), &times), 0) << file;
}

int RunCabarc(const std::vector<std::wstring> &arguments, const fs::path &folder,
              std::string &out)
{
    ProcessOptions options;
    options.program = FromUtf8((test::ProgramFolder() / "cabarc").string());
    options.arguments = arguments;
    options.workingFolder = FromUtf8(folder.string());
    const fs::path capture = folder.parent_path() / ("cabwriter-" + folder.filename().string());
    options.stdoutFile = FromUtf8(capture.string() + ".out");
    options.stderrFile = FromUtf8(capture.string() + ".err");
    const int code = RunProcess(options);
    out = test::ReadFile(capture.string() + ".out");
    fs::remove(capture.string() + ".out");
    fs::remove(capture.string() + ".err");
    return code;
}

} // namespace

TEST(CabWriter, EachFileCarriesItsModificationTimeAndItsNameKind)
{
    test::TempDir dir;
    const fs::path src = dir.path() / "work";
    struct Case
    {
        const char *name;     // on disk, "/" separated
        const char *stored;   // as the cabinet holds it
        LocalMoment modified; // an odd second: the format keeps two-second steps
        bool utf8;
    };
    const Case cases[] = {
        {"BuildRequest.xml", "BuildRequest.xml", {2023, 6, 15, 13, 45, 23}, false},
        {"Input/Images/001.jpg", "Input\\Images\\001.jpg", {2019, 12, 31, 23, 59, 58}, false},
        {"Input/Images/Gr\xc3\xbc\xc3\x9f" "e \xc3\xb1.jpg",
         "Input\\Images\\Gr\xc3\xbc\xc3\x9f" "e \xc3\xb1.jpg", {2007, 2, 3, 4, 5, 6}, true},
        {"\xe5\x86\x99\xe7\x9c\x9f.jpg", "\xe5\x86\x99\xe7\x9c\x9f.jpg", {1999, 1, 1, 0, 0, 0}, true},
    };
    for (const Case &c : cases) {
        test::WriteFile(src / c.name, std::string("bytes of ") + c.name);
        SetModified(src / c.name, c.modified.When());
    }
    std::string out;
    ASSERT_EQ(RunCabarc({L"-r", L"-p", L"N", L"order.cab", L"*.*"}, src, out), 0) << out;
    const std::vector<FileEntry> table = FileTable(test::ReadFile(src / "order.cab"));
    ASSERT_EQ(table.size(), std::size(cases));
    std::map<std::string, FileEntry> byName;
    for (const FileEntry &e : table)
        byName[e.name] = e;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_EQ(byName.count(c.stored), 1u);
        const FileEntry &e = byName[c.stored];
        EXPECT_EQ(e.size, std::strlen("bytes of ") + std::strlen(c.name));
        EXPECT_EQ(e.date, c.modified.DosDate());
        EXPECT_EQ(e.time, c.modified.DosTime());
        // Archive always; the UTF-8 name flag exactly for names outside ASCII.
        EXPECT_EQ(e.attributes, c.utf8 ? 0xA0 : 0x20);
    }

    // What the writer is given goes into the table as it is; a time before 1980 (which the
    // format cannot hold) becomes its first day.
    const fs::path one = dir.path() / "one.bin";
    test::WriteFile(one, "x");
    const LocalMoment leap{2024, 2, 29, 7, 8, 9};
    const std::vector<cabarc::CabMember> members = {
        {one.string(), "leap.bin", 1, leap.When()},
        {one.string(), "old.bin", 1, LocalMoment{1975, 5, 5, 5, 5, 5}.When()},
    };
    const fs::path cabinet = dir.path() / "direct.cab";
    const int fd = ::open(cabinet.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string error;
    const bool written = cabarc::WriteCabinet(fd, members, {}, error);
    ::close(fd);
    ASSERT_TRUE(written) << error;
    const std::vector<FileEntry> direct = FileTable(test::ReadFile(cabinet));
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].date, leap.DosDate());
    EXPECT_EQ(direct[0].time, leap.DosTime());
    EXPECT_EQ(direct[1].date, (0 << 9 | 1 << 5 | 1));
    EXPECT_EQ(direct[1].time, 0);
}

TEST(CabWriter, BlocksMadeOnManyThreadsAreWrittenInTheirOrder)
{
    test::TempDir dir;
    // One file of 150 blocks, each unlike every other: some deflate well, some not at all, so
    // the workers finish them at different speeds and out of order. A short file before it
    // puts every block edge in the middle of the big file's bytes.
    std::string big;
    std::mt19937 random(7);
    for (int block = 0; big.size() < 150 * 32768; ++block) {
        std::string part;
        if (block % 3 == 0) {
            part.resize(32768);
            for (char &c : part)
                c = char(random() & 0xff);
        } else {
            for (int line = 0; part.size() < 32768; ++line)
                part += "block " + std::to_string(block) + " line " + std::to_string(line) +
                        (block % 3 == 1 ? " <ImageData src=\"x.jpg\"/>\n" : " ~\n");
            part.resize(32768);
        }
        big += part;
    }
    big += "tail";
    const std::string head = "the first file, 37 bytes long.......\n";
    test::WriteFile(dir.path() / "head.txt", head);
    test::WriteFile(dir.path() / "big.bin", big);
    const std::vector<cabarc::CabMember> members = {
        {(dir.path() / "head.txt").string(), "head.txt", head.size(), 0},
        {(dir.path() / "big.bin").string(), "Input\\big.bin", big.size(), 0},
    };

    std::string single;
    for (int threads : {1, 3, 8, 16}) {
        SCOPED_TRACE(threads);
        const fs::path cabinet = dir.path() / ("t" + std::to_string(threads) + ".cab");
        const int fd = ::open(cabinet.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        cabarc::CabWriteOptions options;
        options.threads = threads;
        std::string error;
        // A hand-off that loses a block leaves the writer waiting for it for ever: said, and
        // ended, after minutes rather than when the test runner gives up.
        auto writing = std::async(std::launch::async, [&] {
            return cabarc::WriteCabinet(fd, members, options, error);
        });
        if (writing.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
            std::fprintf(stderr, "the writer on %d threads never finished\n", threads);
            std::abort();
        }
        const bool written = writing.get();
        ::close(fd);
        ASSERT_TRUE(written) << error;
        const std::string bytes = test::ReadFile(cabinet);
        if (threads == 1) {
            single = bytes;
        } else {
            // Each block is deflated on its own: the workers change nothing of the result.
            EXPECT_TRUE(bytes == single) << "differs from the cabinet made on one thread";
        }

        const fs::path out = dir.path() / ("x" + std::to_string(threads));
        fs::create_directories(out);
        ProcessOptions extract;
        extract.program = L"cabextract";
        extract.arguments = {L"-q", L"-d", FromUtf8(out.string()), FromUtf8(cabinet.string())};
        extract.stdoutFile = FromUtf8((dir.path() / "cabextract.out").string());
        extract.stderrFile = FromUtf8((dir.path() / "cabextract.err").string());
        ASSERT_EQ(RunProcess(extract), 0) << test::ReadFile(dir.path() / "cabextract.err");
        EXPECT_TRUE(test::ReadFile(out / "head.txt") == head);
        const std::string back = test::ReadFile(out / "Input" / "big.bin");
        ASSERT_EQ(back.size(), big.size());
        size_t firstDifference = 0;
        while (firstDifference < big.size() && back[firstDifference] == big[firstDifference])
            ++firstDifference;
        EXPECT_EQ(firstDifference, big.size()) << "first wrong byte in block "
                                               << (firstDifference + head.size()) / 32768;
    }
}

// Blocks that hold only bytes of pictures compressed already (JPEG, PNG, GIF by their first
// bytes) are stored without trying deflate, in an MSZIP folder as any pack; beside another file
// (a project's request) only the blocks holding that file's bytes are tried. Either way every
// byte comes back through cabextract.
TEST(CabWriter, PhotosAreStoredWithoutATrialAndComeBackWhole)
{
    test::TempDir dir;
    std::mt19937 random(11);
    auto picture = [&](const std::string &head, size_t size) {
        std::string bytes = head;
        // Half the file deflates well (a trial would shrink it), half not at all.
        while (bytes.size() < size / 2)
            bytes += "EXIF text that repeats ";
        while (bytes.size() < size)
            bytes += char(random() & 0xff);
        return bytes;
    };
    const std::map<std::string, std::string> files = {
        {"a.jpg", picture("\xFF\xD8\xFF\xE1", 3 * 32768 + 100)},
        {"b.png", picture("\x89PNG", 40000)},
        {"c.gif", picture("GIF89a", 70000)},
        {"notes.txt", picture("plain", 50000)},
    };
    for (const auto &[name, bytes] : files)
        test::WriteFile(dir.path() / name, bytes);
    struct Case
    {
        std::vector<std::string> names;
        bool stored;         // every data block a stored deflate block
        size_t storedBlocks; // the first blocks, all of them a picture's bytes, stored
    } cases[] = {
        {{"a.jpg", "b.png", "c.gif"}, true, 7},
        {{"a.jpg", "notes.txt"}, false, 3},
        {{"b.png"}, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.front() + ", " + std::to_string(c.names.size()) + " files");
        std::vector<cabarc::CabMember> members;
        size_t total = 0;
        for (const std::string &name : c.names) {
            members.push_back({(dir.path() / name).string(), name, files.at(name).size(), 0});
            total += files.at(name).size();
        }
        const fs::path cabinet = dir.path() / "p.cab";
        const int fd = ::open(cabinet.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::string error;
        const bool written = cabarc::WriteCabinet(fd, members, cabarc::CabWriteOptions{}, error);
        ::close(fd);
        ASSERT_TRUE(written) << error;
        const std::string bytes = test::ReadFile(cabinet);
        EXPECT_EQ(Get16(bytes, 36 + 6), 1u); // MSZIP
        // Each data block: stored ones hold their bytes plus 8 + 7 bytes of framing.
        const size_t blocks = (total + 32767) / 32768;
        const size_t storedSize = std::string_view(bytes).size() - Get32(bytes, 36);
        if (c.stored)
            EXPECT_EQ(storedSize, total + blocks * (8 + 7));
        else
            EXPECT_LT(storedSize, total + blocks * (8 + 7));
        // The data records (CFDATA: checksum, packed size, size, bytes) one by one.
        size_t at = Get32(bytes, 36);
        for (size_t block = 0; block < blocks && at + 8 <= bytes.size(); ++block) {
            const size_t packed = Get16(bytes, at + 4), size = Get16(bytes, at + 6);
            if (block < c.storedBlocks)
                EXPECT_EQ(packed, size + 7) << "block " << block << " was tried";
            at += 8 + packed;
        }
        EXPECT_EQ(at, bytes.size());

        const fs::path out = dir.path() / "x";
        fs::remove_all(out);
        fs::create_directories(out);
        ProcessOptions extract;
        extract.program = L"cabextract";
        extract.arguments = {L"-q", L"-d", FromUtf8(out.string()), FromUtf8(cabinet.string())};
        extract.stdoutFile = FromUtf8((dir.path() / "cabextract.out").string());
        extract.stderrFile = FromUtf8((dir.path() / "cabextract.err").string());
        ASSERT_EQ(RunProcess(extract), 0) << test::ReadFile(dir.path() / "cabextract.err");
        for (const std::string &name : c.names)
            EXPECT_TRUE(test::ReadFile(out / name) == files.at(name)) << name;
    }
}
