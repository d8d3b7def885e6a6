#pragma once
// What the ordering pages read of the wizard: the products of the production session (their
// order elements "ContactInfo", "SalesInfo" and "ShippingInfo" are children of the main product)
// and what they tell the main window. UI thread only.
//
// The products come through the order lookup of the online services (the one the main window
// sets for the sales and payment services). The page flow (Next, Back, the payment page's
// continue) is the main window's own (CurrentAppControl); the order-sent flag, the close and the
// shipping page's kept address id come through hooks the program sets, else from the main
// window (the address id: empty).

#include <functional>
#include <string>

namespace zenolo {

class QORBuildRequirements;

struct OrderProducts
{
    QORBuildRequirements *main = nullptr;   // the movie
    QORBuildRequirements *second = nullptr; // the photobook
    QORBuildRequirements *third = nullptr;  // the poster
};

struct OrderContextHooks
{
    std::function<std::wstring()> shipAddressId;
    std::function<void()> orderSent;
    std::function<void()> close;
    std::function<bool(std::wstring *why)> saveOrder;
};
void SetOrderContextHooks(OrderContextHooks hooks);

// The session's products (all null when the order lookup gives none).
OrderProducts CurrentOrderProducts();
// The address id the shipping page kept from the address check; empty when there is none.
std::wstring CurrentShipAddressId();
// Before the order is paid for: makes the saved project the order as it stands now (the session's
// SaveProjectAsItStands), so that a paid order this run does not send is sent as it was paid for.
// False, with why in the person's words, when it could not be saved; nothing is shown here.
// Without a main window: the saves being written end, and true.
bool SaveOrderBeforePayment(std::wstring *why);
// The saved project's cabinet, which SaveOrderBeforePayment makes the order as it stands (the
// payment freezes a copy of it as the order it buys, PaidOrders.h).
std::wstring SavedOrderProject();
// Sets the main window's order-sent flag (no project is saved at exit) and deletes the saved
// project, which this order was.
void MarkCurrentOrderSent();
// Closes the program as the main window's close does (refused while the session is busy, the
// current page refuses or a message popup is open).
void CloseCurrentProgram();
// Waits until no page reads the work folder any more (previews stopped, preparations ended), as
// the main window does before it moves the folder. False when the main window went meanwhile.
bool WaitForWizardPagesIdle();
// The wizard's Next, Back and the payment page's continue (the add-photos page again when its
// photos have a problem, else the transmission page): the main window's, nothing without one.
void WizardNext();
void WizardBack();
void WizardContinueAfterPayment();

} // namespace zenolo
