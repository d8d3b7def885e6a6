// The cabinet archiver on any bytes as a cabinet: listed, then unpacked with the stored paths
// into a fresh folder; whatever it writes must stay inside that folder.

#include "tools/cabarc/CabTool.h"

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
    const std::filesystem::path cabinet = Scratch() / "input.cab";
    const std::filesystem::path out = Scratch() / "out";
    std::ofstream(cabinet, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    std::filesystem::create_directories(out);

    cabarc::List(cabinet.string());
    cabarc::Options options;
    options.keepPaths = true;
    options.overwrite = true;
    cabarc::Extract(options, cabinet.string(), {}, out.string() + "/");

    // Nothing may land outside the folder it was unpacked into.
    for (const auto &entry : std::filesystem::directory_iterator(Scratch()))
        if (entry.path() != cabinet && entry.path() != out)
            std::abort();
    return 0;
}
