/*
 * Wraps prctl's dumpable flag: clearing it, and reporting whether it reads back as zero.
 */
#include "platform/base/CoreDump.h"

#include <sys/prctl.h>

namespace zenolo {

bool ExcludeFromCoreDumps()
{
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool IsExcludedFromCoreDumps()
{
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

} // namespace zenolo
