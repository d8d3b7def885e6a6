#include "platform/base/Path.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace zenolo {
namespace {

bool Exists(const std::string &native)
{
    struct stat st;
    return ::lstat(native.c_str(), &st) == 0;
}

std::vector<std::string> SplitNative(std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool IsFolderNative(const std::string &native)
{
    struct stat st;
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of folder whose name equals name without regard to case; several candidates give
// the smallest, so the choice never depends on the order the folder lists them in. A component
// with more path after it can only be a folder: then files of that name are passed over.
bool FindNoCase(const std::string &folder, const std::string &name, std::string &found,
                bool foldersOnly = false)
{
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    const std::wstring wanted = FromUtf8(name);
    const auto ascii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
    };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    const bool wantedAscii = ascii(name);
    bool any = false;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view candidate = entry->d_name;
        // Case folding keeps every character's length in UTF-8: names of another length differ.
        if (candidate.size() != name.size() || candidate == "." || candidate == "..")
            continue;
        const bool same =
            wantedAscii && ascii(candidate)
                ? std::equal(candidate.begin(), candidate.end(), name.begin(),
                             [&](char a, char b) { return lower(a) == lower(b); })
                : EqualsNoCase(FromUtf8(candidate), wanted);
        if (same && foldersOnly && entry->d_type != DT_DIR &&
            (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK
                 ? true
                 : !IsFolderNative((folder.empty() ? std::string(".") : folder) + "/" +
                                   std::string(candidate))))
            continue;
        if (same && (!any || candidate < found)) {
            found = candidate;
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

std::string Join(const std::string &folder, const std::string &name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace

std::string ToNativePath(std::wstring_view path)
{
    std::string native = ToUtf8(path);
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

std::wstring FromNativePath(std::string_view nativePath)
{
    std::wstring path = FromUtf8(nativePath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

namespace {

// The walk of ResolveNativePath; with folderWanted the last component, too, is matched only to
// a folder (the folder something is to be made in).
std::string ResolveNative(std::wstring_view path, bool folderWanted)
{
    const std::string native = ToNativePath(path);
    if (native.empty() || Exists(native))
        return native;
    const bool absolute = native.front() == '/';
    const bool trailing = native.size() > 1 && native.back() == '/';
    const std::vector<std::string> parts = SplitNative(native);
    std::string current = absolute ? "/" : "";
    // Most often the folder is there as spelt and only the name is new (a file about to be
    // written) or spelt in another case: one look at the folder instead of one per component.
    // The walk below would keep every component of such a folder as it is, so the result is
    // the same.
    if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
        std::string folder = current;
        for (size_t k = 0; k + 1 < parts.size(); ++k)
            folder = Join(folder, parts[k]);
        if (folder.empty() || Exists(folder)) {
            std::string found;
            std::string resolved = Join(folder, FindNoCase(folder, parts.back(), found, folderWanted)
                                                    ? found
                                                    : parts.back());
            if (trailing && resolved.back() != '/')
                resolved += '/';
            return resolved;
        }
    }
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        const std::string exact = Join(current, part);
        if (part == "." || part == ".." || Exists(exact)) {
            current = exact;
            continue;
        }
        std::string found;
        if (!FindNoCase(current, part, found, folderWanted || i + 1 < parts.size()))
            break;
        current = Join(current, found);
    }
    // Past the last existing component the names are kept as given: new files and folders.
    for (; i < parts.size(); ++i)
        current = Join(current, parts[i]);
    if (trailing && !current.empty() && current.back() != '/')
        current += '/';
    return current;
}

} // namespace

std::string ResolveNativePath(std::wstring_view path)
{
    return ResolveNative(path, false);
}

std::string ResolveNativeFolderPath(std::wstring_view path)
{
    return ResolveNative(path, true);
}

std::string ResolveNativeTargetPath(std::wstring_view path)
{
    std::string native = ToNativePath(path);
    const bool trailing = native.size() > 1 && native.back() == '/';
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const size_t slash = native.rfind('/');
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    // "." and ".." name a folder that is there already, never one being made.
    if (name.empty() || name == "." || name == "..")
        return ResolveNativePath(path);
    std::string resolved;
    if (slash == std::string::npos)
        resolved = name;
    else if (slash == 0)
        resolved = "/" + name;
    else
        resolved = Join(ResolveNative(FromUtf8(native.substr(0, slash)), true), name);
    if (trailing)
        resolved += '/';
    return resolved;
}

std::wstring ResolvePath(std::wstring_view path)
{
    return FromNativePath(ResolveNativePath(path));
}

bool IsPathSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool IsAbsolutePath(std::wstring_view path)
{
    return !path.empty() && IsPathSeparator(path.front());
}

std::wstring CombinePath(std::wstring_view folder, std::wstring_view name)
{
    if (folder.empty() || IsAbsolutePath(name))
        return std::wstring(name);
    std::wstring out(folder);
    if (!IsPathSeparator(out.back()))
        out += L'\\';
    size_t skip = 0;
    while (skip < name.size() && IsPathSeparator(name[skip]))
        ++skip;
    out.append(name.substr(skip));
    return out;
}

std::wstring GetFileName(std::wstring_view path)
{
    const size_t pos = path.find_last_of(L"\\/");
    return std::wstring(pos == std::wstring_view::npos ? path : path.substr(pos + 1));
}

std::wstring GetParentFolder(std::wstring_view path)
{
    const size_t pos = path.find_last_of(L"\\/");
    return pos == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, pos));
}

std::wstring GetBaseName(std::wstring_view path)
{
    std::wstring name = GetFileName(path);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot != 0)
        name.resize(dot);
    return name;
}

std::wstring GetExtension(std::wstring_view path)
{
    const std::wstring name = GetFileName(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? std::wstring() : name.substr(dot);
}

std::wstring WithoutTrailingSeparator(std::wstring_view path)
{
    while (path.size() > 1 && IsPathSeparator(path.back()))
        path.remove_suffix(1);
    return std::wstring(path);
}

namespace {

// Components after "." and ".." are applied; false when ".." climbs above the start.
bool Normalise(std::wstring_view path, std::vector<std::wstring> &out)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring_view::npos)
            end = path.size();
        const std::wstring_view part = path.substr(start, end - start);
        if (part == L"..") {
            if (out.empty())
                return false;
            out.pop_back();
        } else if (!part.empty() && part != L".") {
            out.emplace_back(part);
        }
        start = end + 1;
    }
    return true;
}

} // namespace

bool IsPathInside(std::wstring_view root, std::wstring_view path)
{
    if (IsAbsolutePath(root) != IsAbsolutePath(path))
        return false;
    std::vector<std::wstring> r, p;
    if (!Normalise(root, r) || !Normalise(path, p) || p.size() < r.size())
        return false;
    for (size_t i = 0; i < r.size(); ++i) {
        if (!EqualsNoCase(r[i], p[i]))
            return false;
    }
    return true;
}

bool MatchWildcard(std::wstring_view pattern, std::wstring_view name)
{
    if (pattern == L"*" || pattern == L"*.*")
        return true;
    size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == L'?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

} // namespace zenolo
