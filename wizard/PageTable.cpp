/*
 * Keeps the page table as a function-local static made on first use, and tests a mode against a
 * row's mask.
 */
#include "wizard/PageTable.h"

namespace zenolo {

std::vector<PageRecord> &PageTable()
{
    static std::vector<PageRecord> table;
    return table;
}

bool IsPageEligible(unsigned mode, unsigned mask)
{
    const unsigned m = mode & 0xFF;
    const unsigned k = mask & 0xFF;
    const unsigned differ = m ^ k;
    // Example: for mode 0x19, mask 0x1E gives 0x10 against 0x11 and fails, while mask 0x1D gives
    // 0x11 against 0x11 and passes.
    return (k & m & 0xF3) == (m & 0xF3) && !((differ & 4) && (differ & 8));
}

bool IsPageEligible(unsigned mode, const PageRecord &record)
{
    return IsPageEligible(mode, record.mask);
}

} // namespace zenolo
