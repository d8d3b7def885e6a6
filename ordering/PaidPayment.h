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

#include "platform/ui/Message.h"

namespace zenolo {

// True when a paid order was packed and recorded (SendPendingPaidOrders sends it). Popups show
// over owner.
bool PackRecordedPayment(WindowHandle owner);

} // namespace zenolo
