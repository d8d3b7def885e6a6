#pragma once
// Paths at the OS boundary. Inside the system a path keeps the "\\" form; here it becomes a
// native "/" path. Files that must already exist are found even when the case of a component
// differs from the name on disk (the system's stored paths were written for a case-insensitive
// file system). What is created or written (a file, a folder, a copy's or a rename's target) is
// named exactly as given: a file spelt in another case beside it is never its target.

#include <string>
#include <string_view>

namespace zenolo {

// "\\" -> "/", UTF-8. No look at the disk.
std::string ToNativePath(std::wstring_view path);
// "/" -> "\\", from UTF-8.
std::wstring FromNativePath(std::string_view nativePath);

// The native path of an existing file or folder, matching each component without regard to case
// where the exact name does not exist; components past the last existing one keep their
// spelling. Use for every path handed to the OS.
std::string ResolveNativePath(std::wstring_view path);
// The native path of a file or folder about to be created, written, replaced or made the
// target of a copy, move or link: the folders it lies in are found as ResolveNativePath finds
// them, its own name is taken exactly as given. Use for every path the OS is asked to create or
// write; an existing file of that name in another case is another file.
std::string ResolveNativeTargetPath(std::wstring_view path);
// The native path of a folder to be made (or made sure of) or extracted into: an existing
// folder is found as ResolveNativePath finds it, since a second folder spelt in another case
// would hide what the first holds; a file of that name in another case is never it, and a
// folder not there in any case keeps the spelling given.
std::string ResolveNativeFolderPath(std::wstring_view path);
// The system form of ResolveNativePath (the spelling on disk).
std::wstring ResolvePath(std::wstring_view path);

// Text helpers on the system form; "/" is taken as a separator too.
bool IsPathSeparator(wchar_t c);
bool IsAbsolutePath(std::wstring_view path);
// folder + "\\" + name, without doubling the separator; an absolute name is returned as is.
std::wstring CombinePath(std::wstring_view folder, std::wstring_view name);
// Text after the last separator.
std::wstring GetFileName(std::wstring_view path);
// Text before the last separator (empty when there is none).
std::wstring GetParentFolder(std::wstring_view path);
// File name without its last extension.
std::wstring GetBaseName(std::wstring_view path);
// The last extension with its dot ("" when none).
std::wstring GetExtension(std::wstring_view path);
// The folder's last separator removed.
std::wstring WithoutTrailingSeparator(std::wstring_view path);

// True when path, after "." and ".." are resolved textually, lies inside root (or is root).
// Both in the same form; case-insensitive. For names taken from downloaded data.
bool IsPathInside(std::wstring_view root, std::wstring_view path);

// Wildcard match of "*" and "?" without regard to case ("*.*" matches every name).
bool MatchWildcard(std::wstring_view pattern, std::wstring_view name);

} // namespace zenolo
