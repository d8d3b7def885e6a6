/*
 * Holds the archiver's folder and the unpack bounds process-wide behind one mutex; getters copy
 * them out under it, and the tool path and allowance are computed from those copies without the
 * lock.
 */
#include "framework/cab/CabinetTool.h"
#include "framework/app/PathRoots.h"

#include <algorithm>
#include <mutex>

namespace zenolo {

namespace {

std::mutex g_lock;
std::wstring g_folder = kDefaultCabinetToolFolder;
UnpackBounds g_unpack;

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

void SetUnpackBounds(const UnpackBounds &bounds)
{
    std::scoped_lock lock(g_lock);
    g_unpack = bounds;
}

UnpackBounds GetUnpackBounds()
{
    std::scoped_lock lock(g_lock);
    return g_unpack;
}

std::uint64_t UnpackAllowance(std::uint64_t packedBytes)
{
    const UnpackBounds bounds = GetUnpackBounds();
    // A zero ratio only guards the division (the product is then zero and the floor applies); a
    // product that would overflow saturates at UINT64_MAX.
    const std::uint64_t byRatio =
        packedBytes > UINT64_MAX / std::max<std::uint64_t>(bounds.ratio, 1)
            ? UINT64_MAX
            : packedBytes * bounds.ratio;
    // With the defaults a 1 MB cabinet gets max(64 MB, 32 MB) = 64 MB, below the 4 GB total.
    return std::min(bounds.total, std::max(bounds.floor, byRatio));
}

} // namespace zenolo
