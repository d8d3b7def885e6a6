#pragma once
// What the ordering pages read of the wizard: the products of the production session (their
// order elements "ContactInfo", "SalesInfo" and "ShippingInfo" are children of the main product)
// and what they tell the main window. UI thread only.
//
// The products come through the order lookup of the online services (the one the main window
// sets for the sales and payment services). The main window's own operations (the order-sent
// flag, its close, Next and Back) and the shipping page's kept address id come through hooks the
// main window sets; without them these do nothing (or give nothing).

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
    std::function<void()> next;
    std::function<void()> back;
};
void SetOrderContextHooks(OrderContextHooks hooks);

// The session's products (all null when the order lookup gives none).
OrderProducts CurrentOrderProducts();
// The address id the shipping page kept from the address check; empty when there is none.
std::wstring CurrentShipAddressId();
// Sets the main window's order-sent flag: no project is saved at exit.
void MarkCurrentOrderSent();
// Closes the program as the main window's close does (refused while the session is busy, the
// current page refuses or a message popup is open).
void CloseCurrentProgram();
// The wizard's Next and Back.
void WizardNext();
void WizardBack();

} // namespace zenolo
