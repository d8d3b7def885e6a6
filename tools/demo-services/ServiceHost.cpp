/*
 * Runs the demo services as a local HTTP or HTTPS server on cpp-httplib, turning each library
 * request into a ServiceRequest and each ServiceReply back into a response. Install registers
 * catch-all GET, POST and PUT handlers. Record copies each request, and the body is read piece by
 * piece under the size limit and the keep policy. Handle parses URL-encoded forms, then calls the
 * observer, Dispatch (interceptor, exact route, longest prefix route) and the reply filter before
 * Send picks a way to stream the reply. Routes and hooks share one mutex and are copied out before
 * use.
 */
#include "tools/demo-services/ServiceHost.h"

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
#include <cstring>
#include <mutex>
#include <thread>

namespace zenolo::services {

namespace {

// Where the host keeps a request's real content type while the server reads the body: the body
// is then read as plain bytes whatever it claims to be.
constexpr char kHiddenContentType[] = "X-Service-Host-Content-Type";

// ASCII case-insensitive equality, used for header names: "content-type" matches "Content-Type".
bool EqualsNoCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// The value of one hex digit, or -1 for any other character; FormDecode uses -1 to leave a bad
// escape as literal text.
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

// A plain socket as the HTTP server's stream.
class PlainStream : public httplib::Stream
{
public:
    explicit PlainStream(socket_t sock)
        : m_sock(sock)
    {}

    bool is_readable() const override { return Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }
    // Each read first waits up to 30 seconds for data, and a timeout returns -1 as an error. recv
    // is retried when a signal interrupts it, and 0 means the peer closed.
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
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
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
    // True only when poll reports the socket ready within 30 seconds; a timeout or a poll error
    // gives false.
    bool Wait(short events) const
    {
        pollfd fd{m_sock, events, 0};
        int n;
        do {
            n = ::poll(&fd, 1, 30'000);
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }
    // Fills ip and port from getpeername or getsockname. If the call fails, or for a family other
    // than IPv4 and IPv6, ip is empty and port is 0.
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
// the handler unparsed, preamble and all.
class RawBodyServer : public httplib::Server
{
public:
    std::atomic<bool> stopping{false};

private:
    // Serves one connection for up to 10,000 requests, each first awaited by WaitForRequest. It
    // ends after a failed request, a closed connection or once stopping is set. The callback moves
    // Content-Type under kHiddenContentType so the body is read as plain bytes, and Record later
    // restores the header.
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
        // Polls in 100 steps of 50 ms, so an idle kept-alive connection is closed after about 5
        // seconds and a stop is noticed within about 50 ms.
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

// ---- requests and replies ----------------------------------------------------------------------

std::string ServiceRequest::Header(const std::string &name) const
{
    // The first header whose name matches in any case wins. An absent header gives an empty
    // string, like an empty value; HasHeader tells them apart.
    for (const auto &[key, value] : headers) {
        if (EqualsNoCase(key, name))
            return value;
    }
    return {};
}

bool ServiceRequest::HasHeader(const std::string &name) const
{
    return HeaderCount(name) > 0;
}

size_t ServiceRequest::HeaderCount(const std::string &name) const
{
    return size_t(std::count_if(headers.begin(), headers.end(),
                                [&](const auto &h) { return EqualsNoCase(h.first, name); }));
}

std::string ServiceRequest::Field(const std::string &name) const
{
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

std::string ServiceRequest::QueryValue(const std::string &name) const
{
    // The query is parsed again on each call; with a repeated name the last value wins, since
    // ParseForm overwrites.
    const auto fields = ParseForm(query);
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

ServiceReply TextReply(int status, std::string text)
{
    ServiceReply reply;
    reply.status = status;
    reply.body = std::move(text);
    reply.contentType = "text/plain; charset=UTF-8";
    return reply;
}

// status is not set here, so it keeps ServiceReply's default.
ServiceReply XmlReply(std::string xml)
{
    ServiceReply reply;
    reply.body = std::move(xml);
    reply.contentType = "application/xml; charset=UTF-8";
    return reply;
}

// '+' becomes a space and %XY becomes one byte, while a '%' without two hex digits after it is
// copied as it is. For example, "a%2Bb+c" gives "a+b c".
std::string FormDecode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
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
    // Using <= lets an empty body or a trailing '&' run once more with an empty pair, which is
    // skipped. "a=1&b&a=2" gives a = "2" and b = "": later pairs overwrite earlier ones, and a
    // pair without '=' gets an empty value. Splitting happens before decoding, so an encoded %26
    // stays inside its value.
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

// The characters are zeroed in place and then cleared, so the zeroed buffer stays with the
// string's capacity.
void Wipe(std::string &text)
{
    // volatile stores are not optimised away as dead.
    volatile char *p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

// ---- the host ----------------------------------------------------------------------------------

struct ServiceHost::Private
{
    bool https = false;
    std::unique_ptr<httplib::Server> server;
    // Points at the server only when the plain-HTTP constructor built it, so Stop can set its
    // stopping flag; it stays null for HTTPS.
    RawBodyServer *rawServer = nullptr;
    std::thread thread;
    int port = 0;
    // Set only after the accept loop runs; Start refuses to start again while it is true.
    std::atomic<bool> running{false};

    // Guards routes, prefixRoutes and every hook and setting below. Readers copy what they need
    // under it and call it unlocked, so a hook or handler may change settings without deadlocking.
    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::string>, ServiceHandler> routes;
    std::vector<std::tuple<std::string, std::string, ServiceHandler>> prefixRoutes;
    std::function<bool(const ServiceRequest &, ServiceReply &)> interceptor;
    std::function<void(const ServiceRequest &)> observer;
    std::function<void(const ServiceRequest &, ServiceReply &)> replyFilter;
    std::function<bool(const std::string &, const std::string &)> keepBody;
    // UINT64_MAX means no limit.
    std::uint64_t bodyLimit = UINT64_MAX;
    // When true, the request body and form values are wiped after each reply is handed to the
    // response.
    bool wipe = false;

    // The address entries the library stores among the headers are left out, and the hidden
    // content type is restored under its real name. The query is everything after the first '?' of
    // the target, still encoded.
    ServiceRequest Record(const httplib::Request &request)
    {
        ServiceRequest record;
        record.method = request.method;
        record.path = request.path;
        record.remotePort = request.remote_port;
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

    // An exact method and path wins. Otherwise the longest matching prefix of that method wins, so
    // /a/b beats /a for /a/b/c, and among equal lengths the one added last wins through >=. No
    // match gives an empty handler.
    ServiceHandler HandlerFor(const std::string &method, const std::string &path)
    {
        std::scoped_lock lock(mutex);
        auto it = routes.find({method, path});
        if (it != routes.end())
            return it->second;
        ServiceHandler best;
        size_t bestLength = 0;
        for (const auto &[m, prefix, handler] : prefixRoutes) {
            if (m == method && path.rfind(prefix, 0) == 0 && prefix.size() >= bestLength) {
                best = handler;
                bestLength = prefix.size();
            }
        }
        return best;
    }

    // An interceptor that returns true answers in place of any route. A handler that throws a
    // std::exception becomes a 500, and an unmatched route gets 404.
    ServiceReply Dispatch(const ServiceRequest &request)
    {
        std::function<bool(const ServiceRequest &, ServiceReply &)> intercept;
        {
            std::scoped_lock lock(mutex);
            intercept = interceptor;
        }
        ServiceReply reply;
        if (intercept && intercept(request, reply))
            return reply;
        if (ServiceHandler handler = HandlerFor(request.method, request.path)) {
            try {
                return handler(request);
            } catch (const std::exception &) {
                return TextReply(500, "The service could not answer this request.");
            }
        }
        return TextReply(404, "no such route");
    }

    // Chooses one way of sending, in this order: chunked, a file, generated bytes, a slowed or cut
    // body, or else the whole body at once.
    static void Send(ServiceReply reply, httplib::Response &response)
    {
        response.status = reply.status;
        for (const auto &[name, value] : reply.headers)
            response.set_header(name, value);
        if (reply.chunked) {
            // Shared pointers keep the body and the flag alive with the provider. The first call
            // writes the body; the next runs beforeEnd and ends the stream.
            auto body = std::make_shared<std::string>(std::move(reply.body));
            auto beforeEnd = std::move(reply.beforeEnd);
            auto sent = std::make_shared<bool>(false);
            response.set_chunked_content_provider(
                reply.contentType, [body, beforeEnd, sent](size_t, httplib::DataSink &sink) {
                    if (!*sent) {
                        *sent = true;
                        // An empty body writes nothing but returns true, so the stream still goes
                        // on to its end.
                        return body->empty() || sink.write(body->data(), body->size());
                    }
                    if (beforeEnd)
                        beforeEnd();
                    sink.done();
                    return true;
                });
            return;
        }
        if (!reply.file.empty()) {
            struct OpenFile
            {
                std::FILE *file = nullptr;
                ~OpenFile()
                {
                    if (file)
                        std::fclose(file);
                }
            };
            auto open = std::make_shared<OpenFile>();
            // The file is opened once and shared with the provider, and OpenFile closes it when
            // the last copy goes. A missing file or an unreadable size gives a 500 before any
            // content is set.
            open->file = std::fopen(reply.file.c_str(), "rb");
            std::error_code ec;
            const auto size = std::filesystem::file_size(reply.file, ec);
            if (!open->file || ec) {
                response.status = 500;
                response.set_content("The file could not be read.", "text/plain");
                return;
            }
            response.set_content_provider(
                size_t(size), reply.contentType,
                [open, size](size_t offset, size_t length, httplib::DataSink &sink) {
                    char block[64 * 1024];
                    // Each call seeks to the asked offset, so reads need not come in order; a
                    // block is at most 64 KiB and never runs past the size taken at open.
                    if (std::fseek(open->file, long(offset), SEEK_SET) != 0)
                        return false;
                    const size_t want = std::min({length, sizeof(block), size_t(size - offset)});
                    const size_t n = std::fread(block, 1, want, open->file);
                    // A read that returns nothing, as when the file shrank, ends the response with
                    // an error.
                    return n > 0 && sink.write(block, n);
                });
            return;
        }
        if (reply.generatedSize > 0) {
            const std::uint64_t total = reply.generatedSize;
            response.set_content_provider(
                size_t(total), reply.contentType,
                [total](size_t offset, size_t length, httplib::DataSink &sink) {
                    char block[64 * 1024];
                    // Each byte comes from GeneratedByte at its absolute offset in the body, in
                    // blocks of at most 64 KiB.
                    const size_t n = std::min({length, sizeof(block), size_t(total - offset)});
                    for (size_t i = 0; i < n; ++i)
                        block[i] = GeneratedByte(offset + i);
                    return sink.write(block, n);
                });
            return;
        }
        if (reply.chunkSize > 0 || reply.truncateAfter != SIZE_MAX) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            // With no chunk size, one write may carry the whole rest, limited only by length and
            // cut.
            const size_t chunk = reply.chunkSize > 0 ? reply.chunkSize : body->size();
            const size_t cut = reply.truncateAfter;
            response.set_content_provider(
                body->size(), reply.contentType,
                [body, chunk, cut](size_t offset, size_t length, httplib::DataSink &sink) {
                    if (offset >= cut)
                        return false; // the connection is dropped mid-body
                    // With a 1000-byte body, cut 300 and chunk 128, and the library asking for at
                    // least 128 bytes, this sends 128, 128 and 44 bytes; the call at offset 300
                    // then fails.
                    const size_t n = std::min({chunk, length, cut - offset});
                    return sink.write(body->data() + offset, n);
                });
            return;
        }
        response.set_content(reply.body, reply.contentType);
    }

    void Handle(ServiceRequest &request, httplib::Response &response, bool tooLarge)
    {
        // Only a Content-Type starting with application/x-www-form-urlencoded fills form; other
        // bodies, such as multipart uploads, stay raw in body.
        if (request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
            request.form = ParseForm(request.body);
        std::function<void(const ServiceRequest &)> observe;
        std::function<void(const ServiceRequest &, ServiceReply &)> filter;
        // The hooks and the wipe setting are copied under the mutex and used without it.
        bool wipeAfter;
        {
            std::scoped_lock lock(mutex);
            observe = observer;
            filter = replyFilter;
            wipeAfter = wipe;
        }
        if (observe)
            observe(request);
        // A body over the limit is still observed and filtered but never dispatched; it gets 413.
        ServiceReply reply =
            tooLarge ? TextReply(413, "The request is too large.") : Dispatch(request);
        if (filter)
            filter(request, reply);
        Send(std::move(reply), response);
        // The wipe runs only after Send has built the response from the reply, so no handler or
        // hook still reads the request.
        if (wipeAfter) {
            Wipe(request.body);
            for (auto &[name, value] : request.form)
                Wipe(value);
        }
    }

    void Install(httplib::Server &s)
    {
        // GET requests carry no body and go straight to Handle.
        s.Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
            ServiceRequest record = Record(request);
            Handle(record, response, false);
        });
        auto withBody = [this](const httplib::Request &request, httplib::Response &response,
                               const httplib::ContentReader &reader) {
            ServiceRequest record = Record(request);
            bool keep = true;
            std::uint64_t limit;
            {
                std::scoped_lock lock(mutex);
                if (keepBody)
                    keep = keepBody(request.method, request.path);
                limit = bodyLimit;
            }
            bool tooLarge = false;
            // Every piece counts toward bodySize even when keep is false, so unstored bodies are
            // limited too. With a limit of 100, pieces of 60 and 60 reach 120, and the second
            // piece wipes what was kept and stops the reading.
            reader([&](const char *data, size_t size) {
                record.bodySize += size;
                if (record.bodySize > limit) {
                    tooLarge = true;
                    Wipe(record.body);
                    return false;
                }
                if (keep)
                    record.body.append(data, size);
                return true;
            });
            Handle(record, response, tooLarge);
        };
        s.Post(".*", withBody);
        s.Put(".*", withBody);
        // A connection serves at most 10,000 requests, and reads and writes time out after 30
        // seconds.
        s.set_keep_alive_max_count(10'000);
        s.set_read_timeout(30, 0);
        s.set_write_timeout(30, 0);
    }
};

ServiceHost::ServiceHost()
    : d(std::make_unique<Private>())
{
    // A typed pointer to the RawBodyServer is kept so Stop can set its flag; ownership stays with
    // server.
    auto server = std::make_unique<RawBodyServer>();
    d->rawServer = server.get();
    d->server = std::move(server);
    d->Install(*d->server);
}

ServiceHost::ServiceHost(const std::filesystem::path &certificate, const std::filesystem::path &key)
    : d(std::make_unique<Private>())
{
    d->https = true;
    // The HTTPS server is the library's own SSLServer, so rawServer stays null and the
    // Content-Type is not set aside while bodies are read.
    d->server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    d->Install(*d->server);
}

ServiceHost::~ServiceHost()
{
    // Stop does nothing for a host that was never started.
    Stop();
}

void ServiceHost::Route(const std::string &method, const std::string &path, ServiceHandler handler)
{
    std::scoped_lock lock(d->mutex);
    // A second Route with the same method and path replaces the first.
    d->routes[{method, path}] = std::move(handler);
}

void ServiceHost::RoutePrefix(const std::string &method, const std::string &prefix,
                              ServiceHandler handler)
{
    std::scoped_lock lock(d->mutex);
    // Prefix routes are only appended; a later one with the same prefix wins through HandlerFor's
    // >= comparison.
    d->prefixRoutes.emplace_back(method, prefix, std::move(handler));
}

void ServiceHost::SetInterceptor(
    std::function<bool(const ServiceRequest &, ServiceReply &)> interceptor)
{
    std::scoped_lock lock(d->mutex);
    d->interceptor = std::move(interceptor);
}

void ServiceHost::SetReplyFilter(
    std::function<void(const ServiceRequest &, ServiceReply &)> filter)
{
    std::scoped_lock lock(d->mutex);
    d->replyFilter = std::move(filter);
}

void ServiceHost::SetObserver(std::function<void(const ServiceRequest &)> observer)
{
    std::scoped_lock lock(d->mutex);
    d->observer = std::move(observer);
}

void ServiceHost::SetBodyPolicy(std::function<bool(const std::string &, const std::string &)> keep)
{
    std::scoped_lock lock(d->mutex);
    d->keepBody = std::move(keep);
}

void ServiceHost::SetBodyLimit(std::uint64_t bytes)
{
    std::scoped_lock lock(d->mutex);
    d->bodyLimit = bytes;
}

void ServiceHost::SetWipeRequests(bool wipe)
{
    std::scoped_lock lock(d->mutex);
    d->wipe = wipe;
}

bool ServiceHost::Start(int port)
{
    // A server the library reports as invalid cannot start, and neither can a host already
    // running.
    if (d->running || !d->server->is_valid())
        return false;
    // A port another server listens on is refused (the library's own options would share it
    // with SO_REUSEPORT, and each copy would get part of the connections); SO_REUSEADDR alone
    // still lets a server start again at once on the port of one that just ended.
    d->server->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    if (port > 0) {
        d->port = d->server->bind_to_port("127.0.0.1", port) ? port : 0;
    } else {
        d->port = d->server->bind_to_any_port("127.0.0.1");
    }
    if (d->port <= 0)
        return false;
    // listen_after_bind runs the accept loop on its own thread until Stop calls stop.
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    // The listening socket accepts from now on (the kernel queues connections); wait until the
    // accept loop runs so Stop never races its start.
    while (!d->server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d->running = true;
    return true;
}

void ServiceHost::Stop()
{
    if (!d->thread.joinable())
        return;
    // stopping is set before stop so kept-alive connections end within about 50 ms instead of
    // waiting for their next request.
    if (d->rawServer)
        d->rawServer->stopping = true;
    d->server->stop();
    d->thread.join();
    d->running = false;
}

bool ServiceHost::IsRunning() const
{
    return d->running;
}

int ServiceHost::Port() const
{
    return d->port;
}

std::string ServiceHost::BaseUrl() const
{
    return std::string(d->https ? "https" : "http") + "://127.0.0.1:" + std::to_string(d->port);
}

} // namespace zenolo::services
