// A large download and a large order upload on loopback beside the curl command-line tool
// against the same stand-in server. Both sides are measured the same way: each is one whole
// process, started, waited for and timed from outside (program start included), its peak
// resident memory its own. The upload's peer is "md5sum, then curl": the order upload sends the
// file's MD5 digest with the file, so the peer must read the file twice as well. Prints
// throughput, our time over the peer's (below 1: we are faster) and peak memory for a small and
// a large size, so that memory growth with the file shows.
//
//   net_transfer_bench [megabytes]                 both sides, best of two runs each (default 200)
//   net_transfer_bench serve <megabytes> <folder>  only the server and the files, for outside
//                                                  timers: prints the address and the commands,
//                                                  runs until its input closes
//   net_transfer_bench download <base> <name> <target> <client folder>   our download alone
//   net_transfer_bench upload <base> <cabinet> <client folder>            our upload alone

#include "framework/net/QORMediaServer.h"
#include "framework/app/Settings.h"
#include "framework/xml/XmlElement.h"
#include "tests/support/ServiceStandIn.h"

#include <fcntl.h>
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

// The largest file a benchmark download may bring.
constexpr std::size_t kLargestDownload = 16ull * 1024 * 1024 * 1024;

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

// Runs argv as a process of its own (output thrown away), waits; the wall time from before the
// start to after the end and the process's peak resident size (its children's included).
Measure RunProcess(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return {};
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKb = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// The faster of two runs, so a page-cache flush or a cold start does not decide the ratio.
Measure BestOfTwo(const std::vector<std::string> &args)
{
    Measure a = RunProcess(args);
    Measure b = RunProcess(args);
    if (!a.ok || (b.ok && b.seconds < a.seconds))
        a.seconds = b.seconds;
    a.ok = a.ok && b.ok;
    a.peakKb = std::max(a.peakKb, b.peakKb);
    return a;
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

void Report(const char *what, std::uint64_t bytes, const Measure &ours, const char *peer,
            const Measure &theirs)
{
    const double mb = double(bytes) / (1024.0 * 1024.0);
    const double oursRate = ours.seconds > 0 ? mb / ours.seconds : 0;
    const double theirRate = theirs.seconds > 0 ? mb / theirs.seconds : 0;
    std::printf("%-9s %6.0f MB  ours %7.1f MB/s %5.2f s (%s, peak %6.1f MB)  %s %7.1f MB/s %5.2f s "
                "(%s, peak %6.1f MB)  ours/peer time %.2f\n",
                what, mb, oursRate, ours.seconds, ours.ok ? "ok" : "FAILED", ours.peakKb / 1024.0,
                peer, theirRate, theirs.seconds, theirs.ok ? "ok" : "FAILED",
                theirs.peakKb / 1024.0, theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0.0);
}

// The files both sides transfer: one cabinet-sized file of generated bytes.
void WriteCabinet(const std::filesystem::path &cabinet, std::uint64_t mb)
{
    std::ofstream out(cabinet, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = GeneratedByte(i);
    for (std::uint64_t i = 0; i < mb; ++i)
        out.write(block.data(), std::streamsize(block.size()));
}

// The stand-in server in a process of its own (so that its memory is counted on neither side),
// serving "/files/<mb>.bin" for each size and accepting uploads. Returns its pid; port is set.
pid_t StartServer(const std::vector<std::uint64_t> &sizes, int &port)
{
    int portPipe[2];
    if (pipe(portPipe) != 0)
        return -1;
    const pid_t server = fork();
    if (server == 0) {
        close(portPipe[0]);
        ServiceStandIn standIn;
        if (!standIn.Start())
            _exit(1);
        for (std::uint64_t mb : sizes) {
            ScriptedReply big;
            big.generatedSize = mb * 1024 * 1024;
            big.contentType = "application/octet-stream";
            standIn.SetReply("GET", "/files/" + std::to_string(mb) + ".bin", big);
        }
        ScriptedReply accepted;
        accepted.body = "JOB-1";
        accepted.keepBody = false;
        standIn.SetReply("POST", "/upload/handler.php", accepted);
        const int p = standIn.Port();
        (void)!write(portPipe[1], &p, sizeof(p));
        close(portPipe[1]);
        for (;;)
            pause();
    }
    close(portPipe[1]);
    if (read(portPipe[0], &port, sizeof(port)) != sizeof(port))
        port = 0;
    close(portPipe[0]);
    return server;
}

// The peer of our order upload: the digest first, then the same multipart form with curl.
std::vector<std::string> PeerUpload(const std::filesystem::path &cabinet, const std::string &base)
{
    return {"sh", "-c",
            "md5=$(md5sum \"$1\" | cut -c1-32) && exec curl -s -f -o /dev/null "
            "-F username=bench -F password=bench -F preWorkOrderId=1 -F md5=$md5 "
            "-F \"file=@$1\" \"$2\"",
            "sh", cabinet.string(), base + "/upload/handler.php"};
}

std::vector<std::string> PeerDownload(const std::filesystem::path &target, const std::string &base,
                                      const std::string &name)
{
    return {"curl", "-s", "-f", "-o", target.string(), base + "/files/" + name};
}

int DownloadAlone(char **argv)
{
    // download <base> <name> <target> <client folder>
    SetUpRecords(argv[2], argv[5]);
    QORMediaServer caller(L"", L"");
    const std::int64_t got =
        caller.DownloadFile(L"url_files\\" + Wide(argv[3]), nullptr, kLargestDownload,
                            Sys(argv[4]));
    ShutdownMediaServers();
    return got > 0 ? 0 : 1;
}

int UploadAlone(char **argv)
{
    // upload <base> <cabinet> <client folder>
    SetUpRecords(argv[2], argv[4]);
    const std::filesystem::path cabinet = argv[3];
    QORMediaServer *record = FindMediaServer(L"HttpServerResource", L"OrderUploadServer");
    const bool ok = record &&
                    record->UploadFile(Sys(cabinet),
                                       L"url_order_upload/" + cabinet.filename().wstring()) == S_OK;
    ShutdownMediaServers();
    return ok ? 0 : 1;
}

int ServeAlone(char **argv, const std::string &self)
{
    // serve <megabytes> <folder>
    const std::uint64_t mb = std::strtoull(argv[2], nullptr, 10);
    const std::filesystem::path folder = argv[3];
    std::filesystem::create_directories(folder / "client" / "Temp");
    const auto cabinet = folder / ("QOR-" + std::to_string(mb) + ".cab");
    WriteCabinet(cabinet, mb);
    int port = 0;
    const pid_t server = StartServer({mb}, port);
    if (server <= 0 || port == 0)
        return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string name = std::to_string(mb) + ".bin";
    auto line = [](const std::vector<std::string> &args) {
        std::string text;
        for (const std::string &a : args)
            text += (text.empty() ? "" : " ") + ("'" + a + "'");
        return text;
    };
    std::printf("server %s\n", base.c_str());
    std::printf("ours download: %s\n",
                line({self, "download", base, name, (folder / "ours.bin").string(),
                      (folder / "client").string()})
                    .c_str());
    std::printf("peer download: %s\n", line(PeerDownload(folder / "curl.bin", base, name)).c_str());
    std::printf("ours upload:   %s\n",
                line({self, "upload", base, cabinet.string(), (folder / "client").string()})
                    .c_str());
    std::printf("peer upload:   %s\n", line(PeerUpload(cabinet, base)).c_str());
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    if (argc == 6 && std::string(argv[1]) == "download")
        return DownloadAlone(argv);
    if (argc == 5 && std::string(argv[1]) == "upload")
        return UploadAlone(argv);
    if (argc == 4 && std::string(argv[1]) == "serve")
        return ServeAlone(argv, self);

    const std::uint64_t largeMb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const auto folder =
        std::filesystem::temp_directory_path() / ("zenolo-net-bench-" + std::to_string(getpid()));
    const auto client = folder / "client";
    std::filesystem::create_directories(client / "Temp");

    int port = 0;
    const pid_t server = StartServer({largeMb / 10, largeMb}, port);
    if (server <= 0 || port == 0)
        return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    std::printf("loopback transfers, server %s; each side one whole process, best of two\n",
                base.c_str());
    for (std::uint64_t mb : {largeMb / 10, largeMb}) {
        const std::uint64_t bytes = mb * 1024 * 1024;
        const std::string name = std::to_string(mb) + ".bin";
        const auto target = folder / ("ours-" + name);
        const Measure ours =
            BestOfTwo({self, "download", base, name, target.string(), client.string()});
        const Measure curl = BestOfTwo(PeerDownload(folder / ("curl-" + name), base, name));
        Report("download", bytes, ours, "curl", curl);
        std::filesystem::remove(target);
        std::filesystem::remove(folder / ("curl-" + name));
    }

    for (std::uint64_t mb : {largeMb / 10, largeMb}) {
        const std::uint64_t bytes = mb * 1024 * 1024;
        const auto cabinet = folder / ("QOR-" + std::to_string(mb) + ".cab");
        WriteCabinet(cabinet, mb);
        const Measure ours = BestOfTwo({self, "upload", base, cabinet.string(), client.string()});
        const Measure peer = BestOfTwo(PeerUpload(cabinet, base));
        Report("upload", bytes, ours, "md5sum+curl", peer);
        std::filesystem::remove(cabinet);
    }

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
