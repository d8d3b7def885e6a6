// demo-services: the loopback services of the demo installation (see DemoServices.h).
//
//   demo-services [--root <server root>] [--data <folder>] [--port <port>] [--watch-pid <pid>]
//                 [--ready-file <path>] [--drop-uploads <count>] [--drop-payment-answers <count>]
//                 [--payment-answer-loss cut|504|garbage|oversized]
//                 [--offer-update <program>] [--update-version <text>] [--update-key <pem>]
//
// --root     the demo installation's server root; default: the folder above this program's
// --data     the services' own folder (orders, work orders, style cabinets); default
//            "DemoServices" of the server root, beside its data file "Services.xml"
// --port     the loopback port; default the one the demo installation's server records name
// --watch-pid  end when that process has ended (the script that started the program with us)
// --ready-file  written (with the services' address) once they listen: whoever started them knows
//            it is these services that answer on the port, not another copy's
// --drop-uploads  break the connection of that many order uploads before taking orders (to try
//            the program's Retry; the connection breaks before the answer's body)
// --drop-payment-answers  lose the answers of that many approved payments (each is charged,
//            then the connection breaks before the answer): the program's Retry sends the same
//            payment again, which is recognised and not charged twice
// --payment-answer-loss  how those answers are lost: "cut" (the connection breaks, the
//            default), "504" (a gateway's time-out with no body), "garbage" (a 200 answer that is
//            no XML) or "oversized" (a 200 approval padded past what a client reads)
// --offer-update  a program the update check offers (by default it offers none); the answer
//            carries its size and its signature made with the maker's key below
// --update-version  the version the offered update is announced as (default V99.0)
// --update-key  the maker's private key (PEM) that signs the offered update; default
//            "UpdateSigningKey.pem" beside the data file (the installation has its public half)
//
// It listens on 127.0.0.1 only, logs one line per request (the method and the path: never a
// body, a password or card data) and ends on SIGINT or SIGTERM.

#include "tools/demo-services/DemoServices.h"

#include "platform/base/AtomicFile.h"
#include "platform/base/Text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace zenolo;
using namespace zenolo::services;

namespace {

void Usage()
{
    std::fprintf(stderr, "Usage: demo-services [--root <server root>] [--data <folder>] "
                         "[--port <port>] [--watch-pid <pid>] [--ready-file <path>] "
                         "[--drop-uploads <count>] "
                         "[--drop-payment-answers <count>] "
                         "[--payment-answer-loss cut|504|garbage|oversized] "
                         "[--offer-update <program>] [--update-version <text>] "
                         "[--update-key <pem>]\n");
}

bool ParsePort(const char *text, int &port)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || value < 1 || value > 65535)
        return false;
    port = int(value);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    DemoServicesSettings settings;
    int port = kDemoServicesPort;
    long watched = 0;
    std::string readyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const char *value = argv[++i];
        if (option == "--root") {
            settings.serverRoot = value;
        } else if (option == "--data") {
            settings.dataFolder = value;
        } else if (option == "--port") {
            if (!ParsePort(value, port)) {
                std::fprintf(stderr, "demo-services: %s is not a port\n", value);
                return 2;
            }
        } else if (option == "--drop-uploads" || option == "--drop-payment-answers") {
            char *end = nullptr;
            const long count = std::strtol(value, &end, 10);
            if (!end || *end || count < 0 || count > 1000) {
                std::fprintf(stderr, "demo-services: %s is not a count\n", value);
                return 2;
            }
            (option == "--drop-uploads" ? settings.dropUploads : settings.dropPaymentAnswers) =
                int(count);
        } else if (option == "--payment-answer-loss") {
            const std::string how = value;
            if (how == "cut")
                settings.paymentAnswerLoss = PaymentAnswerLoss::Cut;
            else if (how == "504")
                settings.paymentAnswerLoss = PaymentAnswerLoss::GatewayTimeout;
            else if (how == "garbage")
                settings.paymentAnswerLoss = PaymentAnswerLoss::Garbage;
            else if (how == "oversized")
                settings.paymentAnswerLoss = PaymentAnswerLoss::Oversized;
            else {
                std::fprintf(stderr, "demo-services: %s is not a way to lose an answer\n", value);
                return 2;
            }
        } else if (option == "--offer-update") {
            settings.offeredUpdate = value;
        } else if (option == "--update-version") {
            settings.offeredUpdateVersion = value;
        } else if (option == "--update-key") {
            settings.updateSigningKey = value;
        } else if (option == "--watch-pid") {
            watched = std::strtol(value, nullptr, 10);
        } else if (option == "--ready-file") {
            readyFile = value;
        } else {
            Usage();
            return 2;
        }
    }
    if (settings.serverRoot.empty()) {
        std::error_code ec;
        settings.serverRoot = fs::canonical("/proc/self/exe", ec).parent_path().parent_path();
    }
    if (settings.dataFolder.empty())
        settings.dataFolder = settings.serverRoot / "DemoServices";

    // The signals that end the program are taken by the main thread alone.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);

    DemoServices services(settings);
    std::string error;
    if (!services.Load(error)) {
        std::fprintf(stderr, "demo-services: %s\n", error.c_str());
        return 1;
    }
    ServiceHost host;
    services.Mount(host);
    // Card data and passwords arrive in request bodies: wiped as soon as each is answered.
    host.SetWipeRequests(true);
    host.SetBodyLimit(512ull * 1024 * 1024);
    host.SetObserver([](const ServiceRequest &request) {
        std::fprintf(stderr, "demo-services: %s %s\n", request.method.c_str(),
                     request.path.c_str());
    });
    if (!host.Start(port)) {
        std::fprintf(stderr,
                     "demo-services: cannot listen on 127.0.0.1:%d (is another copy running?)\n",
                     port);
        return 1;
    }
    std::fprintf(stderr, "demo-services: listening on %s (data in %s)\n", host.BaseUrl().c_str(),
                 settings.dataFolder.c_str());
    if (!readyFile.empty()) {
        std::wstring why;
        if (!WriteFileAtomically(FromUtf8(readyFile), host.BaseUrl() + "\n", &why)) {
            std::fprintf(stderr, "demo-services: cannot write %s: %s\n", readyFile.c_str(),
                         ToUtf8(why).c_str());
            host.Stop();
            return 1;
        }
    }

    for (;;) {
        timespec second{1, 0};
        const int signal = sigtimedwait(&endings, nullptr, &second);
        if (signal == SIGINT || signal == SIGTERM)
            break;
        if (watched > 0 && kill(pid_t(watched), 0) != 0 && errno == ESRCH)
            break;
    }
    host.Stop();
    return 0;
}
