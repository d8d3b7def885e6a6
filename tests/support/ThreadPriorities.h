#pragma once
// A thread's scheduling as a failed comparison shows it.
#include "platform/base/Thread.h"

#include <ostream>

namespace zenolo {

inline void PrintTo(const ThreadPriority &priority, std::ostream *out)
{
    *out << "{realTime " << priority.realTime << ", nice " << priority.nice
         << (priority.resetOnFork ? ", reset on fork}" : "}");
}

} // namespace zenolo
