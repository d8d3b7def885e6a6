#pragma once
// The free space GetDiskFreeSpace reports can be capped: a test sees a disk with that much room
// whatever the machine's disk holds.

#include <cstdint>

namespace zenolo {

// The most free space GetDiskFreeSpace reports from now on; UINT64_MAX, the default, reports the
// disk's own.
void SetDiskFreeSpaceCap(std::uint64_t bytes);

} // namespace zenolo
