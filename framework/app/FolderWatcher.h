#pragma once
// Change notification for folders the user is looking at: an inotify watch on each folder added,
// read on a thread of its own, turned into the shell's change events and posted to a window as
// WM_SHELL_CHANGE_NOTIFY (wParam: a ticket for the path or paths, see ShellChangePaths; lParam:
// the event). Events:
//   a folder made in a watched folder                       SHCNE_MKDIR (0x8)
//   a folder removed, or a watched folder itself removed    SHCNE_RMDIR (0x10)
//   a file written and closed, or moved in from elsewhere   SHCNE_CREATE (0x2)
//   a file removed, or moved away to elsewhere              SHCNE_DELETE (0x4)
//   a file renamed or moved between watched folders         SHCNE_RENAMEITEM (0x1), both paths
//   a folder renamed or moved between watched folders       SHCNE_RENAMEFOLDER (0x20000), both
//   the kernel's event queue overflowed                     SHCNE_UPDATEDIR (0x1000) for each
//                                                           watched folder
// A folder moved in from outside counts as made, one moved away as removed. A move away is told
// half a second after it: that long the watcher waits for the second record of a rename.

#include "platform/ui/Message.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

constexpr long SHCNE_RENAMEITEM = 0x1;
constexpr long SHCNE_CREATE = 0x2;
constexpr long SHCNE_DELETE = 0x4;
constexpr long SHCNE_MKDIR = 0x8;
constexpr long SHCNE_RMDIR = 0x10;
constexpr long SHCNE_UPDATEDIR = 0x1000;
constexpr long SHCNE_RENAMEFOLDER = 0x20000;

// The event of one inotify record (mask), before pairing: exposed for the tests.
// Returns 0 for records that make no notice (an IN_MOVED_* record is paired by the reader).
long ShellEventOfInotifyMask(unsigned mask);

class FolderWatcher
{
public:
    // How much of the kernel's queue one read takes at most. The smallest holds one record of
    // the longest name: reads then end between the two records of every rename that does not
    // fit one read whole, as they do now and then with the default under a burst of changes.
    static constexpr size_t kDefaultReadSize = 64 * 1024;
    static constexpr size_t kSmallestReadSize = 16 + 255 + 1;

    explicit FolderWatcher(WindowHandle window, size_t readSize = kDefaultReadSize);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher &) = delete;
    FolderWatcher &operator=(const FolderWatcher &) = delete;

    // Watches a folder (system form); true when it is watched (already or now).
    bool Watch(std::wstring_view folder);
    // Stops watching the folder and every folder below it.
    void Unwatch(std::wstring_view folder);
    void UnwatchAll();
    std::vector<std::wstring> WatchedFolders() const;
    WindowHandle window() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zenolo
