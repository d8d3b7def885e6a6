#pragma once
// A look at a style's installation between its steps (tests: a Cancel clicked at that moment).

#include <functional>

namespace zenolo {

// Told (on the installing thread) once a style's cabinet is wholly unpacked, before what it holds
// is examined and put in place; nothing by default, and nothing once it is given an empty one.
void SetStyleUnpackedHook(std::function<void()> hook);

} // namespace zenolo
