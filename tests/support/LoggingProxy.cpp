/*
 * Serves a logging proxy on loopback with one acceptor thread and one thread per client
 * connection. Start listens and starts Accept, which hands each accepted socket to a thread
 * running Serve. Serve records raw bytes, splits them into whole requests, answers 401, or tunnels
 * CONNECT through Relay. Every loop polls with a short timeout and checks m_stop, which is how
 * Stop ends them. m_log and m_lines are shared under m_logMutex, and m_threads under
 * m_threadsMutex.
 */
#include "tests/support/LoggingProxy.h"
#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zenolo::test {

namespace {

bool SendAll(int socket, const std::string &data)
{
    // Loops because send may take only part of the data. MSG_NOSIGNAL makes a closed peer fail the
    // send instead of raising SIGPIPE in the test process.
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

int ConnectLoopback(int port)
{
    // Returns a connected socket, or -1 after closing whatever was opened.
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(std::uint16_t(port));
    if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0)
        return socket;
    if (socket >= 0)
        ::close(socket);
    return -1;
}

// The length of the request at the front of buffer (head and Content-Length body), or 0 while
// it is not whole.
size_t WholeRequest(const std::string &buffer)
{
    const size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    size_t length = 0;
    // The head is lowercased so the header matches in any case; 17 is the length of
    // "\r\ncontent-length:". With a 5-byte body, the result is end + 4 + 5 once that many bytes
    // are buffered.
    std::string head = buffer.substr(0, end);
    for (char &c : head)
        c = char(std::tolower((unsigned char)c));
    const size_t key = head.find("\r\ncontent-length:");
    if (key != std::string::npos)
        length = std::stoul(head.substr(key + 17));
    return buffer.size() >= end + 4 + length ? end + 4 + length : 0;
}

std::string Base64(const std::string &bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Each 3 bytes become 4 characters; a remainder of 1 or 2 bytes is padded with "=", so "ab"
    // gives "YWI=".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                           (unsigned char)bytes[i + 2];
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

std::string UrlEncoded(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Unreserved characters stay as they are; others become %XX in upper-case hex, so "a b"
        // gives "a%20b".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

LoggingProxy::~LoggingProxy()
{
    Stop();
}

bool LoggingProxy::Start()
{
    // ListenOnLoopback fills m_port with the port the kernel chose.
    m_socket = test::ListenOnLoopback(m_port);
    if (m_socket < 0)
        return false;
    m_acceptor = std::thread([this] { Accept(); });
    return true;
}

void LoggingProxy::Stop()
{
    m_stop = true;
    // The acceptor is joined first so it cannot add a thread after the swap below; the threads are
    // then joined outside the lock.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> threads;
    {
        std::scoped_lock lock(m_threadsMutex);
        threads.swap(m_threads);
    }
    for (std::thread &thread : threads)
        thread.join();
    // The listening socket is closed only after the acceptor has stopped polling it. A second Stop
    // finds nothing to join and no socket to close.
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

std::string LoggingProxy::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string LoggingProxy::Log() const
{
    std::scoped_lock lock(m_logMutex);
    return m_log;
}

std::vector<std::string> LoggingProxy::RequestLines() const
{
    std::scoped_lock lock(m_logMutex);
    return m_lines;
}

void LoggingProxy::Clear()
{
    std::scoped_lock lock(m_logMutex);
    m_log.clear();
    m_lines.clear();
    m_connections = 0;
}

void LoggingProxy::Record(const char *data, size_t size)
{
    std::scoped_lock lock(m_logMutex);
    m_log.append(data, size);
}

void LoggingProxy::Accept()
{
    while (!m_stop) {
        pollfd fd{m_socket, POLLIN, 0};
        // The 20 ms timeout lets the loop see m_stop; a timeout or an error just loops again.
        if (::poll(&fd, 1, 20) <= 0)
            continue;
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++m_connections;
        std::scoped_lock lock(m_threadsMutex);
        m_threads.emplace_back([this, client] {
            Serve(client);
            ::close(client);
        });
    }
}

void LoggingProxy::Serve(int client)
{
    std::string buffer;
    char chunk[16384];
    while (!m_stop) {
        pollfd fd{client, POLLIN, 0};
        const int ready = ::poll(&fd, 1, 50);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        const ssize_t n = ::read(client, chunk, sizeof chunk);
        if (n <= 0)
            return;
        // Bytes are recorded before parsing, so Log holds even requests that never become whole.
        Record(chunk, size_t(n));
        buffer.append(chunk, size_t(n));
        // One read may carry several pipelined requests; each whole one is taken off the front,
        // and its first line is logged.
        for (size_t whole = WholeRequest(buffer); whole; whole = WholeRequest(buffer)) {
            const std::string line = buffer.substr(0, buffer.find("\r\n"));
            buffer.erase(0, whole);
            {
                std::scoped_lock lock(m_logMutex);
                m_lines.push_back(line);
            }
            if (line.rfind("CONNECT ", 0) == 0) {
                const int port = m_tunnelPort.load();
                // A tunnel port of 0 means TunnelTo was never called, so the request is refused
                // with 403 and the connection ends.
                const int server = port ? ConnectLoopback(port) : -1;
                if (server < 0) {
                    SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
                    return;
                }
                SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
                // Bytes the client sent after the CONNECT head in the same read are forwarded
                // before relaying starts.
                if (!buffer.empty())
                    SendAll(server, buffer);
                Relay(client, server);
                ::close(server);
                return;
            }
            // Any other request gets the challenge, and the loop keeps the connection open for the
            // next try.
            SendAll(client, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic "
                            "realm=\"services\"\r\nContent-Length: 0\r\n\r\n");
        }
    }
}

void LoggingProxy::Relay(int client, int server)
{
    char chunk[16384];
    // Only client-to-server bytes are recorded, so inside a TLS tunnel Log holds what the client
    // sent, as sent. A closed side or a failed send ends both directions; Serve closes the server
    // socket and the client thread closes the client.
    while (!m_stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 50);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        if (fds[0].revents) {
            const ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n <= 0)
                return;
            Record(chunk, size_t(n));
            if (!SendAll(server, std::string(chunk, size_t(n))))
                return;
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(server, chunk, sizeof chunk);
            if (n <= 0)
                return;
            if (!SendAll(client, std::string(chunk, size_t(n))))
                return;
        }
    }
}

std::vector<std::string> ReadableForms(const std::string &user, const std::string &password)
{
    // For user "demo" and password "pw": "pw", its URL-encoded form, Base64("demo:pw") and
    // Base64("pw").
    return {password, UrlEncoded(password), Base64(user + ":" + password), Base64(password)};
}

std::string FirstHeld(const std::string &bytes, const std::vector<std::string> &texts)
{
    // Empty texts are skipped, since find of an empty string would match at position 0 of any
    // bytes.
    for (const std::string &text : texts)
        if (!text.empty() && bytes.find(text) != std::string::npos)
            return text;
    return {};
}

} // namespace zenolo::test
