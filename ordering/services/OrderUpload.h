#pragma once
// The order upload, as the online services' client sends it: the packed order cabinet to the
// "OrderUploadServer" record, and the one judgement of what an upload came to.
//
// An upload took its order when the service answered status 200 with a job number (decimal
// digits that fit 32 bits, ParseJobNumber). Else it is one of four kinds, and only two of them
// are offered Retry, since only there can sending the same cabinet again change the outcome:
//
// | kind           | what the upload came to                        | offered                   |
// |----------------|------------------------------------------------|---------------------------|
// | ConnectionLost | no answer (lastError set)                      | Retry (no-connection box) |
// | NotConfirmed   | status 200, but no job number (a proxy's page, | Retry ("not confirmed")   |
// |                | an answer past the limit)                      |                           |
// | RefusedForGood | the service refused this very order: 400, 402  | nothing: set aside, and   |
// |                | (no approved payment), 409 (the payment has    | told what to do           |
// |                | another order), 410, 413, 415, 422             |                           |
// | NotTaken       | anything else: the service failed (5xx), the   | nothing: told why, kept   |
// |                | account or address is refused (401, 403, 404), | for the next start        |
// |                | the upload was never sent (a proxy would carry |                           |
// |                | it in clear, the file cannot be read)          |                           |
//

#include "framework/net/Transfers.h"
#include "platform/base/Result.h"
#include "platform/ui/Message.h"

#include <cstdint>
#include <string>

namespace zenolo {

// What one upload of an order cabinet came to.
struct OrderUploadResult
{
    HRESULT result = E_FAIL; // as the upload answered (S_OK: status 200)
    std::uint32_t lastError = 0; // set: the connection failed
    long status = 0;             // the status of the service's answer; 0: none
    std::wstring reply;          // the service's answer (the job number) or why it failed
    // The whole order went out: the service may have it, whatever ended the transfer after.
    bool mayHaveArrived = false;
    // The order was taken: status 200 and the answer a job number.
    bool Taken() const;
    // The job number of a taken order in decimal, without the blanks or line end the answer may
    // carry; empty when the order was not taken.
    std::wstring JobNumber() const;
    // As the confirmation shows it to the person: "QOR-" and its hexadecimal form; empty when
    // the order was not taken.
    std::wstring JobLabel() const;
};

enum class UploadFailure {
    ConnectionLost,
    NotConfirmed,
    RefusedForGood,
    NotTaken,
};

// The kind of an upload that did not take its order (see the table above).
UploadFailure FailureOf(const OrderUploadResult &result);

// Uploads an order cabinet to the "OrderUploadServer" record with the work-order id (and the
// address id) in the session log's "HttpInfo" element for the time of the call. progressWindow
// gets WM_UPLOAD_PROGRESS (0: none). Any thread.
OrderUploadResult UploadOrderCabinet(const std::wstring &cabinet, const std::wstring &sku,
                                     const std::wstring &workOrderId,
                                     const std::wstring &shipAddressId,
                                     WindowHandle progressWindow);

// Asks the running order upload to stop (its cabinet stays); the upload then fails.
void CancelOrderUpload();

} // namespace zenolo
