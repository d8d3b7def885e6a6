#pragma once
// Pixel loops split into slices of rows that run side by side on one persistent pool of threads
// (one per core but the caller's), the way MLT's mlt_slices serves its filters. The pool is made
// at the first parallel call and lives with the process, so a photo import does not start and
// end threads of its own for every pass. Several callers may run slices at once: each waits
// only for its own slices and runs queued slices (its own or others') while it waits.

#include <cstdint>
#include <functional>

namespace zenolo {

// Runs work(first, end) over [0, count) in contiguous slices. One slice (the single-thread
// path, on the calling thread) when count < 2 or the whole job is smaller than minimumTotal
// (count x costPerItem). Each item is handled by exactly one slice, so a loop whose items write
// only their own output gives the same result however it is split. Returns when every slice has
// ended.
void RunSlices(int count, std::int64_t costPerItem, std::int64_t minimumTotal,
               const std::function<void(int first, int end)> &work);

// Threads the pool runs besides the caller (tests and benchmarks read it); 0 before first use.
int SlicePoolThreads();

} // namespace zenolo
