// libcurl, loaded by the internet layer with its first session rather than with the program: the
// program starts without it, and the first sessions of many threads at once (and a preload
// beside them) load it once and started, so every one of their transfers works; a library that
// cannot be used is named by the first session. The first test runs first in a process of its
// own (a program of its own), where the death tests, which run first, load nothing: each runs
// in a process of its own.

#include "platform/inet/CurlApi_p.h"
#include "platform/inet/Internet.h"
#include "tests/support/ServiceStandIn.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <barrier>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

using namespace zenolo;
using namespace zenolo::test;

namespace {

// Requests to 127.0.0.1 must not go through a proxy the environment may name.
struct NoProxyForLoopback
{
    NoProxyForLoopback() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
};
const NoProxyForLoopback g_noProxy;

// How many copies of libcurl (of any build) the process holds.
int LoadedCurls()
{
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            const char *name = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
            if (name && std::strncmp(name + 1, "libcurl", 7) == 0)
                ++*static_cast<int *>(data);
            return 0;
        },
        &count);
    return count;
}

} // namespace

TEST(InternetLoad, FirstSessionsOfManyThreadsAtOnceLoadLibcurlOnceAndTransfer)
{
    ASSERT_EQ(LoadedCurls(), 0) << "libcurl is loaded before the first session";
    ServiceStandIn standIn;
    ASSERT_TRUE(standIn.Start());
    constexpr int kThreads = 6;
    for (int i = 0; i < kThreads; ++i) {
        ScriptedReply reply;
        reply.body = "thread " + std::to_string(i);
        standIn.SetReply("GET", "/" + std::to_string(i), reply);
    }
    std::barrier start(kThreads);
    // The sessions are made all at once; their transfers go one at a time, as the stand-in (a
    // library built without the thread checker) serves them.
    std::mutex transfers;
    std::vector<std::string> bodies(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (i % 2 == 0)
                PreloadInternet();
            InternetSession session(L"ZenoloTest");
            auto connection =
                session.GetHttpConnection(L"127.0.0.1", standIn.Port(), false, L"", L"");
            if (!connection)
                return;
            HttpConnection::Request request;
            request.object = L"/" + std::to_wstring(i);
            HttpConnection::Receiver receiver;
            std::string body;
            std::scoped_lock lock(transfers);
            receiver.onData = [&](const char *data, size_t size) {
                body.append(data, size);
                return true;
            };
            if (connection->Send(request, receiver).ok())
                bodies[i] = body;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(bodies[i], "thread " + std::to_string(i)) << "thread " << i;
    EXPECT_EQ(LoadedCurls(), 1);
}

// libcurl's names stay the layer's: none of them joins the program's, where they would stand in
// for those of another libcurl a library of the program brings.
TEST(InternetLoad, LibcurlsNamesStayOutOfTheProgramsOwn)
{
    PreloadInternet();
    ASSERT_EQ(LoadedCurls(), 1);
    for (const char *name : {"curl_global_init", "curl_easy_init", "curl_easy_perform"})
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

// The first session ends the program with a message that names the library and what is wrong
// with it (missing, not libcurl, or one that cannot be started); a preload before it only keeps
// the failure for it.
TEST(InternetLoadDeathTest, ALibcurlThatCannotBeUsedIsNamedAtTheFirstSession)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char *library;
        const char *message; // a regular expression
    };
    const Case cases[] = {
        {"libcurl-missing.so.4",
         "cannot connect to the internet: the library libcurl-missing.so.4 could not be loaded "
         "\\(.*libcurl-missing.so.4"},
        {"libz.so.1", "cannot connect to the internet: curl_global_init is missing from libz.so.1"},
        // Every function there, but its start fails: no transfer is tried on it.
        {ZENOLO_TEST_UNSTARTABLE_CURL,
         "cannot connect to the internet: .*unstartable_curl.so could not be started \\(Failed "
         "initialization\\)"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                inet_detail::SetCurlLibrary(c.library);
                PreloadInternet();
                InternetSession session(L"ZenoloTest");
            },
            testing::ExitedWithCode(1), c.message)
            << c.library;
    }
}
