#pragma once
// Paths as the tests hand them to the system: the "\\" form, and the folder of the built programs.

#include "platform/base/Text.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zenolo::test {

// A path in the system's own form ("\\" separators).
inline std::wstring SystemPath(const std::filesystem::path &path)
{
    std::wstring text = FromUtf8(path.string());
    for (wchar_t &c : text) {
        if (c == L'/')
            c = L'\\';
    }
    return text;
}

// The programs' folder: as CTest names it, else beside this test's folder (build/bin).
inline std::filesystem::path ProgramFolder()
{
    if (std::getenv("ZENOLO_BIN_DIR"))
        return BinDir();
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
}

} // namespace zenolo::test
