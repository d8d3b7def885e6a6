#pragma once
// The machine's logical drives on Linux: the mounts of /proc/self/mountinfo, each given the kind
// a drive letter would have had, and a watcher that reports mounts coming and going.
//
// A drive's root path is its mount point in the system's "\\" form ("\\media\\usb\\"); where a
// drive letter would have been shown, the mount point is shown instead.

#include "platform/ui/Message.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zenolo {

// Drive kinds, numbered as the system stores them.
enum DriveType : int {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// Shell change events carried in lParam of WM_SHELL_CHANGE_NOTIFY.
constexpr long SHCNE_MEDIAINSERTED = 0x20;
constexpr long SHCNE_MEDIAREMOVED = 0x40;
constexpr long SHCNE_DRIVEREMOVED = 0x80;
constexpr long SHCNE_DRIVEADD = 0x100;

// One drive record of the application's drive list.
struct DriveRecord
{
    int driveType = DRIVE_UNKNOWN;
    std::wstring label;       // at most 127 characters
    std::wstring rootPath;    // "\\media\\usb\\"
    std::wstring displayName; // "%s (%s)": label and mount point
};

// One mount of the mount table, with the kind the system gives it.
struct MountEntry
{
    std::string mountPoint; // OS form, escapes decoded
    std::string fsType;
    std::string source; // "/dev/sdb1", "server:/export", ...
    int driveType = DRIVE_UNKNOWN;
};

// How the parser learns what the mount table does not say (the tests pass their own).
struct MountProbe
{
    // True when the block device behind a source (such as "/dev/sdb1") is removable.
    std::function<bool(const std::string &source)> isRemovableDevice;
    // The user id that owns user tmpfs mounts ("/run/user/<uid>").
    unsigned userId = 0;
};
MountProbe DefaultMountProbe();

// Parses the text of a mountinfo file. Pseudo file systems and system tmpfs mounts are left out;
// a mount point mounted twice keeps its last (visible) mount.
std::vector<MountEntry> ParseMountInfo(std::string_view text, const MountProbe &probe);

// The root paths of the mounted drives in mount order ("\\", "\\home\\", ...); a mount whose
// point is not a folder is left out.
std::vector<std::wstring> GetLogicalDriveStrings();
// The kind of the drive whose root path is given (DRIVE_NO_ROOT_DIR when nothing is mounted
// exactly there).
int GetDriveType(std::wstring_view rootPath);
// The volume label of the drive (from /dev/disk/by-label, else read from the device), or empty.
std::wstring GetVolumeLabel(std::wstring_view rootPath);
// The kind name shown for a drive without a usable label; empty for other kinds.
const wchar_t *DriveKindName(int driveType);

// The change notices between two readings of the mount table: (root path, event) for every mount
// that went (first) or came; removable and CD-ROM drives as media removed or inserted, others as
// drive removed or added.
std::vector<std::pair<std::wstring, long>> DiffMounts(const std::vector<MountEntry> &before,
                                                      const std::vector<MountEntry> &after);

// The path a WM_SHELL_CHANGE_NOTIFY names: its wParam is a ticket for the path (the message
// carries no pointer that could outlive what it points to). Empty for an unknown ticket.
std::wstring ShellChangePath(WPARAM ticket);
// Both paths of a notice (the second is the new path of a rename; empty otherwise).
std::pair<std::wstring, std::wstring> ShellChangePaths(WPARAM ticket);
// A ticket for the paths of a notice about to be posted (any thread).
WPARAM IssueShellChangeTicket(const std::wstring &path, const std::wstring &secondPath = {});

// Watches /proc/self/mountinfo (POLLPRI) on its own thread and posts WM_SHELL_CHANGE_NOTIFY to a
// window for every mount that came or went: removable and CD-ROM drives as media inserted or
// removed, others as drive added or removed. Stops when destroyed.
class DriveWatcher
{
public:
    DriveWatcher(WindowHandle window, const char *mountInfoPath = "/proc/self/mountinfo");
    ~DriveWatcher();
    DriveWatcher(const DriveWatcher &) = delete;
    DriveWatcher &operator=(const DriveWatcher &) = delete;

    WindowHandle window() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zenolo
