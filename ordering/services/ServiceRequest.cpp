#include "ordering/services/ServiceRequest.h"

#include "framework/net/QORMediaServer.h"
#include "framework/net/TransferWait.h"
#include "platform/inet/Internet.h"
#include "platform/ui/MessagePump.h"
#include "toolkit/MessagePopups.h"
#include "toolkit/TransferWaitView.h"

namespace zenolo {

HRESULT PostServiceRequest(QORMediaServer &server, std::wstring_view url, std::wstring_view body,
                           std::wstring *answer, PostReceipt *receipt)
{
    if (receipt)
        *receipt = PostReceipt{};
    if (!IsUiThread())
        return server.PostRequest(url, body, answer, receipt);
    if (IsQuitPending()) {
        // The program is closing: nothing more is sent.
        server.lastError.store(inet::ERROR_INTERNET_OPERATION_CANCELLED);
        return kServiceRequestAborted;
    }
    // The post runs where the window stays live (the record's own wait); the page shows the
    // waiting picture and its Cancel meanwhile, with the rest of the user's input held back.
    const MessageOwners owners = CurrentMessageOwners();
    TransferWaitView waiting(owners.currentPage ? owners.currentPage : owners.mainWindow);
    return server.PostRequest(url, body, answer, receipt);
}

} // namespace zenolo
