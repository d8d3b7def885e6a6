// The cabinet archiver on any bytes as a cabinet: listed, then unpacked with the stored paths
// into a fresh folder eight levels down a scratch root; whatever it writes must stay inside that
// folder. The whole root is looked at, so a member that climbs one level or seven is seen as
// well as one written beside the folder.

#include "tools/cabarc/CabTool.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace zenolo;

namespace {

const std::filesystem::path &Scratch()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::filesystem::path *folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zenolo-fuzz-cab-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        auto *made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Scratch(), ignored);
        });
        return made;
    }();
    return *folder;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The archiver reports on standard output; thousands of runs need not print it.
    if (!std::getenv("ZENOLO_FUZZ_VERBOSE"))
        std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace fs = std::filesystem;
    const fs::path cabinet = Scratch() / "input.cab";
    const fs::path top = Scratch() / "l1";
    const fs::path out = top / "l2" / "l3" / "l4" / "l5" / "l6" / "l7" / "out";
    std::ofstream(cabinet, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
    std::error_code ignored;
    fs::remove_all(top, ignored);
    fs::create_directories(out);

    cabarc::List(cabinet.string());
    cabarc::Options options;
    options.keepPaths = true;
    options.overwrite = true;
    cabarc::Extract(options, cabinet.string(), {}, out.string() + "/");

    // Nothing may land outside the folder it was unpacked into: in the whole root, only the
    // cabinet, the folders leading down to it and what lies inside it. No link anywhere (one
    // inside would lead out).
    const auto inside = [&](const fs::path &path) {
        auto [o, p] = std::mismatch(out.begin(), out.end(), path.begin(), path.end());
        return o == out.end();
    };
    const auto onTheWay = [&](const fs::path &path) {
        for (fs::path p = out; p != Scratch() && p.has_relative_path(); p = p.parent_path())
            if (p == path)
                return true;
        return false;
    };
    for (auto it = fs::recursive_directory_iterator(Scratch(), ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        const fs::path &path = it->path();
        if (it->is_symlink(ignored))
            std::abort();
        if (path != cabinet && !onTheWay(path) && !inside(path))
            std::abort();
    }
    return 0;
}
