/*
 * Runs a pyftpdlib server as a child process whose standard output and error go to a temporary log
 * file, and stops it when the object is destroyed. The constructor forks and execs the server.
 * WaitReady must be called before use: it polls the port until the server accepts a connection or
 * the child has exited. Commands reads the log back, and Freeze and Thaw stop and continue the
 * child. An m_pid of zero or less means no server is running, and every method then does nothing
 * or reports failure.
 */
#include "tests/support/FtpStandIn.h"

#include "tests/support/ServiceStandIn.h"
#include "tests/support/Wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace zenolo::test {

FtpStandIn::FtpStandIn(const std::filesystem::path &root, const std::string &user,
                       const std::string &password, const std::string &address)
    : m_address(address)
{
    m_port = ServiceStandIn::ClosedPort();
    const std::string port = std::to_string(m_port);
    const std::string folder = root.string();
    // The server's log (its debug level names every command) goes to a file of its own.
    char logName[] = "/tmp/zenolo-ftp-XXXXXX";
    // O_CLOEXEC keeps the descriptor out of other programs this process starts; the dup2 copies in
    // the child do not carry the flag, so the server still writes into the file.
    const int log = mkostemp(logName, O_CLOEXEC);
    // m_pid stays -1 here, so WaitReady returns false and the destructor signals nobody.
    if (log < 0)
        return;
    m_log = logName;
    m_pid = fork();
    if (m_pid == 0) {
        // Debian's interpreter, which has python3-pyftpdlib (another python3 may come first on
        // PATH).
        dup2(log, 1);
        dup2(log, 2);
        if (user.empty())
            execl("/usr/bin/python3", "python3", "-m", "pyftpdlib", "-D", "-i", address.c_str(),
                  "-p", port.c_str(), "-w", "-d", folder.c_str(), static_cast<char *>(nullptr));
        else
            execl("/usr/bin/python3", "python3", "-m", "pyftpdlib", "-D", "-i", address.c_str(),
                  "-p", port.c_str(), "-w", "-d", folder.c_str(), "-u", user.c_str(), "-P",
                  password.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails; _exit skips the parent's exit handlers, and WaitReady
        // then sees the child gone.
        _exit(127);
    }
    close(log);
}

FtpStandIn::~FtpStandIn()
{
    if (m_pid > 0) {
        // A stopped (frozen) process does not act on SIGTERM until continued, so without SIGCONT
        // the waitpid below would block forever.
        kill(m_pid, SIGCONT);
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (!m_log.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_log, ignored);
    }
}

void FtpStandIn::Freeze()
{
    if (m_pid > 0)
        kill(m_pid, SIGSTOP);
}

void FtpStandIn::Thaw()
{
    if (m_pid > 0)
        kill(m_pid, SIGCONT);
}

std::vector<std::string> FtpStandIn::Commands() const
{
    std::vector<std::string> commands;
    std::ifstream in(m_log);
    constexpr std::string_view kHeard = "] <- ";
    // A log line such as "... ] <- USER demo" yields "USER demo"; lines without the marker are
    // skipped.
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(kHeard);
        if (at != std::string::npos)
            commands.push_back(line.substr(at + kHeard.size()));
    }
    return commands;
}

bool FtpStandIn::WaitReady()
{
    if (m_pid <= 0)
        return false;
    // The interpreter needs a moment to start (many on a busy machine); poll its port.
    const auto giveUp = std::chrono::steady_clock::now() + test::kGiveUp;
    while (std::chrono::steady_clock::now() < giveUp) {
        // The child already exited and is reaped here, so m_pid becomes -1 and the destructor will
        // not signal a process number that may have been reused.
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        // A fresh socket for each try, since a socket's state after a failed connect is
        // unspecified.
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, m_address.c_str(), &address.sin_addr);
        address.sin_port = htons(uint16_t(m_port));
        const bool connected =
            connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
        close(sock);
        if (connected)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace zenolo::test
