/*
 * Turns the kernel's mount table into a list of drives with Windows-style drive-type codes, and
 * answers drive queries (root list, type, label) from it. ParseMountInfo splits the mountinfo
 * lines, drops kernel file systems, classifies the rest and keeps one entry per mount point;
 * CurrentMounts reads /proc/self/mountinfo again for every query. DriveWatcher runs a thread that
 * waits for the table to change, compares the old and new lists with DiffMounts and posts one
 * message per added or removed mount point. A message carries only a ticket number; the UI thread
 * turns it back into paths with ShellChangePaths, which shares a lock with IssueShellChangeTicket.
 * Paths cross between system form (backslashes, trailing backslash) and native form (slashes, no
 * trailing slash).
 */
#include "framework/app/Drives.h"

#include "framework/app/Messages.h"
#include "platform/base/Text.h"

#include <blkid/blkid.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenolo {

namespace {

// Kernel and system file systems that are never a user's drive.
bool IsPseudoFileSystem(const std::string &type)
{
    // Types match by exact string, so "fuse.gvfsd-fuse" is dropped but any other fuse type is kept
    // and classified as a drive.
    static const char *const pseudo[] = {"proc",        "sysfs",
                                         "devtmpfs",    "devpts",
                                         "cgroup",      "cgroup2",
                                         "securityfs",  "pstore",
                                         "bpf",         "tracefs",
                                         "debugfs",     "mqueue",
                                         "hugetlbfs",   "configfs",
                                         "fusectl",     "autofs",
                                         "binfmt_misc", "rpc_pipefs",
                                         "nsfs",        "efivarfs",
                                         "ramfs",       "selinuxfs",
                                         "squashfs",    "fuse.gvfsd-fuse",
                                         "fuse.portal", "overlay-internal",
                                         "devfs",       "none"};
    for (const char *p : pseudo)
        if (type == p)
            return true;
    return false;
}

bool IsRemoteFileSystem(const std::string &type)
{
    // The tmpfs and optical checks run before this list in ParseMountInfo.
    static const char *const remote[] = {"nfs",   "nfs4",       "cifs",      "smb3",
                                         "smbfs", "fuse.sshfs", "9p",        "afs",
                                         "ncpfs", "ceph",       "glusterfs", "fuse.rclone"};
    for (const char *r : remote)
        if (type == r)
            return true;
    return false;
}

bool StartsWithPath(const std::string &path, const std::string &prefix)
{
    // "/media" matches "/media" and "/media/usb" but not "/mediafiles", because the character
    // after the prefix must be a slash.
    return path == prefix ||
           (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/');
}

// mountinfo writes blanks, tabs, newlines and backslashes in a mount point as octal escapes.
std::string DecodeOctalEscapes(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "\040" becomes 0*64 + 4*8 + 0 = 32, a blank; a backslash without three digits after it
        // is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            // Skips the three digits; the loop's ++i then steps past the last one.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ReadWholeFile(const char *path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool SysfsRemovable(const std::string &source)
{
    // Only device nodes have a sysfs entry, so network shares and sources such as "tmpfs" count as
    // not removable.
    if (!source.starts_with("/dev/"))
        return false;
    std::error_code ec;
    // Resolves links such as /dev/disk/by-uuid/... to the device node, whose file name (for
    // example sdb1) names its /sys/class/block entry.
    std::filesystem::path dev = std::filesystem::canonical(source, ec);
    if (ec)
        return false;
    std::filesystem::path sys =
        std::filesystem::canonical(std::filesystem::path("/sys/class/block") / dev.filename(), ec);
    if (ec)
        return false;
    // A partition's removable flag lives on its disk, the folder above it.
    if (std::filesystem::exists(sys / "partition", ec))
        sys = sys.parent_path();
    // The flag file starts with "1" for a removable disk; an unreadable file gives empty text and
    // so false.
    std::string flag = ReadWholeFile((sys / "removable").c_str());
    return !flag.empty() && flag[0] == '1';
}

std::string NativeFromSystem(std::wstring_view rootPath)
{
    std::wstring text(rootPath);
    for (auto &c : text)
        if (c == L'\\')
            c = L'/';
    std::string native = ToUtf8(text);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return native;
}

std::wstring SystemFromNative(const std::string &mountPoint)
{
    std::wstring text = FromUtf8(mountPoint);
    for (auto &c : text)
        if (c == L'/')
            c = L'\\';
    if (text.empty() || text.back() != L'\\')
        text += L'\\';
    return text;
}

std::vector<MountEntry> CurrentMounts()
{
    // Nothing is cached, so each query sees the mounts as they are at that moment.
    return ParseMountInfo(ReadWholeFile("/proc/self/mountinfo"), DefaultMountProbe());
}

const MountEntry *FindMount(const std::vector<MountEntry> &mounts, std::wstring_view rootPath)
{
    // The match is exact, so a path below a mount point finds no mount.
    const std::string native = NativeFromSystem(rootPath);
    for (const MountEntry &m : mounts)
        if (m.mountPoint == native)
            return &m;
    return nullptr;
}

// Tickets of the paths named by posted change notices; the oldest are forgotten.
std::mutex g_ticketLock;
// A posted message carries only a number, so the paths wait here under that number until the UI
// thread asks for them.
struct Ticket
{
    WPARAM id;
    std::wstring path;
    std::wstring secondPath;
};
std::deque<Ticket> g_tickets;
WPARAM g_nextTicket = 1;

} // namespace

WPARAM IssueShellChangeTicket(const std::wstring &path, const std::wstring &secondPath)
{
    std::scoped_lock guard(g_ticketLock);
    // Numbers rise from 1 under the lock, so notices posted from several threads never share a
    // ticket.
    WPARAM ticket = g_nextTicket++;
    // Once more than 4096 are kept, the oldest go, and ShellChangePaths then answers empty for
    // them.
    g_tickets.push_back({ticket, path, secondPath});
    // A burst of changes in a watched folder may post many notices before the UI thread reads
    // them; keep enough tickets for a large copy.
    while (g_tickets.size() > 4096)
        g_tickets.pop_front();
    return ticket;
}

MountProbe DefaultMountProbe()
{
    MountProbe probe;
    probe.isRemovableDevice = SysfsRemovable;
    probe.userId = static_cast<unsigned>(getuid());
    return probe;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text, const MountProbe &probe)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines{std::string(text)};
    std::string line;
    // For user id 1000 this is "/run/user/1000"; a tmpfs below it counts as a RAM disk.
    const std::string userRun = "/run/user/" + std::to_string(probe.userId);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> parts;
        std::string field;
        // Splitting on whitespace keeps each mount point in one field, because mountinfo writes
        // its blanks as escapes.
        while (fields >> field)
            parts.push_back(field);
        // id parent major:minor root mount-point options [optional...] - type source super
        size_t dash = 0;
        // The search starts after the six fixed fields, since the number of optional fields before
        // "-" varies.
        for (size_t i = 6; i < parts.size(); ++i)
            if (parts[i] == "-") {
                dash = i;
                break;
            }
        // For "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw", dash is 7, the
        // point "/mnt2", the type ext3 and the source /dev/root; a line with no type after the
        // dash is skipped.
        if (parts.size() < 7 || dash == 0 || dash + 1 >= parts.size())
            continue;
        MountEntry entry;
        entry.mountPoint = DecodeOctalEscapes(parts[4]);
        entry.fsType = parts[dash + 1];
        // A line without a source gets empty text, which the removable probe refuses.
        entry.source = dash + 2 < parts.size() ? DecodeOctalEscapes(parts[dash + 2]) : "";
        if (IsPseudoFileSystem(entry.fsType))
            continue;

        // A mount under /media or /run/media counts as removable even when sysfs calls its disk
        // fixed.
        const bool mediaMount = StartsWithPath(entry.mountPoint, "/media") ||
                                StartsWithPath(entry.mountPoint, "/run/media");
        if (entry.fsType == "tmpfs") {
            // Only a tmpfs the user mounted for files counts, as a RAM disk; the system's own
            // (/run, /dev/shm, /sys/fs/cgroup...) are not drives.
            if (!(StartsWithPath(entry.mountPoint, userRun) || mediaMount ||
                  StartsWithPath(entry.mountPoint, "/mnt") ||
                  StartsWithPath(entry.mountPoint, "/home")))
                continue;
            entry.driveType = DRIVE_RAMDISK;
        } else if (entry.fsType == "iso9660" || entry.fsType == "udf") {
            entry.driveType = DRIVE_CDROM;
        } else if (IsRemoteFileSystem(entry.fsType)) {
            entry.driveType = DRIVE_REMOTE;
        } else if (mediaMount ||
                   (probe.isRemovableDevice && probe.isRemovableDevice(entry.source))) {
            entry.driveType = DRIVE_REMOVABLE;
        } else {
            entry.driveType = DRIVE_FIXED;
        }

        // A later mount on the same point hides the earlier one.
        for (auto it = mounts.begin(); it != mounts.end(); ++it)
            if (it->mountPoint == entry.mountPoint) {
                mounts.erase(it);
                break;
            }
        // Appending after the erase puts a remounted point at the end, in the order of its last
        // mount.
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::vector<std::wstring> GetLogicalDriveStrings()
{
    std::vector<std::wstring> roots;
    for (const MountEntry &m : CurrentMounts()) {
        struct stat st;
        // A mount point that cannot be stat'ed, for example for lack of permission, is skipped as
        // well.
        if (stat(m.mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue; // a file bind-mounted over another file is no drive
        roots.push_back(SystemFromNative(m.mountPoint));
    }
    return roots;
}

int GetDriveType(std::wstring_view rootPath)
{
    const auto mounts = CurrentMounts();
    const MountEntry *m = FindMount(mounts, rootPath);
    // A path that is not exactly a mount point gives DRIVE_NO_ROOT_DIR.
    return m ? m->driveType : DRIVE_NO_ROOT_DIR;
}

std::wstring GetVolumeLabel(std::wstring_view rootPath)
{
    const auto mounts = CurrentMounts();
    const MountEntry *m = FindMount(mounts, rootPath);
    // Only device-backed mounts can have a label; network shares and tmpfs give empty text.
    if (!m || !m->source.starts_with("/dev/"))
        return {};
    std::error_code ec;
    const auto device = std::filesystem::canonical(m->source, ec);
    if (ec)
        return {};

    // udev's label links name the label with \xNN escapes for unsafe bytes.
    for (const auto &link : std::filesystem::directory_iterator("/dev/disk/by-label", ec)) {
        std::error_code linkError;
        // Both sides are canonical device paths, so a link matches however the mount names its
        // device.
        if (std::filesystem::canonical(link.path(), linkError) != device || linkError)
            continue;
        std::string name = link.path().filename().string();
        std::string label;
        for (size_t i = 0; i < name.size(); ++i) {
            // "My\x20Disk" becomes "My Disk": the two hex digits after "\x" give 32, and i += 3
            // skips the "x" and both digits.
            if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
                label += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                label += name[i];
            }
        }
        return FromUtf8(label);
    }

    // Without udev's links, read the label from the device itself when we may.
    std::wstring label;
    // Opening the device needs read access to it; when that fails the label stays empty.
    if (blkid_probe pr = blkid_new_probe_from_filename(device.c_str())) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL);
        const char *value = nullptr;
        // blkid_do_safeprobe returns 0 only when one superblock was found without ambiguity.
        if (blkid_do_safeprobe(pr) == 0 &&
            blkid_probe_lookup_value(pr, "LABEL", &value, nullptr) == 0 && value)
            label = FromUtf8(value);
        blkid_free_probe(pr);
    }
    return label;
}

// Unknown codes, DRIVE_NO_ROOT_DIR among them, give empty text.
const wchar_t *DriveKindName(int driveType)
{
    switch (driveType) {
    case DRIVE_REMOVABLE:
        return L"Removable-Disk";
    case DRIVE_FIXED:
        return L"Local Disk";
    case DRIVE_REMOTE:
        return L"Remote Drive";
    case DRIVE_CDROM:
        return L"CD-ROM Drive";
    case DRIVE_RAMDISK:
        return L"RAM-Disk";
    default:
        return L"";
    }
}

std::vector<std::pair<std::wstring, long>> DiffMounts(const std::vector<MountEntry> &before,
                                                      const std::vector<MountEntry> &after)
{
    // Mounts are compared by point only, so a remount at the same point with another source or
    // type posts nothing.
    auto has = [](const std::vector<MountEntry> &list, const std::string &point) {
        for (const auto &m : list)
            if (m.mountPoint == point)
                return true;
        return false;
    };
    // Removable and optical drives report media removed or inserted; other kinds report a drive
    // removed or added.
    auto media = [](int type) { return type == DRIVE_REMOVABLE || type == DRIVE_CDROM; };
    std::vector<std::pair<std::wstring, long>> changes;
    // Removals come first, then additions, each in the order of its list.
    for (const auto &m : before)
        if (!has(after, m.mountPoint))
            changes.emplace_back(SystemFromNative(m.mountPoint),
                                 media(m.driveType) ? SHCNE_MEDIAREMOVED : SHCNE_DRIVEREMOVED);
    for (const auto &m : after)
        if (!has(before, m.mountPoint))
            changes.emplace_back(SystemFromNative(m.mountPoint),
                                 media(m.driveType) ? SHCNE_MEDIAINSERTED : SHCNE_DRIVEADD);
    return changes;
}

std::wstring ShellChangePath(WPARAM ticket)
{
    return ShellChangePaths(ticket).first;
}

std::pair<std::wstring, std::wstring> ShellChangePaths(WPARAM ticket)
{
    std::scoped_lock guard(g_ticketLock);
    // Searches newest first, where a recent ticket is most likely to be.
    for (auto it = g_tickets.rbegin(); it != g_tickets.rend(); ++it)
        if (it->id == ticket)
            return {it->path, it->secondPath};
    // An unknown or forgotten ticket gives two empty paths.
    return {};
}

// Shared by the owner and the watcher thread; the thread reads window and mountInfoPath, which the
// constructor sets before starting it.
struct DriveWatcher::Private
{
    WindowHandle window = 0;
    std::string mountInfoPath;
    int wakeFd = -1;
    std::thread thread;

    void Run()
    {
        // The descriptor serves only poll; the contents are read again through the path each time.
        int fd = open(mountInfoPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        // The first change is compared with the table as it was when the thread started.
        auto mounts = ParseMountInfo(ReadWholeFile(mountInfoPath.c_str()), DefaultMountProbe());
        for (;;) {
            // mountinfo reports a changed mount table as POLLPRI; wakeFd becomes readable when the
            // destructor asks the thread to stop.
            pollfd fds[2] = {{fd, POLLPRI, 0}, {wakeFd, POLLIN, 0}};
            int n = poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // A stop request wins over a change seen in the same poll, so nothing is posted during
            // destruction.
            if (fds[1].revents)
                break;
            if (!(fds[0].revents & (POLLPRI | POLLERR)))
                continue;
            // The kernel flags a change; the table is read again from the start.
            lseek(fd, 0, SEEK_SET);
            auto now = ParseMountInfo(ReadWholeFile(mountInfoPath.c_str()), DefaultMountProbe());
            // Compares against the old list before replacing it, so every change is reported once.
            Notify(mounts, now);
            mounts = std::move(now);
        }
        close(fd);
    }

    void Notify(const std::vector<MountEntry> &before, const std::vector<MountEntry> &after)
    {
        // The notice's WPARAM is a ticket for the path, and its LPARAM is the SHCNE event code.
        for (const auto &[path, event] : DiffMounts(before, after))
            PostMessage(window, WM_SHELL_CHANGE_NOTIFY, IssueShellChangeTicket(path), event);
    }
};

DriveWatcher::DriveWatcher(WindowHandle window, const char *mountInfoPath)
    : d(std::make_unique<Private>())
{
    d->window = window;
    d->mountInfoPath = mountInfoPath;
    // Without an eventfd no thread is started, and the watcher posts nothing.
    d->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (d->wakeFd >= 0)
        d->thread = std::thread([p = d.get()] { p->Run(); });
}

DriveWatcher::~DriveWatcher()
{
    // Writing 1 to the eventfd wakes poll; the join comes before close so the thread never polls a
    // closed descriptor.
    if (d->wakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(d->wakeFd, &one, sizeof one);
        if (d->thread.joinable())
            d->thread.join();
        close(d->wakeFd);
    }
}

WindowHandle DriveWatcher::window() const
{
    return d->window;
}

} // namespace zenolo
