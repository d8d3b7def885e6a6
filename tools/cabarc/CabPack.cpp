// Packing: gather the files the masks name, store them under "\\" names, write MSZIP folders
// into a temporary file and rename it to the cabinet only when every byte was written.

#include "tools/cabarc/CabTool.h"

#include <libgcab.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zenolo::cabarc {

namespace {

// A folder of a cabinet holds at most 65535 blocks of 32 KiB; start a new one well before.
constexpr uint64_t kFolderInputLimit = uint64_t(1) << 30;

struct Entry
{
    std::string path;   // on disk, relative to the current folder (or absolute)
    std::string stored; // the name in the cabinet, "\\" separated
    uint64_t size = 0;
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
        entries.push_back({path, stored, uint64_t(st.st_size)});
    }
    if (!options.recurse)
        return;
    for (const std::string &name : folders)
        Gather(options, Join(folder, name), storedFolder.empty() ? name : storedFolder + "/" + name,
               mask, exclude, entries, seen);
}

bool IsUtf8Free(const std::string &text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

gboolean OnFileAdded(GCabFile *file, gpointer)
{
    std::printf("  -- adding %s\n", gcab_file_get_name(file));
    return TRUE;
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

    GCabCabinet *cab = gcab_cabinet_new();
    GError *error = nullptr;
    GCabFolder *folder = nullptr;
    uint64_t folderInput = 0;
    bool ok = true;
    for (const Entry &entry : entries) {
        if (!folder || folderInput + entry.size > kFolderInputLimit) {
            folder =
                gcab_folder_new(options.compress ? GCAB_COMPRESSION_MSZIP : GCAB_COMPRESSION_NONE);
            if (!gcab_cabinet_add_folder(cab, folder, &error)) {
                g_object_unref(folder);
                ok = false;
                break;
            }
            g_object_unref(folder); // the cabinet holds it now
            folderInput = 0;
        }
        GFile *source = g_file_new_for_path(entry.path.c_str());
        GCabFile *file = gcab_file_new_with_file(entry.stored.c_str(), source);
        g_object_unref(source);
        if (!IsUtf8Free(entry.stored))
            gcab_file_set_attributes(file, gcab_file_get_attributes(file) |
                                               GCAB_FILE_ATTRIBUTE_NAME_IS_UTF);
        const bool added = gcab_folder_add_file(folder, file, FALSE, nullptr, &error);
        g_object_unref(file);
        if (!added) {
            ok = false;
            break;
        }
        folderInput += entry.size;
    }

    // Written beside the cabinet under a hidden name, renamed when complete.
    std::string temp;
    if (ok) {
        const size_t slash = cabinet.rfind('/');
        temp = (slash == std::string::npos ? std::string() : cabinet.substr(0, slash + 1)) + "." +
               cabinet.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0) {
            PrintError("cannot create '" + cabinet + "': " + std::strerror(errno));
            g_object_unref(cab);
            return 1;
        }
        ::fchmod(fd, 0644);
        ::close(fd);
        GFile *target = g_file_new_for_path(temp.c_str());
        GFileOutputStream *stream =
            g_file_replace(target, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error);
        g_object_unref(target);
        if (!stream) {
            ok = false;
        } else {
            ok = gcab_cabinet_write_simple(cab, G_OUTPUT_STREAM(stream), OnFileAdded, nullptr,
                                           nullptr, &error) &&
                 g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, &error);
            g_object_unref(stream);
        }
        if (ok && ::rename(temp.c_str(), cabinet.c_str()) != 0) {
            PrintError("cannot create '" + cabinet + "': " + std::strerror(errno));
            ::unlink(temp.c_str());
            g_object_unref(cab);
            return 1;
        }
    }
    g_object_unref(cab);
    if (!ok) {
        if (!temp.empty())
            ::unlink(temp.c_str());
        PrintError(std::string("cannot write the cabinet: ") +
                   (error ? error->message : "unknown error"));
        if (error)
            g_error_free(error);
        return 1;
    }
    std::printf("\nOperation Successful\n");
    return 0;
}

} // namespace zenolo::cabarc
