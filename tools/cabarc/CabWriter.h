#pragma once
// Writes a cabinet of given files. Every 32 KiB data block is compressed on its own (an MSZIP
// block that starts with an empty history), so the blocks are compressed on all cores at once
// and written in order; a block that would not shrink is kept as a stored deflate block. Readers
// that keep the previous block as history (cabextract, libgcab, Windows) read such blocks like
// any other, because a block that never refers back needs none.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace zenolo::cabarc {

struct CabMember
{
    std::string path;   // on disk
    std::string stored; // the name in the cabinet, "\\" separated
    uint64_t size = 0;
    time_t modified = 0;
};

struct CabWriteOptions
{
    bool compress = true; // MSZIP, else stored without compression (type NONE)
    int threads = 0;      // 0: the cores this process may run on
    int level = 1;        // deflate level (1 fastest ... 12 smallest)
    // Told before a member's first byte is read, in the cabinet's order.
    std::function<void(const CabMember &)> onMember;
};

// Writes the cabinet into the open file descriptor fd (from its start). Returns false with a
// text naming what failed (the file and the system's reason) in error.
bool WriteCabinet(int fd, const std::vector<CabMember> &members, const CabWriteOptions &options,
                  std::string &error);

// The checksum of a data block as the cabinet format defines it (seeded by the previous part).
uint32_t CabChecksum(const uint8_t *data, size_t size, uint32_t seed);

} // namespace zenolo::cabarc
