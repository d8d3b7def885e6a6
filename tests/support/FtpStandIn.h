#pragma once
// An FTP server on loopback for tests: Debian's pyftpdlib, started as a child process on a free
// port, with write access to one folder: anonymous, or for one account only when one is given.
// Stopped (and waited for) when destroyed.

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace zenolo::test {

class FtpStandIn
{
public:
    explicit FtpStandIn(const std::filesystem::path &root, const std::string &user = {},
                        const std::string &password = {});
    ~FtpStandIn();
    FtpStandIn(const FtpStandIn &) = delete;
    FtpStandIn &operator=(const FtpStandIn &) = delete;

    // Waits until the server accepts connections; false when it could not start.
    bool WaitReady();
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace zenolo::test
