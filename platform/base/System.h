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

// The allocator of a program whose threads come and go (photo preparation, decoders, transfers):
// a few heaps shared by all threads instead of one per thread, each heap's freed memory held
// until it is given back, and large blocks straight from the system. Called once at the very
// start of main, before any thread starts.
void SetUpMemoryAllocator();

// Gives the free memory of every heap back to the system: for the moments when much was just
// freed (a batch of photos prepared, a page left and its work saved). It walks every heap and
// takes milliseconds on a large one: call it on a background thread, never the window's. The
// seconds it took.
double GiveBackFreeMemory();

} // namespace zenolo
