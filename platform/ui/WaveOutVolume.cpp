/*
 * Holds the output volume in one atomic word that any thread may read or replace whole.
 */
#include "platform/ui/WaveOutVolume.h"

#include <atomic>

namespace zenolo {

namespace {
// Both 16-bit halves start at 0xFFFF, so each channel starts at full volume.
std::atomic<std::uint32_t> g_volume{0xFFFFFFFFu};
} // namespace

std::uint32_t GetWaveOutVolume()
{
    return g_volume.load();
}

void SetWaveOutVolume(std::uint32_t volume)
{
    g_volume.store(volume);
}

} // namespace zenolo
