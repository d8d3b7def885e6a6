#pragma once
// What the ordering pages read of the wizard: the products of the production session (their
// order elements "ContactInfo", "SalesInfo" and "ShippingInfo" are children of the main product)
// and what they tell the main window. UI thread only.

#include <string>

namespace zenolo {

class QORBuildRequirements;

struct OrderProducts
{
    QORBuildRequirements *main = nullptr;   // the movie
    QORBuildRequirements *second = nullptr; // the photobook
    QORBuildRequirements *third = nullptr;  // the poster
};

// The session's products (all null without a main window).
OrderProducts CurrentOrderProducts();
// The address id the shipping page kept from the address check; empty when there is none.
std::wstring CurrentShipAddressId();
// Sets the main window's order-sent flag: no project is saved at exit.
void MarkCurrentOrderSent();
// Closes the program as the main window's close does (refused while the session is busy, the
// current page refuses or a message popup is open).
void CloseCurrentProgram();

} // namespace zenolo
