#include "ordering/OrderContext.h"

#include "model/QORBuildRequirements.h"
#include "ordering/services/OrderElements.h"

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
    return {dynamic_cast<QORBuildRequirements *>(order.mainProduct),
            dynamic_cast<QORBuildRequirements *>(order.secondProduct),
            dynamic_cast<QORBuildRequirements *>(order.thirdProduct)};
}

std::wstring CurrentShipAddressId()
{
    const OrderContextHooks hooks = CopyHooks();
    return hooks.shipAddressId ? hooks.shipAddressId() : std::wstring();
}

void MarkCurrentOrderSent()
{
    if (const OrderContextHooks hooks = CopyHooks(); hooks.orderSent)
        hooks.orderSent();
}

void CloseCurrentProgram()
{
    if (const OrderContextHooks hooks = CopyHooks(); hooks.close)
        hooks.close();
}

void WizardNext()
{
    if (const OrderContextHooks hooks = CopyHooks(); hooks.next)
        hooks.next();
}

void WizardBack()
{
    if (const OrderContextHooks hooks = CopyHooks(); hooks.back)
        hooks.back();
}

} // namespace zenolo
