// The transfers on a target of their own: no server record, no record list. What a transfer
// needs comes from its TransferTarget, so a caller that is not a record (a temporary download of
// the update, a test) can run one, and the record list stays untouched.

#include "framework/net/Transfers.h"

#include "framework/app/Settings.h"
#include "framework/net/CCallbackInternetSession.h"
#include "platform/inet/Internet.h"
#include "tests/support/ServiceStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// The bound of a test's file download.
constexpr std::size_t kTestBound = 64u * 1024 * 1024;

class TransfersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        SetSetting(Setting::AppName, L"ZenoloStudio");
        ASSERT_TRUE(standIn.Start());
    }
    void TearDown() override { standIn.Stop(); }

    // A target with a connection to the stand-in; the session outlives the connection.
    void Connect(TransferTarget &target)
    {
        target.httpConnection =
            m_session.GetHttpConnection(L"127.0.0.1", standIn.Port(), false, L"", L"");
        ASSERT_TRUE(target.httpConnection);
    }

    std::wstring Url(const std::string &path) const
    {
        const std::string url = standIn.BaseUrl() + path;
        return std::wstring(url.begin(), url.end());
    }

    TempDir dir;
    ServiceStandIn standIn;
    InternetSession m_session{L"ZenoloStudio"};
};

TEST_F(TransfersTest, ADownloadAndAPostRunOnAPlainTarget)
{
    standIn.SetReply("GET", "/file.bin", ScriptedReply{200, "twelve bytes"});
    standIn.SetReply("POST", "/form", ScriptedReply{200, "<ok/>"});
    TransferTarget target;
    ASSERT_NO_FATAL_FAILURE(Connect(target));

    const std::filesystem::path file = dir.path() / "got.bin";
    EXPECT_EQ(HttpDownloadFile(target, Url("/file.bin"), nullptr, kTestBound, SystemPath(file)), 12u);
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "twelve bytes");

    std::wstring answer;
    EXPECT_EQ(HttpPostForm(target, Url("/form"), L"a=1", &answer), S_OK);
    EXPECT_EQ(answer, L"<ok/>");
    EXPECT_EQ(standIn.LastRequest().body, "a=1");
}

TEST_F(TransfersTest, AFailedDownloadLeavesItsErrorOnTheTarget)
{
    TransferTarget target;
    target.httpConnection = m_session.GetHttpConnection(L"127.0.0.1", ServiceStandIn::ClosedPort(),
                                                        false, L"", L"");
    ASSERT_TRUE(target.httpConnection);
    char buffer[16];
    EXPECT_EQ(HttpDownloadFile(target, L"http://127.0.0.1/x", buffer, sizeof buffer, {}), 0u);
    EXPECT_NE(target.lastError.load(), 0u);
    EXPECT_FALSE(LastHttpReply().empty());
}

// A file download without a bound would end only when the disk is full: it is not started.
TEST_F(TransfersTest, AFileDownloadWithoutABoundSendsNothing)
{
    standIn.SetReply("GET", "/file.bin", ScriptedReply{200, "twelve bytes"});
    TransferTarget target;
    ASSERT_NO_FATAL_FAILURE(Connect(target));
    const std::filesystem::path file = dir.path() / "got.bin";
    EXPECT_EQ(HttpDownloadFile(target, Url("/file.bin"), nullptr, 0, SystemPath(file)), 0u);
    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_EQ(LastHttpReply(), DownloadUnboundedText());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "got.bin.part"));
}

TEST_F(TransfersTest, ATargetWithoutAConnectionFailsAtOnce)
{
    TransferTarget target;
    std::wstring local;
    EXPECT_FALSE(HttpGetFile(target, Url("/file.bin"), local, GetDownloadBounds().other));
    EXPECT_EQ(HttpPostForm(target, Url("/form"), L"a=1", nullptr), E_FAIL);
    EXPECT_EQ(HttpDownloadFile(target, Url("/file.bin"), nullptr, kTestBound, L"\\tmp\\x"), 0u);
    EXPECT_EQ(standIn.RequestCount(), 0u);
}

// A Cancel that comes while a download waits for the connection (another transfer holds it) is
// not lost when the download gets its turn: the service receives nothing, no file is left, and
// the caller is told the download was cancelled.
TEST_F(TransfersTest, ACancelWhileTheDownloadQueuesBehindAnotherTransferSendsNothing)
{
    standIn.SetReply("GET", "/file.bin", ScriptedReply{200, "twelve bytes"});
    TransferTarget target;
    ASSERT_NO_FATAL_FAILURE(Connect(target));
    const std::filesystem::path file = dir.path() / "got.bin";

    std::atomic<bool> held{false}, release{false};
    std::thread other([&] {
        TransferLock lock;
        held = true;
        WaitUntil([&] { return release.load(); });
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    // The starter clears the flag before its download queues.
    DownloadCancelEvent.store(false);
    std::uint64_t received = 1;
    std::thread download([&] {
        received = HttpDownloadFile(target, Url("/file.bin"), nullptr, kTestBound, SystemPath(file));
    });
    DownloadCancelEvent.store(true);
    release = true;
    other.join();
    download.join();
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(standIn.RequestCount(), 0u);
    EXPECT_EQ(LastHttpReply(), L"The download was cancelled.");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "got.bin.part"));
    DownloadCancelEvent.store(false);
}

} // namespace
