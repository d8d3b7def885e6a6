#pragma once
// A network namespace of the test's own, for tests that talk to "another machine" while no
// packet can leave this one, whatever the code under test does.

#include <sched.h>

#include <cstdlib>
#include <string>

namespace zenolo::test {

// This thread (and every thread and program it starts) in a network namespace of its own, with
// its loopback up and address (IPv4) on an interface of it: a dummy one when the kernel has
// them, else the namespace's own loopback interface (the address is still no loopback address).
// False when that is not allowed.
inline bool EnterPrivateNetwork(const std::string &address)
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    if (std::system("ip link set lo up") != 0)
        return false;
    if (std::system(("ip link add zenolo0 type dummy 2>/dev/null && ip addr add " + address +
                     "/24 dev zenolo0 && ip link set zenolo0 up")
                        .c_str()) == 0)
        return true;
    return std::system(("ip addr add " + address + "/32 dev lo").c_str()) == 0;
}

} // namespace zenolo::test
