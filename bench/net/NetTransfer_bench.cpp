// A large download and a large order upload on loopback, each measured in a process of its own
// (so its peak resident memory is its own), beside the curl command-line tool doing the same
// against the same stand-in server. Prints throughput, the ratio to curl and peak memory; runs a
// small and a large size so that memory growth with the file shows.
//
//   net_transfer_bench [megabytes]        (default 200)

#include "framework/net/QORMediaServer.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlElement.h"
#include "tests/support/ServiceStandIn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

using namespace zenolo;
using namespace zenolo::test;

namespace {

struct Measure
{
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
};

std::wstring Wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring Sys(const std::filesystem::path &p)
{
    std::wstring text = p.wstring();
    for (wchar_t &c : text) {
        if (c == L'/')
            c = L'\\';
    }
    return text;
}

// Runs fn in a child process; its wall time and peak resident size come back through a pipe
// and the child's resource usage.
template<class F> Measure InChild(F fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = fn();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const char result[2] = {char(ok ? 1 : 0), 0};
        (void)!write(fds[1], result, 1);
        (void)!write(fds[1], &seconds, sizeof(seconds));
        _exit(0);
    }
    close(fds[1]);
    Measure m;
    char ok = 0;
    if (read(fds[0], &ok, 1) == 1 && read(fds[0], &m.seconds, sizeof(m.seconds)) == sizeof(double))
        m.ok = ok != 0;
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.peakKb = usage.ru_maxrss;
    return m;
}

// The faster of two runs, so a page-cache flush or a cold start does not decide the ratio.
template<class F> Measure BestOfTwo(F run)
{
    Measure a = run();
    Measure b = run();
    if (!a.ok || (b.ok && b.seconds < a.seconds))
        a.seconds = b.seconds;
    a.ok = a.ok && b.ok;
    a.peakKb = std::max(a.peakKb, b.peakKb);
    return a;
}

Measure RunCurl(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKb = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

void SetUpRecords(const std::string &base, const std::filesystem::path &client)
{
    SetSetting(Setting::ClientRoot, Sys(client));
    SetSetting(Setting::AppName, L"ZenoloStudio");
    XmlElement list(L"ServerResourceList");
    auto files = std::make_unique<XmlElement>(L"HttpServerResource");
    files->AddAttributeByName(L"xmlToken", L"url_files");
    files->AddAttributeByName(L"envReplacement", Wide(base) + L"/files");
    list.AppendChild(std::move(files));
    auto upload = std::make_unique<XmlElement>(L"HttpServerResource");
    upload->AddAttributeByName(L"id", L"OrderUploadServer");
    upload->AddAttributeByName(L"xmlToken", L"url_order_upload");
    upload->AddAttributeByName(L"envReplacement", Wide(base) + L"/upload/handler.php");
    upload->AddAttributeByName(L"userName", L"bench");
    upload->AddAttributeByName(L"userPassword", L"bench");
    list.AppendChild(std::move(upload));
    CreateMediaServers(&list);
}

void Report(const char *what, std::uint64_t bytes, const Measure &ours, const Measure &curl)
{
    const double mb = double(bytes) / (1024.0 * 1024.0);
    const double oursRate = ours.seconds > 0 ? mb / ours.seconds : 0;
    const double curlRate = curl.seconds > 0 ? mb / curl.seconds : 0;
    std::printf("%-10s %7.0f MB  ours %8.1f MB/s (%s, peak %6.1f MB)  curl %8.1f MB/s (%s, peak "
                "%6.1f MB)  ratio %.2f\n",
                what, mb, oursRate, ours.ok ? "ok" : "FAILED", ours.peakKb / 1024.0, curlRate,
                curl.ok ? "ok" : "FAILED", curl.peakKb / 1024.0,
                curlRate > 0 ? oursRate / curlRate : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    const std::uint64_t largeMb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    setenv("no_proxy", "127.0.0.1,localhost", 1);

    const auto folder =
        std::filesystem::temp_directory_path() / ("zenolo-net-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "client" / "Temp");

    // The server runs in a process of its own so that its memory is not counted.
    int portPipe[2];
    if (pipe(portPipe) != 0)
        return 1;
    const pid_t server = fork();
    if (server == 0) {
        close(portPipe[0]);
        ServiceStandIn standIn;
        if (!standIn.Start())
            _exit(1);
        for (std::uint64_t mb : {largeMb / 10, largeMb}) {
            ScriptedReply big;
            big.generatedSize = mb * 1024 * 1024;
            big.contentType = "application/octet-stream";
            standIn.SetReply("GET", "/files/" + std::to_string(mb) + ".bin", big);
        }
        ScriptedReply accepted;
        accepted.body = "JOB-1";
        accepted.keepBody = false;
        standIn.SetReply("POST", "/upload/handler.php", accepted);
        const int port = standIn.Port();
        (void)!write(portPipe[1], &port, sizeof(port));
        close(portPipe[1]);
        for (;;)
            pause();
    }
    close(portPipe[1]);
    int port = 0;
    if (read(portPipe[0], &port, sizeof(port)) != sizeof(port))
        return 1;
    close(portPipe[0]);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::printf("loopback transfers, server %s\n", base.c_str());
    for (std::uint64_t mb : {largeMb / 10, largeMb}) {
        const std::uint64_t bytes = mb * 1024 * 1024;
        const std::string name = std::to_string(mb) + ".bin";
        const auto target = folder / ("ours-" + name);
        const Measure ours = BestOfTwo([&] {
            return InChild([&] {
                SetUpRecords(base, folder / "client");
                QORMediaServer caller(L"", L"");
                const bool ok = caller.DownloadFile(L"url_files\\" + Wide(name), nullptr, 0,
                                                    Sys(target)) == bytes;
                ShutdownMediaServers();
                return ok;
            });
        });
        const Measure curl = BestOfTwo([&] {
            return RunCurl({"curl", "-s", "-f", "-o", (folder / ("curl-" + name)).string(),
                            base + "/files/" + name});
        });
        Report("download", bytes, ours, curl);
        std::filesystem::remove(target);
        std::filesystem::remove(folder / ("curl-" + name));
    }

    for (std::uint64_t mb : {largeMb / 10, largeMb}) {
        const std::uint64_t bytes = mb * 1024 * 1024;
        const auto cabinet = folder / ("QOR-" + std::to_string(mb) + ".cab");
        {
            std::ofstream out(cabinet, std::ios::binary);
            std::vector<char> block(1 << 20);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = GeneratedByte(i);
            for (std::uint64_t i = 0; i < mb; ++i)
                out.write(block.data(), std::streamsize(block.size()));
        }
        const Measure ours = BestOfTwo([&] {
            return InChild([&] {
                SetUpRecords(base, folder / "client");
                QORMediaServer *record =
                    FindMediaServer(L"HttpServerResource", L"OrderUploadServer");
                const bool ok =
                    record &&
                    record->UploadFile(Sys(cabinet),
                                       L"url_order_upload/" + cabinet.filename().wstring()) == S_OK;
                ShutdownMediaServers();
                return ok;
            });
        });
        // curl streams the file as the body of a POST (-T reads it in pieces).
        const Measure curl = BestOfTwo([&] {
            return RunCurl({"curl", "-s", "-f", "-o", "/dev/null", "-X", "POST", "-H",
                            "Content-Type: multipart/form-data, boundary=AaB03x", "-T",
                            cabinet.string(), base + "/upload/handler.php"});
        });
        Report("upload", bytes, ours, curl);
        std::filesystem::remove(cabinet);
    }

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
