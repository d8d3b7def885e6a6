/*
 * Hands the ordering pages the session's products and passes their page flow and order events on
 * to the main window, or to program-set hooks where a hook is set. The hooks live in one
 * function-local static guarded by a mutex. Each caller copies them under the lock and runs the
 * copy after the lock is released, so a hook may itself call SetOrderContextHooks without
 * deadlocking.
 */
#include "ordering/OrderContext.h"

#include "model/CProject.h"
#include "model/QORBuildRequirements.h"
#include "ordering/services/OrderElements.h"
#include "wizard/QORAppControl.h"
#include "wizard/session/CProductionSession.h"

#include <mutex>

namespace zenolo {

namespace {

std::mutex &HooksMutex()
{
    static std::mutex mutex;
    return mutex;
}

OrderContextHooks &Hooks()
{
    static OrderContextHooks hooks;
    return hooks;
}

// Returned by value, so the caller's copy stays usable while another thread replaces the hooks.
OrderContextHooks CopyHooks()
{
    std::scoped_lock lock(HooksMutex());
    return Hooks();
}

} // namespace

void SetOrderContextHooks(OrderContextHooks hooks)
{
    std::scoped_lock lock(HooksMutex());
    Hooks() = std::move(hooks);
}

OrderProducts CurrentOrderProducts()
{
    const OrderElements order = CurrentOrder();
    // The order lookup wins whenever it yields any product; a product that is not a
    // QORBuildRequirements comes back as null from dynamic_cast.
    if (order.mainProduct || order.secondProduct || order.thirdProduct)
        return {dynamic_cast<QORBuildRequirements *>(order.mainProduct),
                dynamic_cast<QORBuildRequirements *>(order.secondProduct),
                dynamic_cast<QORBuildRequirements *>(order.thirdProduct)};
    // Without a lookup: the main window's own session.
    CProductionSession *session = CurrentAppControl ? CurrentAppControl->session() : nullptr;
    if (!session)
        return {};
    return {session->mainProduct.get(), session->secondProduct.get(),
            session->thirdProduct.get()};
}

std::wstring CurrentShipAddressId()
{
    const OrderContextHooks hooks = CopyHooks();
    return hooks.shipAddressId ? hooks.shipAddressId() : std::wstring();
}

bool SaveOrderBeforePayment(std::wstring *why)
{
    // A set saveOrder hook replaces the session save entirely, including the wait for pending
    // saves below.
    if (const OrderContextHooks hooks = CopyHooks(); hooks.saveOrder)
        return hooks.saveOrder(why);
    CProductionSession *session = CurrentAppControl ? CurrentAppControl->session() : nullptr;
    // With no session there is nothing to save, so only the saves being written are awaited and
    // the result is success.
    if (!session) {
        CProject::WaitForSaves();
        return true;
    }
    return session->SaveProjectAsItStands(why);
}

std::wstring SavedOrderProject()
{
    return CProductionSession::SavedProjectFile();
}

void MarkCurrentOrderSent()
{
    // The hook replaces the default; only without it is the flag set and the saved project
    // forgotten.
    if (const OrderContextHooks hooks = CopyHooks(); hooks.orderSent)
        hooks.orderSent();
    else if (CurrentAppControl) {
        CurrentAppControl->orderSent = true;
        CProductionSession::ForgetSavedProject();
    }
}

void CloseCurrentProgram()
{
    if (const OrderContextHooks hooks = CopyHooks(); hooks.close)
        hooks.close();
    else if (CurrentAppControl)
        CurrentAppControl->OnClose();
}

bool WaitForWizardPagesIdle()
{
    QORAppControl *main = CurrentAppControl;
    if (!main)
        return true;
    // Taken before the wait, because waiting may let the main window close or be replaced.
    const WindowHandle window = main->handle();
    main->WaitAllPagesIdle();
    // Both checks are needed: the pointer shows the same main window is still current, and
    // IsWindow shows its window was not destroyed meanwhile.
    return CurrentAppControl == main && IsWindow(window);
}

void WizardNext()
{
    if (CurrentAppControl)
        CurrentAppControl->Next();
}

void WizardBack()
{
    if (CurrentAppControl)
        CurrentAppControl->Back();
}

void WizardContinueAfterPayment()
{
    if (CurrentAppControl)
        CurrentAppControl->ContinueAfterPayment();
}

} // namespace zenolo
