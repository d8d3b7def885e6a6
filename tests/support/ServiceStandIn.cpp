#include "tests/support/ServiceStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>

namespace zenolo::test {

struct ServiceStandIn::Private
{
    std::unique_ptr<services::ServiceHost> host;

    // Guards replies, queued and requests; it is mutable so the const readers can lock it.
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, ScriptedReply> replies;
    // Queued replies for a route are used once each, in order, and only after they run out does
    // the standing reply in replies apply.
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> queued;
    std::vector<RecordedRequest> requests;

    // The scripted reply of a route, queued ones first; false when the route has none.
    bool ReplyFor(const RecordedRequest &request, ScriptedReply &reply)
    {
        std::scoped_lock lock(mutex);
        const auto key = std::make_pair(request.method, request.path);
        auto q = queued.find(key);
        // Example: SetReply(GET, /a, R), then QueueReply Q1 and Q2 for the same route: three
        // requests get Q1, Q2 and R, and every later one gets R. The empty deque left behind is
        // skipped.
        if (q != queued.end() && !q->second.empty()) {
            reply = std::move(q->second.front());
            q->second.pop_front();
            return true;
        }
        auto r = replies.find(key);
        if (r == replies.end())
            return false;
        reply = r->second;
        return true;
    }

    // Looks at the reply the next request would get without taking it: the front of the queue,
    // else the standing reply. A route with no script keeps its body.
    bool KeepsBody(const std::string &method, const std::string &path)
    {
        std::scoped_lock lock(mutex);
        const auto key = std::make_pair(method, path);
        auto q = queued.find(key);
        if (q != queued.end() && !q->second.empty())
            return q->second.front().keepBody;
        auto r = replies.find(key);
        return r == replies.end() || r->second.keepBody;
    }

    // Each callback captures this and locks the shared mutex, so it must run once the host exists,
    // as both constructors do.
    void Install()
    {
        host->SetObserver([this](const RecordedRequest &request) {
            std::scoped_lock lock(mutex);
            requests.push_back(request);
        });
        host->SetInterceptor([this](const RecordedRequest &request, ScriptedReply &reply) {
            return ReplyFor(request, reply);
        });
        host->SetBodyPolicy([this](const std::string &method, const std::string &path) {
            return KeepsBody(method, path);
        });
    }
};

ServiceStandIn::ServiceStandIn()
    : d(std::make_unique<Private>())
{
    d->host = std::make_unique<services::ServiceHost>();
    d->Install();
}

ServiceStandIn::ServiceStandIn(const std::filesystem::path &certificate,
                               const std::filesystem::path &key)
    : d(std::make_unique<Private>())
{
    d->host = std::make_unique<services::ServiceHost>(certificate, key);
    d->Install();
}

ServiceStandIn::~ServiceStandIn()
{
    Stop();
}

bool ServiceStandIn::Start()
{
    return d->host->Start(0);
}

void ServiceStandIn::Stop()
{
    d->host->Stop();
}

bool ServiceStandIn::IsRunning() const
{
    return d->host->IsRunning();
}

int ServiceStandIn::Port() const
{
    return d->host->Port();
}

std::string ServiceStandIn::BaseUrl() const
{
    return d->host->BaseUrl();
}

void ServiceStandIn::SetReply(const std::string &method, const std::string &path,
                              ScriptedReply reply)
{
    std::scoped_lock lock(d->mutex);
    d->replies[{method, path}] = std::move(reply);
}

void ServiceStandIn::QueueReply(const std::string &method, const std::string &path,
                                ScriptedReply reply)
{
    std::scoped_lock lock(d->mutex);
    d->queued[{method, path}].push_back(std::move(reply));
}

std::vector<RecordedRequest> ServiceStandIn::Requests() const
{
    std::scoped_lock lock(d->mutex);
    return d->requests;
}

RecordedRequest ServiceStandIn::LastRequest() const
{
    std::scoped_lock lock(d->mutex);
    // With nothing recorded yet, this gives a default-built RecordedRequest rather than failing.
    return d->requests.empty() ? RecordedRequest{} : d->requests.back();
}

std::size_t ServiceStandIn::RequestCount() const
{
    std::scoped_lock lock(d->mutex);
    return d->requests.size();
}

void ServiceStandIn::ClearRequests()
{
    std::scoped_lock lock(d->mutex);
    d->requests.clear();
}

services::ServiceHost &ServiceStandIn::Host()
{
    return *d->host;
}

int ServiceStandIn::ClosedPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port; the result is 0 when socket,
    // bind or getsockname fails.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int port = 0;
    socklen_t length = sizeof(address);
    if (::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        ::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(sock); // never listened on: connections are refused
    return port;
}

bool MakeSelfSignedCertificate(const std::filesystem::path &folder,
                               std::filesystem::path &certificate, std::filesystem::path &key,
                               const std::string &moreNames)
{
    certificate = folder / "stand-in-cert.pem";
    key = folder / "stand-in-key.pem";
    // Wraps the text in single quotes and turns each ' into '\'' so the shell reads it as one
    // word; for example, a'b becomes 'a'\''b'.
    auto quoted = [](const std::filesystem::path &p) {
        std::string text = "'";
        for (char c : p.string()) {
            if (c == '\'')
                text += "'\\''";
            else
                text += c;
        }
        return text + "'";
    };
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1" +
        (moreNames.empty() ? std::string() : "," + quoted(moreNames)) + " -keyout " + quoted(key) +
        " -out " + quoted(certificate) + " >/dev/null 2>&1";
    // Success needs both a zero exit status and the certificate file existing afterwards.
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(certificate)) {
        std::cerr << "openssl could not make a certificate\n";
        return false;
    }
    return true;
}

} // namespace zenolo::test
