#pragma once
// Paid orders on their way to the order service. Once the card is charged, the packed order
// cabinet and what the payment answered (the work-order id, never card data) are recorded in the
// user's folder before the upload starts, and the record goes only when the service has given
// the order its job number. A crash, a power cut or a close before that leaves the record, and
// the next start sends the same cabinet again: the order arrives, and the card is never charged
// twice (no payment is made for a recorded order).
//
// Files: "<client root>\PaidOrders\<job>\<sku>.cab" and, written last (new, then renamed),
// "<client root>\PaidOrders\<job>\PaidOrder.txt" with one "name=value" line each for "sku",
// "jobNumber", "workOrderId" and "shipAddressId" (values UTF-8, "%", CR and LF written as
// "%25", "%0D", "%0A"). A folder without its "PaidOrder.txt" is a record that was never
// finished: it is no order and is removed.
//
// The job number the service answers is decimal digits that fit 32 bits (the confirmation shows
// it as "QOR-" and its hexadecimal form); any other answer ("JOB123", a proxy's error page) is
// no job number, so the order was not taken.

#include "platform/base/Result.h"
#include "platform/ui/Message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

struct PaidOrder
{
    std::wstring folder; // the record's folder
    std::wstring sku;
    std::wstring jobNumber;
    std::wstring workOrderId;
    std::wstring shipAddressId;

    // "<folder>\<sku>.cab": the upload names the file after it.
    std::wstring Cabinet() const;
};

// What one upload of an order cabinet came to.
struct OrderUploadResult
{
    HRESULT result = E_FAIL; // as the upload answered (S_OK: status 200)
    std::uint32_t lastError = 0; // set: the connection failed
    std::wstring reply;          // the service's answer (the job number) or why it failed
    // The order was taken: status 200 and the answer a job number.
    bool Taken() const;
};

// The job number an answer of the order service holds: decimal digits (blanks around them
// allowed) that fit 32 bits; nothing for any other text.
std::optional<std::uint32_t> ParseJobNumber(std::wstring_view answer);

// "<client root>\PaidOrders".
std::wstring PaidOrdersFolder();

// Records a paid order with a copy of its packed cabinet; order.folder is set. Earlier records of
// the same payment (the same work-order id) are removed: this cabinet is the one to send. False
// (and nothing left behind) when it cannot be written.
bool RecordPaidOrder(const std::wstring &cabinet, PaidOrder &order);
// Every whole record, oldest first; unfinished ones are removed.
std::vector<PaidOrder> ListPaidOrders();
// Removes a record (its order was taken).
void ForgetPaidOrder(const PaidOrder &order);

// Uploads an order cabinet to the "OrderUploadServer" record with the work-order id (and the
// address id) in the session log's "HttpInfo" element for the time of the call. progressWindow
// gets WM_UPLOAD_PROGRESS (0: none). Any thread.
OrderUploadResult UploadOrderCabinet(const std::wstring &cabinet, const std::wstring &sku,
                                     const std::wstring &workOrderId,
                                     const std::wstring &shipAddressId,
                                     WindowHandle progressWindow);

// Asks the running order upload to stop (its cabinet stays); the upload then fails.
void CancelOrderUpload();

// At start: sends every recorded paid order again with its own cabinet (messages are served
// meanwhile). A taken order's record goes, with the saved project (the project was that order);
// one that cannot be sent is shown to the person (Retry in the no-connection popup, else the
// service's answer) and kept for the next start. Returns the number of orders taken.
int SendPendingPaidOrders(WindowHandle owner);

} // namespace zenolo
