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
#include <string>
#include <thread>

namespace zenolo::test {

FtpStandIn::FtpStandIn(const std::filesystem::path &root, const std::string &user,
                       const std::string &password)
{
    m_port = ServiceStandIn::ClosedPort();
    const std::string port = std::to_string(m_port);
    const std::string folder = root.string();
    m_pid = fork();
    if (m_pid == 0) {
        // Debian's interpreter, which has python3-pyftpdlib (another python3 may come first on
        // PATH). Its log lines go to /dev/null.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        if (user.empty())
            execl("/usr/bin/python3", "python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                  port.c_str(), "-w", "-d", folder.c_str(), static_cast<char *>(nullptr));
        else
            execl("/usr/bin/python3", "python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                  port.c_str(), "-w", "-d", folder.c_str(), "-u", user.c_str(), "-P",
                  password.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
}

FtpStandIn::~FtpStandIn()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool FtpStandIn::WaitReady()
{
    if (m_pid <= 0)
        return false;
    // The interpreter needs a moment to start (many on a busy machine); poll its port.
    const auto giveUp = std::chrono::steady_clock::now() + test::kGiveUp;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        const int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
