#include "tests/support/ServiceStandIn.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace zenolo::test {

namespace {

// Where the stand-in keeps a request's real content type while the server reads the body: the
// body is then read as plain bytes whatever it claims to be.
constexpr char kHiddenContentType[] = "X-Stand-In-Content-Type";

bool EqualsNoCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string FormDecode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> ParseForm(const std::string &body)
{
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            if (equals == std::string::npos)
                fields[FormDecode(pair)] = "";
            else
                fields[FormDecode(pair.substr(0, equals))] = FormDecode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return fields;
}

// A plain socket as the HTTP server's stream.
class PlainStream : public httplib::Stream
{
public:
    explicit PlainStream(socket_t sock)
        : m_sock(sock)
    {}

    bool is_readable() const override { return Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }
    ssize_t read(char *ptr, size_t size) override
    {
        if (!is_readable())
            return -1;
        ssize_t n;
        do {
            n = ::recv(m_sock, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n;
        do {
            n = ::send(m_sock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        Address(::getsockname, ip, port);
    }
    socket_t socket() const override { return m_sock; }

private:
    bool Wait(short events) const
    {
        pollfd fd{m_sock, events, 0};
        int n;
        do {
            n = ::poll(&fd, 1, 30'000);
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }
    template<class F> void Address(F f, std::string &ip, int &port) const
    {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        ip.clear();
        port = 0;
        if (f(m_sock, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&address);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
            port = ntohs(a->sin_port);
        } else if (address.ss_family == AF_INET6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
            port = ntohs(a->sin6_port);
        }
        ip = text;
    }

    socket_t m_sock;
};

// The plain server: the same request handling, but the body of every request is read as raw
// bytes (the request's content type is set aside while it is read), so multipart bodies reach
// the recorder unparsed, preamble and all.
class RawBodyServer : public httplib::Server
{
public:
    std::atomic<bool> stopping{false};

private:
    bool process_and_close_socket(socket_t sock) override
    {
        PlainStream stream(sock);
        bool closed = false;
        bool result = true;
        for (int count = 0; !closed && count < 10'000 && !stopping; ++count) {
            if (!WaitForRequest(sock))
                break;
            result = process_request(stream, false, closed, [](httplib::Request &request) {
                auto it = request.headers.find("Content-Type");
                if (it != request.headers.end()) {
                    const std::string value = it->second;
                    request.headers.erase(it);
                    request.headers.emplace(kHiddenContentType, value);
                }
            });
            if (!result)
                break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return result;
    }

    // Waits for the next request of a kept-alive connection, looking at the stop flag often.
    bool WaitForRequest(socket_t sock)
    {
        for (int i = 0; i < 100 && !stopping; ++i) {
            pollfd fd{sock, POLLIN, 0};
            const int n = ::poll(&fd, 1, 50);
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
        }
        return false;
    }
};

} // namespace

std::string RecordedRequest::Header(const std::string &name) const
{
    for (const auto &[key, value] : headers) {
        if (EqualsNoCase(key, name))
            return value;
    }
    return {};
}

bool RecordedRequest::HasHeader(const std::string &name) const
{
    return HeaderCount(name) > 0;
}

size_t RecordedRequest::HeaderCount(const std::string &name) const
{
    return size_t(std::count_if(headers.begin(), headers.end(),
                                [&](const auto &h) { return EqualsNoCase(h.first, name); }));
}

struct ServiceStandIn::Private
{
    bool https = false;
    std::unique_ptr<httplib::Server> server;
    RawBodyServer *rawServer = nullptr;
    std::thread thread;
    int port = 0;
    std::atomic<bool> running{false};

    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, ScriptedReply> replies;
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedReply>> queued;
    std::vector<RecordedRequest> requests;

    ScriptedReply ReplyFor(const std::string &method, const std::string &path, bool &found)
    {
        std::scoped_lock lock(mutex);
        const auto key = std::make_pair(method, path);
        auto q = queued.find(key);
        if (q != queued.end() && !q->second.empty()) {
            ScriptedReply reply = std::move(q->second.front());
            q->second.pop_front();
            found = true;
            return reply;
        }
        auto r = replies.find(key);
        found = r != replies.end();
        return found ? r->second : ScriptedReply{};
    }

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

    RecordedRequest Record(const httplib::Request &request)
    {
        RecordedRequest record;
        record.method = request.method;
        record.path = request.path;
        const size_t question = request.target.find('?');
        if (question != std::string::npos)
            record.query = request.target.substr(question + 1);
        for (const auto &[key, value] : request.headers) {
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" ||
                key == "LOCAL_PORT")
                continue;
            if (key == kHiddenContentType)
                record.headers.emplace_back("Content-Type", value);
            else
                record.headers.emplace_back(key, value);
        }
        return record;
    }

    void Store(RecordedRequest record)
    {
        const std::string type = record.Header("Content-Type");
        if (type.rfind("application/x-www-form-urlencoded", 0) == 0)
            record.form = ParseForm(record.body);
        std::scoped_lock lock(mutex);
        requests.push_back(std::move(record));
    }

    void Answer(const std::string &method, const std::string &path, httplib::Response &response)
    {
        bool found = false;
        ScriptedReply reply = ReplyFor(method, path, found);
        if (!found) {
            response.status = 404;
            response.set_content("no such route", "text/plain");
            return;
        }
        response.status = reply.status;
        for (const auto &[name, value] : reply.headers)
            response.set_header(name, value);
        if (reply.generatedSize > 0) {
            const std::uint64_t total = reply.generatedSize;
            response.set_content_provider(
                size_t(total), reply.contentType,
                [total](size_t offset, size_t length, httplib::DataSink &sink) {
                    char block[64 * 1024];
                    const size_t n = std::min({length, sizeof(block), size_t(total - offset)});
                    for (size_t i = 0; i < n; ++i)
                        block[i] = GeneratedByte(offset + i);
                    return sink.write(block, n);
                });
            return;
        }
        if (reply.chunkSize > 0 || reply.truncateAfter != SIZE_MAX) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            const size_t chunk = reply.chunkSize > 0 ? reply.chunkSize : body->size();
            const size_t cut = reply.truncateAfter;
            response.set_content_provider(
                body->size(), reply.contentType,
                [body, chunk, cut](size_t offset, size_t length, httplib::DataSink &sink) {
                    if (offset >= cut)
                        return false; // the connection is dropped mid-body
                    const size_t n = std::min({chunk, length, cut - offset});
                    return sink.write(body->data() + offset, n);
                });
            return;
        }
        response.set_content(reply.body, reply.contentType);
    }

    void Install(httplib::Server &s)
    {
        s.Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
            Store(Record(request));
            Answer(request.method, request.path, response);
        });
        auto withBody = [this](const httplib::Request &request, httplib::Response &response,
                               const httplib::ContentReader &reader) {
            RecordedRequest record = Record(request);
            const bool keep = KeepsBody(request.method, request.path);
            reader([&](const char *data, size_t size) {
                if (keep)
                    record.body.append(data, size);
                record.bodySize += size;
                return true;
            });
            Store(std::move(record));
            Answer(request.method, request.path, response);
        };
        s.Post(".*", withBody);
        s.Put(".*", withBody);
        s.set_keep_alive_max_count(10'000);
        s.set_read_timeout(30, 0);
        s.set_write_timeout(30, 0);
    }
};

ServiceStandIn::ServiceStandIn()
    : d(std::make_unique<Private>())
{
    auto server = std::make_unique<RawBodyServer>();
    d->rawServer = server.get();
    d->server = std::move(server);
    d->Install(*d->server);
}

ServiceStandIn::ServiceStandIn(const std::filesystem::path &certificate,
                               const std::filesystem::path &key)
    : d(std::make_unique<Private>())
{
    d->https = true;
    d->server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    d->Install(*d->server);
}

ServiceStandIn::~ServiceStandIn()
{
    Stop();
}

bool ServiceStandIn::Start()
{
    if (d->running || !d->server->is_valid())
        return false;
    d->port = d->server->bind_to_any_port("127.0.0.1");
    if (d->port <= 0)
        return false;
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    // The listening socket accepts from now on (the kernel queues connections); wait until the
    // accept loop runs so Stop never races its start.
    while (!d->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d->running = true;
    return true;
}

void ServiceStandIn::Stop()
{
    if (!d->thread.joinable())
        return;
    if (d->rawServer)
        d->rawServer->stopping = true;
    d->server->stop();
    d->thread.join();
    d->running = false;
}

bool ServiceStandIn::IsRunning() const
{
    return d->running;
}

int ServiceStandIn::Port() const
{
    return d->port;
}

std::string ServiceStandIn::BaseUrl() const
{
    return std::string(d->https ? "https" : "http") + "://127.0.0.1:" + std::to_string(d->port);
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

int ServiceStandIn::ClosedPort()
{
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
                               std::filesystem::path &certificate, std::filesystem::path &key)
{
    certificate = folder / "stand-in-cert.pem";
    key = folder / "stand-in-key.pem";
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
        " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
        quoted(key) + " -out " + quoted(certificate) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(certificate)) {
        std::cerr << "openssl could not make a certificate\n";
        return false;
    }
    return true;
}

} // namespace zenolo::test
