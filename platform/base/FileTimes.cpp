/*
 * Reads a file's birth time with statx, asking for the modification time in the same call and
 * using it when stx_mask shows no birth time came back; either becomes whole milliseconds.
 */
#include "platform/base/FileTimes.h"

#include "platform/base/Path.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace zenolo {

std::optional<int64_t> GetFileCreationMs(std::wstring_view path)
{
    const std::string native = ResolveNativePath(path);
    struct statx info = {};
    if (::statx(AT_FDCWD, native.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    const struct statx_timestamp &t = (info.stx_mask & STATX_BTIME) ? info.stx_btime
                                                                     : info.stx_mtime;
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace zenolo
