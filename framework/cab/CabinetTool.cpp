#include "framework/cab/CabinetTool.h"
#include "framework/app/PathRoots.h"

#include <mutex>

namespace zenolo {

namespace {

std::mutex g_lock;
std::wstring g_folder = kDefaultCabinetToolFolder;

} // namespace

std::wstring GetCabinetToolFolder()
{
    std::scoped_lock lock(g_lock);
    return g_folder;
}

bool SetCabinetToolFolder(std::wstring_view folder)
{
    if (folder.size() >= kPathSize)
        return false;
    std::scoped_lock lock(g_lock);
    g_folder = folder;
    return true;
}

std::wstring GetCabinetToolPath()
{
    std::wstring folder = GetCabinetToolFolder();
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    return folder + kCabinetToolName;
}

void ResetCabinetToolFolder()
{
    std::scoped_lock lock(g_lock);
    g_folder = kDefaultCabinetToolFolder;
}

} // namespace zenolo
