// The cabinet archiver: see CabTool.h for the command lines.

#include "tools/cabarc/CabTool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zenolo::cabarc;

namespace {

// Prints the command line, including the -l option that main parses.
void PrintUsage()
{
    std::printf("Usage: cabarc [-r] [-p] [-o] [-m MSZIP|NONE] <command> <cabinet> [<files>...] "
                "[<folder>/]\n"
                "Commands:\n"
                "  N   create a new cabinet of the files or masks given\n"
                "  X   extract files (all, or those matching the masks) into folder\n"
                "  L   list the contents of a cabinet\n"
                "Options:\n"
                "  -r  recurse into sub-folders when packing\n"
                "  -p  keep the paths of files (packing and extracting)\n"
                "  -o  overwrite existing files when extracting\n"
                "  -m  compression: MSZIP (default) or NONE\n"
                "  -l  the most bytes an extraction may write\n");
}

// A last argument ending in '/' or '\\' is taken as the extraction folder rather than as a mask.
bool IsFolderArgument(const std::string &text)
{
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

} // namespace

int main(int argc, char **argv)
{
    std::printf("Zenolo Cabinet Archiver\n\n");
    Options options;
    int i = 1;
    // Options are exactly two characters starting with '-' or '/'. Parsing stops at the first
    // argument of any other shape, which must be the one-letter command.
    for (; i < argc && (argv[i][0] == '-' || argv[i][0] == '/') && std::strlen(argv[i]) == 2; ++i) {
        switch (argv[i][1]) {
        case 'r':
        case 'R':
            options.recurse = true;
            break;
        case 'p':
        case 'P':
            options.keepPaths = true;
            break;
        case 'o':
        case 'O':
            options.overwrite = true;
            break;
        case 'l':
        case 'L': {
            char *end = nullptr;
            // The value must start with a digit, so "-5" is refused before strtoull, which would
            // accept a sign.
            if (i + 1 >= argc || argv[i + 1][0] < '0' || argv[i + 1][0] > '9') {
                PrintError("option -l needs a number of bytes");
                return 1;
            }
            errno = 0;
            const unsigned long long limit = std::strtoull(argv[++i], &end, 10);
            // errno catches a number too large for the type. The *end test refuses trailing text
            // such as "10k".
            if (errno != 0 || !end || *end != '\0') {
                PrintError(std::string("option -l needs a number of bytes, not '") + argv[i] +
                           "'");
                return 1;
            }
            options.limit = limit;
            break;
        }
        case 'm':
        case 'M': {
            if (i + 1 >= argc) {
                PrintError("option -m needs a compression type");
                return 1;
            }
            const std::string type = argv[++i];
            if (type == "MSZIP" || type == "mszip") {
                options.compress = true;
            } else if (type == "NONE" || type == "none") {
                options.compress = false;
            } else {
                PrintError("unknown compression type '" + type + "'");
                return 1;
            }
            break;
        }
        default:
            PrintError(std::string("unknown option '") + argv[i] + "'");
            PrintUsage();
            return 1;
        }
    }
    // After the options, a one-character command and a cabinet name are needed.
    if (i + 1 >= argc || std::strlen(argv[i]) != 1) {
        PrintUsage();
        PrintError("a command and a cabinet are needed");
        return 1;
    }
    const char command = argv[i][0];
    const std::string cabinet = argv[i + 1];
    // Whatever follows the cabinet name: files or masks to pack, or masks and an optional folder
    // to extract.
    std::vector<std::string> rest(argv + i + 2, argv + argc);

    switch (command) {
    case 'N':
    case 'n':
        if (rest.empty()) {
            PrintError("no files to add");
            return 1;
        }
        // The result of Pack becomes the exit status, as with Extract and List.
        return Pack(options, cabinet, rest);
    case 'X':
    case 'x': {
        std::string folder;
        // The folder is removed from the masks, so "X a.cab out/" extracts everything into out/.
        if (!rest.empty() && IsFolderArgument(rest.back())) {
            folder = rest.back();
            rest.pop_back();
        }
        return Extract(options, cabinet, rest, folder);
    }
    case 'L':
    case 'l':
        return List(cabinet);
    default:
        PrintUsage();
        PrintError(std::string("unknown command '") + command + "'");
        return 1;
    }
}
