#pragma once
// The volume of the default sound output, as the two 16-bit channels of one 32-bit word (left in
// the low half). The audio mixer scales what it plays by it; the volume slider sets it.

#include <cstdint>

namespace zenolo {

std::uint32_t GetWaveOutVolume();
void SetWaveOutVolume(std::uint32_t volume);

} // namespace zenolo
