#pragma once
// A loopback TCP server for tests that need a server to misbehave in ways an HTTP library will
// not: answer slowly, hold a connection silently, stream more than anyone should read, or count
// the connections made to it (a proxy nobody may use). It listens on 127.0.0.1 and a free port;
// each connection's request (head and a Content-Length body) is read and handed, with the
// socket, to the test's handler on the server's thread, one connection at a time.
//
// Full(): a listener whose queue is full and that never accepts, so a new connection to it
// never completes (the kernel drops its SYN): an address that never connects. Frozen(): a
// listener that never accepts, with room in its queue: a stopped service.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zenolo::test {

class RawServer
{
public:
    // socket and the request (head and body); runs on the server's thread. The connection is
    // closed when it returns.
    using Handler = std::function<void(int socket, const std::string &request)>;

    RawServer() = default;
    explicit RawServer(Handler handler)
        : m_handler(std::move(handler))
    {}
    ~RawServer() { Stop(); }
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    bool Start()
    {
        if (!Listen(16))
            return false;
        m_thread = std::thread([this] { Run(); });
        return true;
    }
    // A service that is frozen, as a stopped process is (SIGSTOP): it listens and never
    // accepts, so connections to it complete and requests go into its buffers, and nothing ever
    // answers.
    bool Frozen() { return Listen(64); }
    // Listens with a full queue and never accepts: connections to it never complete.
    bool Full()
    {
        if (!Listen(0))
            return false;
        // Fill the accept queue; later connection attempts are dropped by the kernel.
        for (int i = 0; i < 3; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in where = Address();
            (void)::connect(client, reinterpret_cast<sockaddr *>(&where), sizeof where);
            m_fillers.push_back(client);
        }
        return true;
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int client : m_fillers)
            ::close(client);
        m_fillers.clear();
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }

    int Port() const { return m_port; }
    std::string Url(const char *path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int Connections() const { return m_connections.load(); }
    // Frozen(): the connections made to it so far (taken out of its queue and closed).
    int PendingConnections()
    {
        for (;;) {
            pollfd fd{m_socket, POLLIN, 0};
            if (::poll(&fd, 1, 0) <= 0)
                return m_connections.load();
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return m_connections.load();
            ++m_connections;
            ::close(client);
        }
    }
    bool Stopping() const { return m_stop.load(); }

    // Sends all of data; false when the peer went away.
    static bool SendAll(int socket, std::string_view data)
    {
        while (!data.empty()) {
            const ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data.remove_prefix(size_t(n));
        }
        return true;
    }
    // Waits until the client at the other end of socket has read everything sent to it (its
    // receive queue, as the kernel's table of loopback connections shows it, is empty: the bytes
    // reached the program, not just its socket) or the bound passes; true when it has.
    static bool WaitUntilPeerRead(int socket, std::chrono::milliseconds bound)
    {
        sockaddr_in self{}, peer{};
        socklen_t length = sizeof self;
        if (::getsockname(socket, reinterpret_cast<sockaddr *>(&self), &length) != 0)
            return false;
        length = sizeof peer;
        if (::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            return false;
        return WaitUntilClientRead(ntohs(self.sin_port), ntohs(peer.sin_port), bound);
    }
    // The same for the connection from the loopback port clientPort to serverPort.
    static bool WaitUntilClientRead(unsigned serverPort, unsigned clientPort,
                                    std::chrono::milliseconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream table("/proc/net/tcp");
            std::string line;
            std::getline(table, line); // the heading
            while (std::getline(table, line)) {
                // "sl local rem st tx_queue:rx_queue ...", addresses as "ADDR:PORT" in hex
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues;
                fields >> slot >> local >> remote >> state >> queues;
                const size_t l = local.find(':'), r = remote.find(':'), q = queues.find(':');
                if (l == std::string::npos || r == std::string::npos || q == std::string::npos)
                    continue;
                if (std::stoul(local.substr(l + 1), nullptr, 16) == clientPort &&
                    std::stoul(remote.substr(r + 1), nullptr, 16) == serverPort &&
                    std::stoul(queues.substr(q + 1), nullptr, 16) == 0)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits until the client closed its end (or the bound passes); true when it did.
    static bool WaitUntilPeerCloses(int socket, std::chrono::milliseconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        char byte;
        while (std::chrono::steady_clock::now() < end) {
            pollfd fd{socket, POLLIN, 0};
            if (::poll(&fd, 1, 20) > 0 && ::recv(socket, &byte, 1, MSG_DONTWAIT) <= 0)
                return true;
        }
        return false;
    }
    // Waits until stop() holds or the bound passes (checking every 10 ms); true when it held.
    bool WaitFor(const std::function<bool()> &stop, std::chrono::milliseconds bound) const
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!stop()) {
            if (m_stop || std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    sockaddr_in Address() const
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        where.sin_port = htons(std::uint16_t(m_port));
        return where;
    }
    bool Listen(int backlog)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&where), sizeof where) ||
            ::listen(m_socket, backlog))
            return false;
        socklen_t length = sizeof where;
        ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&where), &length);
        m_port = ntohs(where.sin_port);
        return true;
    }
    // The head and as much body as its Content-Length announces (or what came before the peer
    // stopped sending).
    static std::string ReadRequest(int client)
    {
        std::string request;
        size_t wanted = std::string::npos;
        char buffer[16384];
        for (;;) {
            pollfd fd{client, POLLIN, 0};
            if (::poll(&fd, 1, 10'000) <= 0)
                break;
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, size_t(n));
            if (wanted == std::string::npos) {
                const size_t end = request.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                size_t length = 0;
                const size_t key = request.find("Content-Length:");
                const size_t lower = request.find("content-length:");
                const size_t at = key != std::string::npos ? key : lower;
                if (at != std::string::npos && at < end)
                    length = std::stoul(request.substr(at + 15));
                wanted = end + 4 + length;
            }
            if (request.size() >= wanted)
                break;
        }
        return request;
    }
    void Run()
    {
        while (!m_stop) {
            pollfd fd{m_socket, POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++m_connections;
            const std::string request = ReadRequest(client);
            if (m_handler)
                m_handler(client, request);
            ::close(client);
        }
    }

    Handler m_handler;
    int m_socket = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace zenolo::test
