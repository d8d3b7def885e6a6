#pragma once
// What becomes of a paid order the order service did not take, and of the saved project a kept
// order was packed from.
//
// Every place that sends an order (the transmission page and the start's resend) tells a failed
// upload the one way TellUploadFailure does, by the kind FailureOf (OrderUpload.h) gives it:
// Retry only where sending the same cabinet again can change the outcome.
//
// Set aside: the record (its folder with the packed order, or a record file) is moved into
// "<client root>\SetAsideOrders\<name>" with a "Reason.txt" ("why" and "setAside" lines), where it
// stays for the maker's support; no start sends or reads it again. The order its payment froze
// ("Payment-<reference>.cab", PaidOrders.h) goes into that folder with it, unless another record
// of the paid orders' folder still stands for that payment. Only a record of
// "<client root>\PaidOrders" is ever set aside, and never without its "Reason.txt": where that
// cannot be written (a full disk) the record stays where it was, untouched, and the person is
// told (it is tried again at the next start).
//
// The saved project of a kept order: the record lists the projects saved when the order was
// packed, each with the MD5 of its cabinet. A saved project is the order's own when its cabinet is
// still one of those, byte for byte, or when it was saved later from the very product that was
// packed (its request carries the order's `jobNumber`: a close after a failed upload saves it so).
// A project made since (after a start at which the person chose to start anew) is neither.

#include "ordering/keptorders/PaidOrders.h"

#include <string>
#include <string_view>

namespace zenolo {

// Tells the person why the order did not go, over owner (windowToHide hidden meanwhile): Retry
// where it may help (true when chosen), else the message of its kind; an order refused for good
// is set aside first (order.folder, when it has one; its work-order id names it to support).
bool TellUploadFailure(const OrderUploadResult &result, const PaidOrder &order, WindowHandle owner,
                       WindowHandle windowToHide);

// "<client root>\SetAsideOrders".
std::wstring SetAsideFolder();
// Moves a record (a paid order's folder or a record file of the paid orders' folder) into a
// folder of its own in the set-aside folder, with why. The new folder; empty when it was not set
// aside (it stays where it was), with problem saying why in a person's words.
std::wstring SetAsideRecord(const std::wstring &path, std::wstring_view why,
                            std::wstring *problem = nullptr);
// Tells the person, over owner, that a record could not be set aside (problem: why) and stays in
// the paid orders' folder.
void TellNotSetAside(WindowHandle owner, std::wstring_view problem);
// At start: every kept order whose record cannot be read or sent, and a payment's record that
// cannot be read or is far too large, is set aside; the person is told once, over owner (and
// once more when any could not be set aside). Entries whose names are no record's are left
// alone. Returns how many were set aside.
int SetAsideUnusableRecords(WindowHandle owner);

// The order identity (SalesInfo's `orderId`) a saved project cabinet carries; empty when it
// carries none or does not unpack.
std::wstring SavedProjectOrderId(const std::wstring &cabinet);
// Whether the saved project cabinet is the one the order was packed from (see above); never one
// that carries another order's identity.
bool IsProjectOf(const PaidOrder &order, const std::wstring &cabinet);
// The order was taken: its saved project (and no other) is forgotten.
void ForgetProjectOf(const PaidOrder &order);

} // namespace zenolo
