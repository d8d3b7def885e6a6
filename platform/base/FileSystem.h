#pragma once
// Files and folders, addressed by the system's "\\" paths (see Path.h: existing names are
// matched without regard to case). Every call reports failure through its result; the cause is
// kept per thread in LastErrorText(), with the OS's own message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

struct FileInfo
{
    bool isFolder = false;
    bool isSymlink = false; // the entry itself is a link (the other fields are of its target)
    uint64_t size = 0;
    int64_t modifiedMs = 0; // since 1970, UTC
    uint64_t device = 0;    // with inode: the identity of the file
    uint64_t inode = 0;
    // To the nanosecond: what tells a file written again from the one seen before, also when
    // its size stays and its modification time was set back (a copy that keeps file times).
    int64_t modifiedNs = 0; // since 1970
    int64_t changedNs = 0;  // the last change of the file or its entry, which nobody can set
};

struct FolderEntry
{
    std::wstring name;     // as spelled on disk
    bool isFolder = false; // links are followed; a dangling link is a file
    bool isSymlink = false;
    uint64_t size = 0;
    int64_t modifiedMs = 0;
};

// The cause of the calling thread's last failure ("" after a success is not promised).
std::wstring LastErrorText();
int LastErrorCode(); // errno value
void SetLastErrorFromErrno(std::wstring_view what);

bool FileExists(std::wstring_view path); // file or folder
bool IsFolder(std::wstring_view path);
bool IsFile(std::wstring_view path); // exists and is not a folder
// The free-space query of the file system holding the path (statvfs): false when the path cannot
// be reached, which is how "is this drive or folder accessible" is answered.
bool GetDiskFreeSpace(std::wstring_view path, uint64_t *freeBytes = nullptr);
std::optional<FileInfo> GetFileInfo(std::wstring_view path);
// -1 when the file does not exist.
int64_t GetFileSize(std::wstring_view path);
// True when both paths name the same file (device and inode), whatever their spelling.
bool IsSameFile(std::wstring_view a, std::wstring_view b);
// The one rule of whether two spellings of a path are one file or folder: equal texts are;
// texts that differ only by case are when the disk itself takes both for the same file (a disk
// that ignores case), never by matching names without regard to case: on a disk that keeps
// case "Beach.jpg" and "beach.jpg" are two photos. A lookup that must ignore case tries equal
// texts first, so an exact match always wins.
bool IsSamePath(std::wstring_view a, std::wstring_view b);
// A file (not a folder), or a folder, at the path exactly as spelled: a name taken from a
// folder's listing is gone when that name is, even while a name differing only by case stays.
bool IsFileAsSpelled(std::wstring_view path);
bool IsFolderAsSpelled(std::wstring_view path);

// One folder; true when it already exists.
bool CreateFolder(std::wstring_view path);
// The folder and every missing parent.
bool CreateFolders(std::wstring_view path);
// Removes an empty folder.
bool RemoveFolder(std::wstring_view path);
// A file or a symbolic link (never what it points to). True when it did not exist either.
bool DeleteFile(std::wstring_view path);
// The folder and everything in it; symbolic links are removed, never followed. True when it did
// not exist.
bool DeleteFolderTree(std::wstring_view path);
// Copies through a temporary file in the target folder, so a reader never sees half a file.
bool CopyFile(std::wstring_view from, std::wstring_view to, bool failIfExists = false);
// A second name for the file's data (a hard link), which later renames, moves or deletes of the
// first name leave alone; a copy where the file system cannot link (another file system). An
// existing target is refused.
bool LinkOrCopyFile(std::wstring_view from, std::wstring_view to);
// Renames; across file systems copies and deletes. Without replaceExisting an existing target
// makes it fail.
bool MoveFile(std::wstring_view from, std::wstring_view to, bool replaceExisting = false);

// The entries of a folder whose names match pattern ("*", "*.jpg"; case-insensitive), without
// "." and "..", sorted by name. Empty with LastErrorText set when the folder cannot be read.
std::vector<FolderEntry> ListFolder(std::wstring_view folder, std::wstring_view pattern = L"*");

// Writes a file's data out to the disk (before it is renamed into place, so a power cut never
// leaves a name pointing at lost data). False when it cannot be opened or flushed.
bool FlushFile(std::wstring_view path);

// Whole-file reads and atomic whole-file writes.
bool ReadFileBytes(std::wstring_view path, std::string &bytes);
// The first limit bytes of a file (all of a shorter one).
bool ReadFileHead(std::wstring_view path, std::string &bytes, size_t limit);
bool WriteFileBytes(std::wstring_view path, std::string_view bytes);
// Writes bytes over the existing file's own bytes at offset and flushes them, never making the
// file longer and never making or renaming a file: what still works where a folder cannot be
// written or the disk is full. False (nothing claimed written) when the file is missing, is
// shorter than offset + bytes, or cannot be written.
bool OverwriteFileBytes(std::wstring_view path, uint64_t offset, std::string_view bytes);
// Creates an empty file only when nothing of that name exists (atomically, so two processes
// never both get it). False when the name is taken or the file cannot be made; LastErrorCode()
// is EEXIST for a taken name.
bool CreateNewFile(std::wstring_view path);
// A new, private (mode 0700) folder of its own in the system's temporary folder ($TMPDIR, else
// /tmp), in the system's form; empty when it cannot be made. The caller deletes it.
std::wstring CreateTemporaryFolder(std::string_view prefix);
// A new, private folder of its own inside parent ("<parent>\<prefix>XXXXXX", the same file
// system, so what is made there can be renamed into parent); empty when it cannot be made.
std::wstring CreateTemporaryFolderIn(std::wstring_view parent, std::string_view prefix);

// Sets the modification time.
bool SetFileModifiedMs(std::wstring_view path, int64_t ms);

} // namespace zenolo
