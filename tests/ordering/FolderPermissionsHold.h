#pragma once
// While one lives, the calling thread (and every thread it starts meanwhile) is refused what a
// folder's permissions refuse, even when the tests run as root: the capabilities that pass over
// them are dropped from the thread's effective set, and given back at the end.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zenolo::test {

class FolderPermissionsHold
{
public:
    FolderPermissionsHold()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_reduced = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~FolderPermissionsHold()
    {
        if (m_reduced)
            syscall(SYS_capset, &m_header, m_saved);
    }
    FolderPermissionsHold(const FolderPermissionsHold &) = delete;
    FolderPermissionsHold &operator=(const FolderPermissionsHold &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_reduced = false;
};

} // namespace zenolo::test
