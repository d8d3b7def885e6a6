#pragma once
// A small file system of the test's own, to fill up: a tmpfs mounted over a folder in a mount
// namespace of the test program's own, so nothing outside the program sees it. As root the
// program takes a mount namespace of its own (as "unshare -m" does); as an ordinary user it takes
// a user namespace too, in which its user is root and owns its mounts (as "unshare -rm" does).
// The namespaces are taken by EnterPrivateMounts, before any thread starts (a user namespace takes
// only a program of one thread); MountSmallDisk then mounts on any thread.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace zenolo::test {

namespace detail {

inline std::string &NoPrivateMounts()
{
    static std::string why = "the program took no mount namespace of its own";
    return why;
}

inline bool WriteProcFile(const char *file, const std::string &text)
{
    FILE *out = std::fopen(file, "w");
    if (!out)
        return false;
    const bool written = std::fputs(text.c_str(), out) >= 0;
    return std::fclose(out) == 0 && written;
}

} // namespace detail

// Call first in main, before any thread starts. Afterwards MountSmallDisk works unless
// SmallDiskUnavailable says why not.
inline void EnterPrivateMounts()
{
    std::string &why = detail::NoPrivateMounts();
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string asRoot = std::string("unshare -m: ") + std::strerror(errno);
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = asRoot + "; unshare -rm: " + std::strerror(errno);
            return;
        }
        // The user is root in its namespace, its group the same.
        if (!detail::WriteProcFile("/proc/self/setgroups", "deny") ||
            !detail::WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !detail::WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
            why = std::string("the user namespace's maps: ") + std::strerror(errno);
            return;
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("private mounts: ") + std::strerror(errno);
        return;
    }
    why.clear();
}

// Empty when small disks can be mounted; else why not (for the test's skip).
inline std::string SmallDiskUnavailable()
{
    return detail::NoPrivateMounts();
}

// A tmpfs of that size ("256k") over folder (made when missing), owned by the user; unmounted by
// the destructor. ok() false (with why()) when it could not be mounted.
class SmallDisk
{
public:
    SmallDisk(const std::filesystem::path &folder, const std::string &size) : m_folder(folder)
    {
        m_why = SmallDiskUnavailable();
        if (!m_why.empty())
            return;
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("zenolo-small", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            m_why = std::string("tmpfs: ") + std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (m_why.empty())
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ok() const { return m_why.empty(); }
    const std::string &why() const { return m_why; }

private:
    std::filesystem::path m_folder;
    std::string m_why;
};

// Fills the file system under folder until nothing more fits ("filler.bin", then the small
// pieces "filler2.bin" still takes), through a file kept open: writing on through it works from
// any thread, whatever mounts that thread sees.
class DiskFiller
{
public:
    explicit DiskFiller(const std::filesystem::path &folder)
    {
        m_big = std::fopen((folder / "filler.bin").c_str(), "wb");
        m_small = std::fopen((folder / "filler2.bin").c_str(), "wb");
    }
    ~DiskFiller()
    {
        for (FILE *file : {m_big, m_small})
            if (file)
                std::fclose(file);
    }
    DiskFiller(const DiskFiller &) = delete;
    DiskFiller &operator=(const DiskFiller &) = delete;

    bool ok() const { return m_big && m_small; }
    // Writes until the disk is full.
    void Fill()
    {
        static const std::string block(64 * 1024, 'x');
        if (m_big) {
            while (std::fwrite(block.data(), 1, block.size(), m_big) == block.size()) {
            }
            std::fflush(m_big);
        }
        if (m_small) {
            while (std::fwrite(block.data(), 1, 512, m_small) == 512) {
            }
            std::fflush(m_small);
        }
    }

    // Gives back room for that many bytes (the disk filled).
    void Free(std::uintmax_t bytes)
    {
        if (!m_big)
            return;
        std::fflush(m_big);
        std::clearerr(m_big);
        const off_t size = ::lseek(fileno(m_big), 0, SEEK_END);
        if (size >= 0 && ::ftruncate(fileno(m_big), size > off_t(bytes) ? size - off_t(bytes) : 0) != 0)
            std::perror("ftruncate");
        ::lseek(fileno(m_big), 0, SEEK_END);
    }
    // Gives all the room back.
    void Empty()
    {
        for (FILE *file : {m_big, m_small})
            if (file) {
                std::fflush(file);
                std::clearerr(file);
                if (::ftruncate(fileno(file), 0) != 0)
                    std::perror("ftruncate");
                std::rewind(file);
            }
    }

private:
    FILE *m_big = nullptr;
    FILE *m_small = nullptr;
};

} // namespace zenolo::test
