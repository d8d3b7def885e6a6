#pragma once
// The cabinet archiver's parts. Command lines it accepts (options before the command):
//
//   cabarc [-r] [-p] [-m MSZIP|NONE] N <cabinet> <file or mask>...
//       New cabinet of the files matching the masks, relative to the current folder. -r also
//       searches the masks' sub-folders; -p stores the paths as found ("Input\\Images\\a.jpg"),
//       else only file names.
//   cabarc [-o] [-p] [-l <bytes>] X <cabinet> [<mask>...] [<folder>/]
//       Extracts the files matching the masks (all when none) into folder (else the current
//       folder). -o overwrites existing files; -p keeps the stored paths. Before anything is
//       written the sizes the cabinet gives its files are added up: more than -l allows, or more
//       than the disk under folder has free, refuses the run; the free space is looked at again
//       before each file. (The library writes each file exactly at its given size.)
//   cabarc L <cabinet>
//       Lists the stored names.
//
// Names are stored with "\\" and matched as Windows matches masks: without regard to case, and
// "*.*" also matches names without a dot. A successful run ends with the line
// "Operation Successful"; a failed one with a line beginning "ERROR:".

#include <cstdint>
#include <string>
#include <vector>

namespace zenolo::cabarc {

struct Options
{
    bool recurse = false;   // -r
    bool keepPaths = false; // -p
    bool overwrite = false; // -o
    bool compress = true;   // -m MSZIP (default) or -m NONE
    // -l: the most bytes an extraction may write.
    std::uint64_t limit = UINT64_MAX;
};

// Windows mask matching of one name component (no separators).
bool MatchMask(const std::string &mask, const std::string &name);

// A stored name that may be written below a folder: not empty, not absolute, no drive letter,
// no "." or ".." component, no empty component, no control characters.
bool IsSafeStoredName(const std::string &name);

// Each returns the process exit code (0 on success) after printing its own report.
int Pack(const Options &options, const std::string &cabinet, const std::vector<std::string> &masks);
int Extract(const Options &options, const std::string &cabinet,
            const std::vector<std::string> &masks, const std::string &folder);
int List(const std::string &cabinet);

// Prints "ERROR: <text>" to standard output (the line callers read) and standard error.
void PrintError(const std::string &text);

} // namespace zenolo::cabarc
