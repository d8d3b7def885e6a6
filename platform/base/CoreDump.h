#pragma once
// Keeping secrets out of core dumps: once the program has held card data, a crash must not write
// its memory to disk, where the number typed into a field (or a freed copy of it) would lie.

namespace zenolo {

// Makes the process non-dumpable for the rest of its life (no core file, no ptrace attach by
// other processes of the user). True when it took effect.
bool ExcludeFromCoreDumps();
// True when the process is non-dumpable.
bool IsExcludedFromCoreDumps();

} // namespace zenolo
