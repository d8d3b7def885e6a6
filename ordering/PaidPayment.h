#pragma once
// At start: every payment that was answered while its order was never packed (the program was
// killed or the disk was full between the charge and the packing): the mark's, and each earlier
// payment's kept beside it. Its order is made again from the order the payment froze before the
// charge (PaidOrders.h, FrozenOrderFile) with what the payment's record kept (the work-order id,
// the address id, the ship method, the billing address and the copies), packed and recorded as a
// paid order, so that the start sends it with no payment page. A payment of an older run that
// froze nothing is made from the saved project only when that project is this very order (its
// `orderId` the payment's): a project saved since is another order and is never packed under
// another's payment. One whose order cannot be made is set aside for customer support
// (KeptOrders.h) and the person is told what the records show: its record, the charge's only
// trace here, is never forgotten. A payment marked as on its way without an answer is told to
// the person (the card may have been charged; paying for the order with the same card sends the
// same payment, charged once) and its mark stays.
//
// The order is made in a production session of its own, dropped once the order is packed: the
// paid order, its identity (`orderId`), its copies, extras and addresses belong to that order
// alone, and the session the person goes on with is left as it was. Only reloading the saved
// project, on purpose, brings them back (while the order is kept, the project stays offered).

#include "ordering/OrderContext.h"
#include "ordering/keptorders/PaidOrders.h"
#include "platform/ui/Message.h"

#include <memory>
#include <string>

namespace zenolo {

class CProductionSession;

// The one way a paid order is made for sending, wherever it is packed (the transmission page
// right after the charge, at its Retry or at a later Continue; the start): never from the project
// the person goes on with, which may have changed since, but from the order its payment froze
// (FrozenOrderFile), with what the payment's record kept (the work-order id, the ship method, the
// billing address, the copies). For a payment of an older run that froze none, from the saved
// project when that project is this very order. The order is made in a production session of its
// own, its photos in a folder of its own below the work folder (PaidOrderWorkRoot), so that the
// work of the session going on stays as it is.
struct MadePaidOrder
{
    std::unique_ptr<CProductionSession> session; // null when the order cannot be made
    std::wstring missing;                        // then why, in the person's words
    OrderProducts Products() const;
};
// UI thread (the style is read, the frozen order unpacked).
MadePaidOrder MakePaidOrder(const PaymentRecord &payment, WindowHandle owner);
// Whether the payment froze the order it bought: then whatever is sent for it is made from that.
bool HasFrozenOrder(const PaymentRecord &payment);
// The folder the paid orders are made again in: "<work folder>\PaidOrder".
std::wstring PaidOrderWorkRoot();
// Packs an order made so into its cabinet "<work folder>\<sku>.cab"; any thread. False with
// why, when the person can act on it (a full disk), when it could not be packed.
bool PackPaidOrder(const OrderProducts &order, const std::wstring &sku, std::wstring *failure);

// True when a paid order was packed and recorded (SendPendingPaidOrders sends it). Popups show
// over owner.
bool PackRecordedPayment(WindowHandle owner);

} // namespace zenolo
