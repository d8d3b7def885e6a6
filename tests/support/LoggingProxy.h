#pragma once
// A proxy on loopback for tests that look at what a program lets a proxy see: every byte a
// client sends it is logged. A plain request ("GET http://host/... HTTP/1.1") is answered as a
// proxy that wants the account would answer it: "401" with a Basic challenge, on a connection
// kept open for the next try. A CONNECT request is tunnelled, whatever host it names, to one
// loopback port (a TLS stand-in) once TunnelTo set it, and refused with 403 before. Every
// connection has a thread of its own, so a tunnel a client keeps open holds nobody up.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zenolo::test {

class LoggingProxy
{
public:
    LoggingProxy() = default;
    ~LoggingProxy();
    LoggingProxy(const LoggingProxy &) = delete;
    LoggingProxy &operator=(const LoggingProxy &) = delete;

    // Listens on 127.0.0.1 and a free port.
    bool Start();
    // Closes every connection and waits for their threads.
    void Stop();
    // "http://127.0.0.1:<port>"
    std::string Url() const;
    int Port() const { return m_port; }
    // CONNECT requests from now on reach 127.0.0.1:port.
    void TunnelTo(int port) { m_tunnelPort = port; }

    int Connections() const { return m_connections.load(); }
    // Every byte the clients sent, in the order it came (connections one after the other as
    // their bytes arrived).
    std::string Log() const;
    // The request lines in clear ("GET http://192.0.2.10:8080/x HTTP/1.1", "CONNECT ...").
    std::vector<std::string> RequestLines() const;
    void Clear();

private:
    void Accept();
    void Serve(int client);
    void Relay(int client, int server);
    void Record(const char *data, size_t size);

    int m_socket = -1;
    int m_port = 0;
    std::atomic<int> m_tunnelPort{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
    mutable std::mutex m_logMutex;
    std::string m_log;
    std::vector<std::string> m_lines;
};

// The forms in which a secret could be read off the wire: as written, URL-encoded and in base64
// (an "Authorization: Basic" header carries "user:password" so).
std::vector<std::string> ReadableForms(const std::string &user, const std::string &password);
// The first of texts that bytes hold, or empty.
std::string FirstHeld(const std::string &bytes, const std::vector<std::string> &texts);

} // namespace zenolo::test
