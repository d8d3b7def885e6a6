#pragma once
// How the order pages move the wizard on: Next, Back and the payment page's continue go to the
// main window (CurrentAppControl). Tests that make a page over a plain frame set hooks instead.

#include <cstdint>
#include <functional>
#include <string_view>

namespace zenolo {

class XmlElement;

struct PageFlowHooks
{
    std::function<void()> next;
    std::function<void()> back;
    std::function<void()> continueAfterPayment;
};
// Empty hooks: the main window's own operations.
void SetPageFlowHooks(PageFlowHooks hooks);

void PageFlowNext();
void PageFlowBack();
void PageFlowContinueAfterPayment();

// Selects the whole text of an edit field (as EM_SETSEL 0, -1 does).
void SelectWholeText(std::uint64_t field);

} // namespace zenolo
