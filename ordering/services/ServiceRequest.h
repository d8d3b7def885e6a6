#pragma once
// A web service's form post that keeps the program's window live while the server takes its
// time: on the UI thread the post runs on a worker thread (framework/net/TransferWait.h) while
// the UI thread shows the waiting picture ("WAITING") and a Cancel on the current page and goes
// on serving messages, with the rest of the user's input held back, so the window repaints and
// can be closed. Cancel or closing the program (a quit) breaks the request off at once. Off the
// UI thread it is the plain post.
//
// How long a silent or trickling server may hold a request is the transfer layer's limit
// (SetTransferTimeouts, framework/net/Transfers.h); it then fails with ERROR_INTERNET_TIMEOUT in
// the record's lastError, like any lost connection.

#include "platform/base/Result.h"

#include <string>
#include <string_view>

namespace zenolo {

class QORMediaServer;
struct PostReceipt;

// E_ABORT: the request was broken off because the person cancelled it or the program is closing.
constexpr HRESULT kServiceRequestAborted = HRESULT(0x80004004u);

// The post's result (QORMediaServer::PostRequest), or kServiceRequestAborted when the person
// cancelled it or the program is closing: the request was broken off or not sent; lastError is
// then ERROR_INTERNET_OPERATION_CANCELLED and the caller shows nothing. receipt (when given) says what the answer was (HttpPostForm).
HRESULT PostServiceRequest(QORMediaServer &server, std::wstring_view url, std::wstring_view body,
                           std::wstring *answer, PostReceipt *receipt = nullptr);

} // namespace zenolo
