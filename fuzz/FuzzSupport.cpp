/*
 * Gives the harnesses a private scratch folder, made on first use and removed by an exit handler,
 * and helpers that give it and the demo folder in backslash-separated form. InitBase, once per
 * process, installs silent message boxes and an exit hook that does nothing. It registers the
 * element types and points the settings' roots at the scratch folder.
 */
#include "fuzz/FuzzSupport.h"

#include "framework/app/ReportContext.h"
#include "framework/app/Settings.h"
#include "framework/xml/ElementTypes.h"

#include <fstream>
#include <system_error>

namespace zenolo::fuzz {

namespace {

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(), ignored);
}

} // namespace

const std::filesystem::path &Scratch()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::filesystem::path *folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zenolo-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so afterwards the pattern string holds
        // the folder's path; failure aborts the process.
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        auto *made = new std::filesystem::path(pattern);
        std::atexit(RemoveScratch);
        return made;
    }();
    return *folder;
}

std::wstring ScratchSystemPath()
{
    std::wstring s = Scratch().wstring();
    for (auto &c : s)
        if (c == L'/')
            c = L'\\';
    return s;
}

std::wstring WriteScratchFile(std::string_view name, const uint8_t *data, size_t size)
{
    std::ofstream(Scratch() / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
    return ScratchSystemPath() + L"\\" + std::wstring(name.begin(), name.end());
}

std::wstring DemoFolder()
{
    std::wstring s = std::filesystem::path(ZENOLO_SOURCE_DIR "/demo").wstring();
    for (auto &c : s)
        if (c == L'/')
            c = L'\\';
    return s;
}

void InitBase()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static QuietBoxes boxes;
    SetMessageBoxSink(&boxes);
    SetExitHook([](int) {});
    // Registers the framework's element types only when "ImageResourceList" has no id yet, so they
    // are not registered twice.
    if (!GetElementTypeId(L"ImageResourceList"))
        RegisterFrameworkElementTypes();
    SetSetting(Setting::ServerRoot, ScratchSystemPath());
    SetSetting(Setting::HostRoot, ScratchSystemPath());
    SetSetting(Setting::ClientRoot, ScratchSystemPath() + L"\\Client");
    SetSetting(Setting::WorkFolder, ScratchSystemPath() + L"\\Client\\Temp");
    // The settings only name the client and work folders; this creates them on disk.
    std::filesystem::create_directories(Scratch() / "Client" / "Temp");
}

} // namespace zenolo::fuzz
