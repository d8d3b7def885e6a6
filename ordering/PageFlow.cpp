/*
 * Each of Next, Back and continue-after-payment calls its hook when one is set, else the main
 * window's operation (only when that header exists and CurrentAppControl is set), else nothing.
 * All three share one static set of hooks, which SetPageFlowHooks replaces whole.
 */
#include "ordering/PageFlow.h"

#include "platform/ui/Message.h"

#if __has_include("wizard/QORAppControl.h")
#include "wizard/QORAppControl.h"
#define ZENOLO_HAS_APP_CONTROL 1
#endif

namespace zenolo {

namespace {

PageFlowHooks &Hooks()
{
    // Built on first use, so hooks can be set before any page exists.
    static PageFlowHooks hooks;
    return hooks;
}

} // namespace

void SetPageFlowHooks(PageFlowHooks hooks)
{
    Hooks() = std::move(hooks);
}

void PageFlowNext()
{
    // A set hook stands in for the main window entirely.
    if (Hooks().next) {
        Hooks().next();
        return;
    }
#ifdef ZENOLO_HAS_APP_CONTROL
    if (CurrentAppControl)
        CurrentAppControl->Next();
#endif
}

void PageFlowBack()
{
    if (Hooks().back) {
        Hooks().back();
        return;
    }
#ifdef ZENOLO_HAS_APP_CONTROL
    if (CurrentAppControl)
        CurrentAppControl->Back();
#endif
}

void PageFlowContinueAfterPayment()
{
    if (Hooks().continueAfterPayment) {
        Hooks().continueAfterPayment();
        return;
    }
#ifdef ZENOLO_HAS_APP_CONTROL
    if (CurrentAppControl)
        CurrentAppControl->ContinueAfterPayment();
#endif
}

void SelectWholeText(std::uint64_t field)
{
    constexpr UINT kSelectText = 0x00B1; // EM_SETSEL
    // A start of 0 and an end of -1 select from the first character to the end.
    SendMessage(WindowHandle(field), kSelectText, 0, LPARAM(-1));
}

} // namespace zenolo
