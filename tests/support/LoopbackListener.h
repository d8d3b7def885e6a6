// A listening socket on 127.0.0.1 at a port the kernel picks, for the tests' own services.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zenolo::test {

// The listening socket (close-on-exec), its port in `port`; -1 when it cannot be had.
inline int ListenOnLoopback(int &port, int backlog = 16)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) || ::listen(fd, backlog) ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&where), &length)) {
        ::close(fd);
        return -1;
    }
    port = ntohs(where.sin_port);
    return fd;
}

} // namespace zenolo::test
