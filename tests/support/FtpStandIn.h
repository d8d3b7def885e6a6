#pragma once
// An FTP server for tests: Debian's pyftpdlib, started as a child process on a free port of
// 127.0.0.1 (or of another address of this machine's, in a test's own network namespace), with
// write access to one folder: anonymous, or for one account only when one is given. It keeps
// the commands it hears. Stopped (and waited for) when destroyed.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zenolo::test {

class FtpStandIn
{
public:
    explicit FtpStandIn(const std::filesystem::path &root, const std::string &user = {},
                        const std::string &password = {}, const std::string &address = "127.0.0.1");
    ~FtpStandIn();
    FtpStandIn(const FtpStandIn &) = delete;
    FtpStandIn &operator=(const FtpStandIn &) = delete;

    // Waits until the server accepts connections; false when it could not start.
    bool WaitReady();
    int Port() const { return m_port; }
    // The commands clients sent so far, in order, as the server logs them ("USER demo",
    // "PASS ******", "AUTH TLS", "STOR a.cab").
    std::vector<std::string> Commands() const;
    // Freezes the server as a stopped process is (SIGSTOP): what it has not answered yet stays
    // unanswered, and what comes stays in its buffers until it is thawed.
    void Freeze();
    void Thaw();

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_address;
    std::filesystem::path m_log;
};

} // namespace zenolo::test
