// Packing: gather the files the masks name, store them under "\\" names, write the cabinet
// (CabWriter) into a temporary file and rename it to the cabinet only when every byte was written.

#include "tools/cabarc/CabTool.h"

#include "tools/cabarc/CabWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zenolo::cabarc {

namespace {

struct Entry
{
    std::string path;   // on disk, relative to the current folder (or absolute)
    std::string stored; // the name in the cabinet, "\\" separated
    uint64_t size = 0;
    time_t modified = 0;
};

std::string FoldCase(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::vector<std::string> SortedEntries(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return names;
    while (dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Hidden files (our own temporary files among them) are never packed.
        if (name.empty() || name[0] == '.')
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Join(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Each component of a relative folder path matched without regard to case when the exact
// spelling does not exist (masks were written for a case-insensitive file system).
bool ResolveFolder(const std::string &given, std::string &resolved)
{
    resolved.clear();
    size_t start = 0;
    if (!given.empty() && given[0] == '/') {
        resolved = "/";
        start = 1;
    }
    while (start < given.size()) {
        size_t end = given.find('/', start);
        if (end == std::string::npos)
            end = given.size();
        const std::string part = given.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        std::string candidate = Join(resolved, part);
        struct stat st
        {
        };
        if (part != ".." && ::stat(candidate.c_str(), &st) != 0) {
            bool found = false;
            for (const std::string &name : SortedEntries(resolved)) {
                if (FoldCase(name) == FoldCase(part)) {
                    candidate = Join(resolved, name);
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
        }
        resolved = candidate;
    }
    return true;
}

std::string ToStored(const std::string &path)
{
    std::string stored;
    for (char c : path)
        stored += c == '/' ? '\\' : c;
    while (!stored.empty() && stored[0] == '\\')
        stored.erase(0, 1);
    // "./" prefixes and the like never reach a stored name.
    while (stored.size() >= 2 && stored[0] == '.' && stored[1] == '\\')
        stored.erase(0, 2);
    return stored;
}

void Gather(const Options &options, const std::string &folder, const std::string &storedFolder,
            const std::string &mask, const struct stat &exclude, std::vector<Entry> &entries,
            std::set<std::string> &seen)
{
    std::vector<std::string> folders;
    for (const std::string &name : SortedEntries(folder)) {
        const std::string path = Join(folder, name);
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // Links to files are packed as the file; links to folders are not followed.
            if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                continue;
        }
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(name);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !MatchMask(mask, name))
            continue;
        if (st.st_dev == exclude.st_dev && st.st_ino == exclude.st_ino)
            continue; // the cabinet being replaced
        const std::string stored =
            options.keepPaths ? ToStored(storedFolder.empty() ? name : storedFolder + "/" + name)
                              : name;
        if (!seen.insert(FoldCase(stored)).second)
            continue;
        entries.push_back({path, stored, uint64_t(st.st_size), st.st_mtime});
    }
    if (!options.recurse)
        return;
    for (const std::string &name : folders)
        Gather(options, Join(folder, name), storedFolder.empty() ? name : storedFolder + "/" + name,
               mask, exclude, entries, seen);
}

// The folder the cabinet goes into, in full, for messages.
std::string FolderOf(const std::string &cabinet)
{
    const size_t slash = cabinet.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : cabinet.substr(0, slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved))
        return resolved;
    return folder;
}

// A full disk says so and where, so that the person knows what to free; anything else gives
// the system's reason.
void PrintWriteError(const std::string &cabinet, int cause, const std::string &reason)
{
    if (cause == ENOSPC || cause == EDQUOT)
        PrintError("the disk is full: there is not enough space in '" + FolderOf(cabinet) +
                   "' to write the cabinet '" + cabinet + "'");
    else
        PrintError("cannot write the cabinet '" + cabinet + "': " + reason);
}

} // namespace

int Pack(const Options &options, const std::string &cabinet, const std::vector<std::string> &masks)
{
    struct stat exclude
    {
    };
    if (::stat(cabinet.c_str(), &exclude) != 0)
        exclude = {};

    std::vector<Entry> entries;
    std::set<std::string> seen;
    for (std::string mask : masks) {
        std::replace(mask.begin(), mask.end(), '\\', '/');
        const size_t slash = mask.rfind('/');
        const std::string folderPart = slash == std::string::npos ? "" : mask.substr(0, slash);
        const std::string leaf = slash == std::string::npos ? mask : mask.substr(slash + 1);
        std::string folder;
        if (leaf.empty() || !ResolveFolder(folderPart, folder))
            continue;
        // Stored paths start at the current folder: an absolute mask keeps its path without
        // the leading separator.
        Gather(options, folder, folder, leaf, exclude, entries, seen);
    }
    if (entries.empty()) {
        PrintError("no files match the given names");
        return 1;
    }

    std::printf("Creating new cabinet '%s' with compression '%s':\n", cabinet.c_str(),
                options.compress ? "MSZIP" : "NONE");

    // Written beside the cabinet under a hidden name, renamed when complete.
    const size_t slash = cabinet.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : cabinet.substr(0, slash + 1);
    std::string temp = folder + "." + cabinet.substr(slash == std::string::npos ? 0 : slash + 1) +
                       ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        PrintWriteError(cabinet, errno, std::strerror(errno));
        return 1;
    }
    ::fchmod(fd, 0644);

    CabWriteOptions writeOptions;
    writeOptions.compress = options.compress;
    writeOptions.onMember = [](const CabMember &member) {
        std::printf("  -- adding %s\n", member.stored.c_str());
    };
    std::vector<CabMember> members;
    members.reserve(entries.size());
    for (const Entry &entry : entries)
        members.push_back({entry.path, entry.stored, entry.size, entry.modified});
    std::string error;
    bool ok = WriteCabinet(fd, members, writeOptions, error);
    int cause = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        cause = errno;
        error = std::strerror(errno);
    }
    if (ok && ::rename(temp.c_str(), cabinet.c_str()) != 0) {
        ok = false;
        cause = errno;
        error = std::strerror(errno);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        std::fflush(stdout);
        PrintWriteError(cabinet, cause, error);
        return 1;
    }
    std::printf("\nOperation Successful\n");
    return 0;
}

} // namespace zenolo::cabarc
