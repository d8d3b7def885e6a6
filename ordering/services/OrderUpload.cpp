#include "ordering/services/OrderUpload.h"

#include "framework/app/QORSessionLog.h"
#include "framework/net/QORMediaServer.h"
#include "framework/xml/XmlElement.h"
#include "platform/base/Format.h"

#include <mutex>

namespace zenolo {

namespace {

// The statuses by which the order service refuses the order itself: the same cabinet with the
// same record gets the same answer however often it is sent.
bool IsRefusalForGood(long status)
{
    switch (status) {
    case 400: // the request or the cabinet is damaged
    case 402: // no approved payment for the work order
    case 409: // the payment already has another order
    case 410:
    case 413: // the cabinet is larger than the service takes
    case 415:
    case 422:
        return true;
    default:
        return false;
    }
}

// The session log's "HttpInfo" element, there only while the upload runs.
void AddHttpInfo(const std::wstring &shipAddressId, const std::wstring &workOrderId)
{
    std::scoped_lock lock(SessionLogLock());
    QORSessionLog *log = CurrentSessionLog();
    if (!log)
        return;
    XmlElement *root = log->AddAppInfo();
    if (XmlElement *old = root->GetChildByName(L"HttpInfo"))
        root->RemoveChild(old);
    XmlElement *info = root->AddChild(L"HttpInfo");
    if (!shipAddressId.empty())
        info->AddAttributeByName(L"ShipAddressId", shipAddressId);
    info->AddAttributeByName(L"WorkOrderId", workOrderId);
}

void RemoveHttpInfo()
{
    std::scoped_lock lock(SessionLogLock());
    QORSessionLog *log = CurrentSessionLog();
    XmlElement *root = log ? log->GetRoot() : nullptr;
    if (XmlElement *info = root ? root->GetChildByName(L"HttpInfo") : nullptr)
        root->RemoveChild(info);
}

} // namespace

bool OrderUploadResult::Taken() const
{
    return result == S_OK && ParseJobNumber(reply).has_value();
}

std::wstring OrderUploadResult::JobNumber() const
{
    return Taken() ? Format(L"%u", unsigned(*ParseJobNumber(reply))) : std::wstring();
}

std::wstring OrderUploadResult::JobLabel() const
{
    return Taken() ? Format(L"QOR-%x", unsigned(*ParseJobNumber(reply))) : std::wstring();
}

UploadFailure FailureOf(const OrderUploadResult &result)
{
    if (result.lastError != 0)
        return UploadFailure::ConnectionLost;
    if (result.status == 200)
        return UploadFailure::NotConfirmed;
    if (IsRefusalForGood(result.status))
        return UploadFailure::RefusedForGood;
    return UploadFailure::NotTaken;
}

void CancelOrderUpload()
{
    OrderUploadCancelEvent.store(true);
}

OrderUploadResult UploadOrderCabinet(const std::wstring &cabinet, const std::wstring &sku,
                                     const std::wstring &workOrderId,
                                     const std::wstring &shipAddressId,
                                     WindowHandle progressWindow)
{
    OrderUploadResult outcome;
    QORMediaServer *server = FindMediaServer({}, L"OrderUploadServer");
    if (!server) {
        // Without the record the order goes nowhere: never "sent" to a local copy.
        outcome.reply = L"The order was not sent. No order upload server is configured.";
        return outcome;
    }
    AddHttpInfo(shipAddressId, workOrderId);
    server->progressWindow.store(progressWindow);
    outcome.result = server->UploadFile(cabinet, Format(L"%s/%s.cab", L"url_order_upload", sku));
    server->progressWindow.store(0);
    RemoveHttpInfo();
    outcome.lastError = server->lastError.load();
    outcome.status = server->lastStatus.load();
    outcome.reply = LastHttpReply();
    outcome.mayHaveArrived = server->requestWentOut.load();
    return outcome;
}

} // namespace zenolo
