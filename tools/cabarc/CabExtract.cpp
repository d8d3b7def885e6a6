// Extraction. Every stored name is checked before anything is written: one name that is
// absolute, carries a drive letter or climbs out with ".." fails the whole run. The library
// decompresses into a fresh hidden folder under flat names of our own; only after every file
// decompressed are they moved into place, one folder at a time and without following links,
// so a damaged cabinet leaves the destination as it was.

#include "tools/cabarc/CabTool.h"

#include <libgcab.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zenolo::cabarc {

namespace {

struct Member
{
    GCabFile *file = nullptr; // owned by the cabinet
    std::string name;         // as stored, "\\" separated, UTF-8
    bool selected = false;
    std::string staged; // flat name inside the staging folder
};

// Stored names without the UTF flag are in the writer's code page; Latin-1 is the closest
// guess and at least gives valid UTF-8 file names.
std::string StoredName(GCabFile *file)
{
    const char *raw = gcab_file_get_name(file);
    std::string name = raw ? raw : "";
    if (gcab_file_get_attributes(file) & GCAB_FILE_ATTRIBUTE_NAME_IS_UTF)
        return name;
    std::string utf8;
    for (unsigned char c : name) {
        if (c < 0x80) {
            utf8 += char(c);
        } else {
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

std::string BaseName(const std::string &stored)
{
    const size_t slash = stored.find_last_of("\\/");
    return slash == std::string::npos ? stored : stored.substr(slash + 1);
}

bool Selected(const std::vector<std::string> &masks, const std::string &stored)
{
    if (masks.empty())
        return true;
    for (std::string mask : masks) {
        if (MatchMask(mask, BaseName(stored)))
            return true;
        for (char &c : mask)
            if (c == '/')
                c = '\\';
        if (MatchMask(mask, stored))
            return true;
    }
    return false;
}

bool MakeFolders(const std::string &path)
{
    std::string prefix;
    size_t start = 0;
    if (!path.empty() && path[0] == '/') {
        prefix = "/";
        start = 1;
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        prefix += (prefix.empty() || prefix.back() == '/') ? part : "/" + part;
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

void RemoveStaging(const std::string &staging)
{
    if (DIR *dir = ::opendir(staging.c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((staging + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(staging.c_str());
}

// Why the library's extraction failed, in the words of the cause: a disk that takes no more is
// a full disk (whatever the cabinet holds), a file that cannot be written a writing problem, and
// only what remains a damaged cabinet.
std::string ExtractFailureText(const GError *gerror)
{
    if (!gerror)
        return "the cabinet is damaged: data could not be read";
    const std::string message = gerror->message ? gerror->message : "";
    const bool full = g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_NO_SPACE) ||
                      message.find(std::strerror(ENOSPC)) != std::string::npos ||
                      message.find(std::strerror(EFBIG)) != std::string::npos ||
                      message.find(std::strerror(EDQUOT)) != std::string::npos;
    if (full)
        return "the disk is full: there is no room left to unpack the cabinet (" + message + ")";
    if (g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED) ||
        g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_READ_ONLY))
        return "cannot write into the destination: " + message;
    return "the cabinet is damaged: " + message;
}

// The bytes free to an ordinary writer on the file system holding path; UINT64_MAX when it
// cannot be asked.
std::uint64_t FreeBytes(const std::string &path)
{
    struct statvfs info
    {
    };
    if (::statvfs(path.c_str(), &info) != 0)
        return UINT64_MAX;
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

std::string NoRoomText(std::uint64_t needed, std::uint64_t free)
{
    return "the disk is full: there is no room left to unpack the cabinet (" +
           std::to_string(needed) + " bytes to write, " + std::to_string(free) + " bytes free)";
}

struct ExtractContext
{
    std::map<GCabFile *, Member *> members;
    int counter = 0;
    std::string staging;
    std::string failure;
    std::uint64_t remaining = 0; // bytes still to be written
};

gboolean OnExtractFile(GCabFile *file, gpointer data)
{
    auto *context = static_cast<ExtractContext *>(data);
    const auto it = context->members.find(file);
    if (it == context->members.end() || !it->second->selected || !context->failure.empty())
        return FALSE;
    // The disk may have filled since the run began (others write to it too): a file is begun
    // only when what is left to write still fits.
    const std::uint64_t free = FreeBytes(context->staging);
    if (free < context->remaining) {
        context->failure = NoRoomText(context->remaining, free);
        return FALSE;
    }
    context->remaining -= std::min<std::uint64_t>(context->remaining, gcab_file_get_size(file));
    // A flat name of ours: the library never sees a stored path.
    it->second->staged = "f" + std::to_string(context->counter++);
    // An empty file is made here: the library has nothing to decompress for it, and libgcab 1.5
    // loses its decompressor's state when it is asked to.
    if (gcab_file_get_size(file) == 0) {
        const int fd = ::open((context->staging + "/" + it->second->staged).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            context->failure =
                errno == ENOSPC || errno == EDQUOT
                    ? std::string("the disk is full: there is no room left to "
                                  "unpack the cabinet (") +
                          std::strerror(errno) + ")"
                    : std::string("cannot write into the destination: ") + std::strerror(errno);
        else
            ::close(fd);
        return FALSE;
    }
    gcab_file_set_extract_name(file, it->second->staged.c_str());
    return TRUE;
}

// Moves one staged file to relative (a "/" path checked safe) below the destination folder.
// Folders on the way are created; a link on the way is refused rather than followed.
bool PlaceFile(int stagingFd, const std::string &staged, int rootFd, const std::string &relative,
               bool overwrite, std::string &error, bool &skipped)
{
    skipped = false;
    int dirFd = ::dup(rootFd);
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        if (slash == std::string::npos)
            break;
        const std::string part = relative.substr(start, slash - start);
        start = slash + 1;
        if (::mkdirat(dirFd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create folder '" + part + "': " + std::strerror(errno);
            ::close(dirFd);
            return false;
        }
        const int next =
            ::openat(dirFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dirFd);
        if (next < 0) {
            error = "cannot enter folder '" + part + "': " + std::strerror(errno);
            return false;
        }
        dirFd = next;
    }
    const std::string leaf = relative.substr(start);
    struct stat st
    {
    };
    if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "'" + relative + "' is a folder";
            ::close(dirFd);
            return false;
        }
        if (!overwrite) {
            skipped = true;
            ::close(dirFd);
            return true;
        }
    }
    // rename replaces a link itself, never what it points to.
    const bool ok = ::renameat(stagingFd, staged.c_str(), dirFd, leaf.c_str()) == 0;
    if (!ok)
        error = "cannot write '" + relative + "': " + std::strerror(errno);
    ::close(dirFd);
    return ok;
}

GCabCabinet *Open(const std::string &path, GInputStream **stream, std::string &error)
{
    GFile *file = g_file_new_for_path(path.c_str());
    GError *gerror = nullptr;
    GFileInputStream *input = g_file_read(file, nullptr, &gerror);
    g_object_unref(file);
    if (!input) {
        error = "cannot open cabinet '" + path + "': " + (gerror ? gerror->message : "");
        if (gerror)
            g_error_free(gerror);
        return nullptr;
    }
    GCabCabinet *cab = gcab_cabinet_new();
    if (!gcab_cabinet_load(cab, G_INPUT_STREAM(input), nullptr, &gerror)) {
        error = "'" + path + "' is not a readable cabinet: " + (gerror ? gerror->message : "");
        if (gerror)
            g_error_free(gerror);
        g_object_unref(cab);
        g_object_unref(input);
        return nullptr;
    }
    *stream = G_INPUT_STREAM(input);
    return cab;
}

std::vector<Member> Members(GCabCabinet *cab)
{
    std::vector<Member> members;
    GPtrArray *folders = gcab_cabinet_get_folders(cab);
    for (guint i = 0; folders && i < folders->len; ++i) {
        auto *folder = static_cast<GCabFolder *>(g_ptr_array_index(folders, i));
        GSList *files = gcab_folder_get_files(folder);
        for (GSList *l = files; l; l = l->next) {
            auto *file = static_cast<GCabFile *>(l->data);
            members.push_back({file, StoredName(file), false, {}});
        }
        g_slist_free(files);
    }
    return members;
}

} // namespace

int Extract(const Options &options, const std::string &cabinet,
            const std::vector<std::string> &masks, const std::string &folderArgument)
{
    std::string error;
    GInputStream *stream = nullptr;
    GCabCabinet *cab = Open(cabinet, &stream, error);
    if (!cab) {
        PrintError(error);
        return 1;
    }
    std::vector<Member> members = Members(cab);
    for (const Member &member : members) {
        if (!IsSafeStoredName(member.name)) {
            PrintError("refused: the cabinet holds the name '" + member.name +
                       "', which leads outside the destination folder");
            g_object_unref(cab);
            g_object_unref(stream);
            return 1;
        }
    }

    std::string destination = folderArgument;
    for (char &c : destination)
        if (c == '\\')
            c = '/';
    while (destination.size() > 1 && destination.back() == '/')
        destination.pop_back();
    if (destination.empty())
        destination = ".";
    std::printf("Extracting file(s) from cabinet '%s':\n", cabinet.c_str());

    ExtractContext context;
    int selectedCount = 0;
    std::uint64_t total = 0;
    for (Member &member : members) {
        member.selected = Selected(masks, member.name);
        selectedCount += member.selected;
        if (member.selected)
            total += gcab_file_get_size(member.file);
        context.members[member.file] = &member;
    }
    context.remaining = total;
    // What the run will write, known before its first byte: more than it may write is refused
    // here, whatever the cabinet's own size.
    if (total > options.limit) {
        PrintError("refused: the cabinet unpacks to " + std::to_string(total) +
                   " bytes, more than the " + std::to_string(options.limit) +
                   " bytes it may unpack to");
        g_object_unref(cab);
        g_object_unref(stream);
        return 1;
    }

    auto fail = [&](const std::string &text, const std::string &staging) {
        if (!staging.empty())
            RemoveStaging(staging);
        PrintError(text);
        g_object_unref(cab);
        g_object_unref(stream);
        return 1;
    };
    if (!MakeFolders(destination))
        return fail("cannot create folder '" + destination + "': " + std::strerror(errno), {});
    if (const std::uint64_t free = FreeBytes(destination); free < total)
        return fail(NoRoomText(total, free), {});
    std::string staging = destination + "/.cabarc-XXXXXX";
    if (!::mkdtemp(staging.data()))
        return fail("cannot write into '" + destination + "': " + std::strerror(errno), {});

    context.staging = staging;
    GFile *stagingFile = g_file_new_for_path(staging.c_str());
    GError *gerror = nullptr;
    const bool extracted =
        gcab_cabinet_extract(cab, stagingFile, OnExtractFile, nullptr, &context, nullptr, &gerror);
    g_object_unref(stagingFile);
    if (!extracted) {
        const std::string text = ExtractFailureText(gerror);
        if (gerror)
            g_error_free(gerror);
        return fail(text, staging);
    }
    if (!context.failure.empty())
        return fail(context.failure, staging);

    const int stagingFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int rootFd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = stagingFd >= 0 && rootFd >= 0;
    if (!ok)
        error = std::string("cannot write into '") + destination + "': " + std::strerror(errno);
    for (const Member &member : members) {
        if (!ok)
            break;
        if (!member.selected || member.staged.empty())
            continue;
        std::string relative = options.keepPaths ? member.name : BaseName(member.name);
        for (char &c : relative)
            if (c == '\\')
                c = '/';
        bool skipped = false;
        ok = PlaceFile(stagingFd, member.staged, rootFd, relative, options.overwrite, error,
                       skipped);
        if (ok)
            std::printf(skipped ? "  -- skipping %s (exists)\n" : "  -- extracting %s\n",
                        member.name.c_str());
    }
    if (stagingFd >= 0)
        ::close(stagingFd);
    if (rootFd >= 0)
        ::close(rootFd);
    if (!ok)
        return fail(error, staging);
    RemoveStaging(staging);
    g_object_unref(cab);
    g_object_unref(stream);
    if (selectedCount == 0)
        std::printf("  (no file matches)\n");
    std::printf("\nOperation Successful\n");
    return 0;
}

int List(const std::string &cabinet)
{
    std::string error;
    GInputStream *stream = nullptr;
    GCabCabinet *cab = Open(cabinet, &stream, error);
    if (!cab) {
        PrintError(error);
        return 1;
    }
    std::printf("Listing of cabinet file '%s':\n\n", cabinet.c_str());
    for (const Member &member : Members(cab))
        std::printf("   %-40s %10u\n", member.name.c_str(), gcab_file_get_size(member.file));
    g_object_unref(cab);
    g_object_unref(stream);
    std::printf("\nOperation Successful\n");
    return 0;
}

} // namespace zenolo::cabarc
