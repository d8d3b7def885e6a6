#pragma once
// The network transfers: the GET of a file or a picture, the download with progress and cancel,
// the FTP upload, the form post of the web services and the multipart order upload.
//
// A transfer runs on a TransferTarget: the open connection of the server it talks to, the window
// that receives its progress, the account it sends and the place for its error code. A server
// record is such a target (it derives from it), but the transfers know nothing of records, of the
// record list or of how a path finds its record: the record side calls the transfers, never the
// other way round.
//
// The internet session, its owner and byte count, LastHttpReply and DownloadCancelEvent are
// process-wide, so every transfer holds TransferLock (CCallbackInternetSession.h) for its whole
// length.

#include "platform/base/Result.h"
#include "platform/ui/Message.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zenolo {

class Image;
class HttpConnection;
class FtpConnection;

// Rooms of the texts, in characters including the terminator.
constexpr size_t kServerPathSize = 1024;
constexpr size_t kLastHttpReplySize = 2048;

// What a transfer needs of the server it talks to.
struct TransferTarget
{
    TransferTarget();
    ~TransferTarget();
    TransferTarget(const TransferTarget &) = delete;
    TransferTarget &operator=(const TransferTarget &) = delete;

    // The account of the service (sent by the order upload). A record's password is known to
    // the secret registry from when the record has read it, and wiped when the target goes.
    std::wstring userName;
    std::wstring userPassword;
    // Receives the progress messages of the current transfer; set by the caller around one
    // transfer. A handle of a destroyed window is simply ignored.
    std::atomic<WindowHandle> progressWindow{0};
    std::unique_ptr<FtpConnection> ftpConnection;
    std::unique_ptr<HttpConnection> httpConnection;
    // Why the target has no connection although its address names a network server (its host
    // is neither a host name nor an address); empty otherwise. Its requests fail with this text.
    std::wstring addressProblem;
    // The internet error code of the last failed request; 0 when none.
    std::atomic<std::uint32_t> lastError{0};
    // The HTTP status of the last order upload's answer; 0 when it ended without one (not sent,
    // no connection, cancelled).
    std::atomic<long> lastStatus{0};
    // Whether a request of the last transfer waited for (RunTransferLive) may have reached its
    // server; false: the server received nothing of it (it was stopped while it queued for the
    // connection or before it was written, or it failed before it went).
    std::atomic<bool> requestWentOut{false};
};

// The limits of every network transfer, in ms: how long opening a connection may take, and how
// long a transfer may go without progress (fewer than inet::kMinimumBytesPerSecond bytes a
// second, waiting for an answer included) before it fails with a time-out. Process-wide, applied
// to the internet session at once and to every later request; the client configuration may set
// them ("connectTimeout" and "transferTimeout" of the application's element).
constexpr std::uint32_t kDefaultConnectTimeoutMs = 20'000;
constexpr std::uint32_t kDefaultTransferTimeoutMs = 30'000;
struct TransferTimeouts
{
    std::uint32_t connectMs = kDefaultConnectTimeoutMs;
    std::uint32_t transferMs = kDefaultTransferTimeoutMs;
};
// A zero keeps that limit's default.
void SetTransferTimeouts(std::uint32_t connectMs, std::uint32_t transferMs);
TransferTimeouts GetTransferTimeouts();

// The largest answer a web service's form post reads, in bytes: past it the transfer is broken
// off and the post fails (lastError 0) with a text that says so. Pictures and downloads keep
// their own limits. Process-wide; the client configuration may set it ("answerLimit" of the
// application's element, in bytes).
constexpr std::size_t kDefaultServiceAnswerLimit = 4u * 1024 * 1024;
// A zero keeps the default.
void SetServiceAnswerLimit(std::size_t bytes);
std::size_t GetServiceAnswerLimit();
// What a request whose answer passed that limit says instead of the answer.
std::wstring AnswerTooLargeText();

// Manual-reset: downloads reset it when they start and test it after every chunk.
extern std::atomic<bool> DownloadCancelEvent;

// The most a file fetched from a server may be, in bytes, by what it is. Every file transfer is
// held to one of these; there is no file transfer without a bound.
struct DownloadBounds
{
    std::uint64_t style = 256ull * 1024 * 1024;
    std::uint64_t sound = 64ull * 1024 * 1024;   // a song's sound, an audio clip ("src.mp3")
    std::uint64_t document = 1ull * 1024 * 1024; // a song's document ("xlink.xml")
    std::uint64_t video = 1024ull * 1024 * 1024; // a video clip
    std::uint64_t other = 64ull * 1024 * 1024;   // any other file
};
// The bounds of every later transfer (process-wide; the tests scale them down).
void SetDownloadBounds(const DownloadBounds &bounds);
DownloadBounds GetDownloadBounds();

// The answer of the last order upload (at most 1023 bytes widened) or the error text of the last
// failed download; at most 2047 characters.
std::wstring LastHttpReply();
void SetLastHttpReply(std::wstring_view text);

// The GET of a file: into local when it names one, else into the work folder under the
// address's last component; local receives the path. Only a whole 2xx body is kept, held to
// bound bytes: an answer that announces more, or sends more (an endless one), fails at the bound
// (DownloadTooLargeText in LastHttpReply) and nothing is kept. Without a bound (0) no request is
// sent (DownloadUnboundedText).
bool HttpGetFile(TransferTarget &server, std::wstring_view url, std::wstring &local,
                 std::uint64_t bound);
// A picture: 2xx only, at most 64 MB of body.
std::unique_ptr<Image> HttpLoadBitmap(TransferTarget &server, std::wstring_view url);
// Bytes received, 0 on failure or cancel. With a buffer the body goes there (at most size bytes;
// a longer body fails); else into destination, or into the work folder under the name the
// answer's Content-Disposition gives, and size bounds the file: an answer that announces more,
// or sends more (an endless one), fails at the bound and nothing is kept. A file download without
// a bound (size 0) is not started: it fails at once with DownloadUnboundedText().
// LastHttpReply is emptied when the download starts and holds the words of its failure: the
// status the server answered, a bound passed, a full disk, a lost connection, a cancel.
// DownloadCancelEvent stops it at any moment, also while it queues behind another transfer (then
// nothing is sent); the caller clears that flag before it starts the download, this never does.
std::uint64_t HttpDownloadFile(TransferTarget &server, std::wstring_view url, void *buffer,
                               std::size_t size, std::wstring_view destination);
// What a download that passed its bound says.
std::wstring DownloadTooLargeText(std::uint64_t bound);
// What a file download asked for without a bound says.
std::wstring DownloadUnboundedText();
HRESULT FtpPutFile(TransferTarget &server, std::wstring_view local, std::wstring_view url);
// What a form post's answer was, beside its result: for a caller that must tell an answer the
// service gave (and read whole) from one that never came whole (the payment).
struct PostReceipt
{
    long status = 0;  // the answer's HTTP status; 0 when none was read
    bool cut = false; // the answer passed GetServiceAnswerLimit() and was not read on
    // Known: nothing of the request reached the service (it was stopped or failed before it
    // went). False when it went, or may have.
    bool sentNothing = false;
};
// The form post: 0 for status 200, else E_FAIL; answer (when given) receives the body widened
// byte for byte whenever one was read. An answer past GetServiceAnswerLimit(), or a post a proxy
// would carry in clear, fails with lastError 0 and answer saying why. receipt (when given) says
// what the answer was.
HRESULT HttpPostForm(TransferTarget &server, std::wstring_view url, std::wstring_view body,
                     std::wstring *answer, PostReceipt *receipt = nullptr);
// The multipart order upload: 0 when the service answered status 200 (LastHttpReply holds its
// first 1023 bytes), and also when the transfer ended early (a cancel, a cut, a time-out) after
// a status 200 and an answer that is a job number, unless that answer is known to be cut short
// (fewer bytes than its Content-Length): the order was taken, and sending it again would make a
// second one. An answer is read as far as GetServiceAnswerLimit(); a longer one fails the upload
// (lastError 0) with the text that says so. A request that would pass a proxy in clear fails
// with lastError 0 and the text that says why (no Retry can help it). server.lastStatus holds
// the answer's status.
HRESULT HttpInfoUpload(TransferTarget &server, std::wstring_view local, std::wstring_view url);
// The job number an answer of the order upload is: decimal digits that fit 32 bits, with white
// space around them allowed (a line end), in an answer of at most kJobAnswerLength characters;
// nothing for any other text ("JOB123", a proxy's page, a number followed by a run of blanks).
constexpr std::size_t kJobAnswerLength = 32;
std::optional<std::uint32_t> ParseJobNumber(std::wstring_view answer);
// Set (by the upload page's Cancel) to stop the order upload that runs: it fails with the
// answer "The upload was cancelled." and lastError 0. Whoever starts an upload clears it first
// (before its worker runs, so a Cancel pressed meanwhile is never lost).
extern std::atomic<bool> OrderUploadCancelEvent;

// The file name of a Content-Disposition header ("filename=" and a quoted or plain name).
std::wstring DispositionFileName(std::string_view header);
// A file name offered by a server reduced to its last component; empty when it is empty, "." or
// "..", or holds control characters or characters no file name may hold.
std::wstring SanitizeDownloadName(std::wstring_view offered);

} // namespace zenolo
