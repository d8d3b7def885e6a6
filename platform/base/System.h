#pragma once
// Facts about the machine and the process.

#include <optional>
#include <string>
#include <string_view>

namespace zenolo {

std::wstring GetHostName();
std::wstring GetUserName();
int GetCurrentProcessId();
// Environment variables as wide text; nullopt when unset.
std::optional<std::wstring> GetEnvironmentVariable(std::wstring_view name);

// Blocks of a megabyte and more (decoded photos, their scaled copies) are given back to the
// system when freed, whichever thread freed them. Without it the allocator raises its own
// threshold after the first such block and keeps later ones in per-thread heaps, so photos
// prepared on several threads leave their memory held long after. Called once at start.
void ReturnLargeBlocksToTheSystem();

} // namespace zenolo
