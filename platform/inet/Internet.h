#pragma once
// The internet layer: one session with its status callback, HTTP/HTTPS connections that send
// requests and stream their answers, and FTP connections that store files. Shaped after the
// Windows internet interface the system was designed on (sessions, connections, error codes in
// the 12000 range, a "connected" status and a "request sent" status with a byte count), built
// on libcurl.
//
// Security: TLS certificates and host names are always verified, against the system's store or
// the CA file set with SetInternetCaFile (tests point it at their own certificate); there is no
// switch that turns verification off. Every request, and every hop of a redirect, goes the way
// InternetRoute.h decides: this machine directly, other hosts through the environment's proxy
// unless its no-proxy list names them. The account of a connection goes only where that route
// is sealed (TLS to the server itself, or straight to this machine), only to the connection's own
// server (never on to where a redirect points, never to a proxy), and only in the scheme that
// server asks for; a confidential request (card data, an account in its body) that would leave
// this machine readable is not sent at all. Redirects are followed for GET requests only, never
// from https to http.
//
// Threads: a connection is used by one thread at a time (callers serialise transfers); the
// status callback runs on the thread that sends the request.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/inet/InternetRoute.h"

namespace zenolo {

// Error codes of the internet layer, numbered as the callers' services expect them.
namespace inet {
constexpr std::uint32_t ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr std::uint32_t ERROR_INTERNET_TIMEOUT = 12002;
constexpr std::uint32_t ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr std::uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr std::uint32_t ERROR_INTERNET_INVALID_URL = 12005;
constexpr std::uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr std::uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr std::uint32_t ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr std::uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr std::uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr std::uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr std::uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr std::uint32_t ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr std::uint32_t ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr std::uint32_t ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr std::uint32_t ERROR_INTERNET_INVALID_CA = 12045;
constexpr std::uint32_t ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
constexpr std::uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr std::uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr std::uint32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr std::uint32_t ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
// A confidential request that would have left this machine readable (over plain HTTP to another
// machine or through a proxy, or an FTP login through a proxy): not sent.
constexpr std::uint32_t ERROR_INTERNET_CLEAR_TEXT_PROXY = 12180;

// Status of the callback: the connection to the server stands and the request is about to be
// written (a stop from here on still holds all of it back); the number is 0.
constexpr std::uint32_t INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
// Status of the callback: a request went out; the number is the bytes sent since the last one.
constexpr std::uint32_t INTERNET_STATUS_REQUEST_SENT = 31;

// A transfer makes progress while at least this many bytes a second move; below it for the
// session's time-out it fails with ERROR_INTERNET_TIMEOUT (a trickle of a byte a second is a
// silent server, not a slow one).
constexpr long kMinimumBytesPerSecond = 100;

constexpr int INTERNET_DEFAULT_FTP_PORT = 21;
constexpr int INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr int INTERNET_DEFAULT_HTTPS_PORT = 443;
} // namespace inet

// Loads and starts libcurl, which the layer otherwise loads with its first session. A program
// calls it on a thread of its own as it starts, so that the load overlaps the program's own
// start instead of delaying its first transfer; any thread may, any number of times. A library
// that cannot be loaded is reported by the first session, not here.
void PreloadInternet();

// A short text for an error code ("The server name or address could not be resolved").
std::wstring InternetErrorMessage(std::uint32_t code);

// An address taken apart, once, by libcurl's own parser: the host a request's route is decided
// on is the host its connection goes to, whatever the address hides in it ("?", "#", "@" or "\\"
// before a name of this machine, percent escapes, userinfo). Backslashes count as slashes (the
// system's paths use them); userinfo is read past and never used (records carry their own
// account); what follows "#" names a place in a page and is dropped.
struct InternetUrl
{
    std::wstring scheme; // lower case: "http", "https", "ftp", ...
    std::wstring host;   // a host name, or an address (IPv6 without brackets)
    std::wstring object; // path and query, starting with "/" ("/" when the address has none)
    int port = 0;        // the scheme's default when the address names none
};
// False when the text is not "scheme://[userinfo@]host[:port][/object]" with a host that is a
// host name or an address (IsHostNameOrAddress); problem (when given) then says why in words a
// person can act on.
bool ParseInternetUrl(std::wstring_view url, InternetUrl &out, std::wstring *problem = nullptr);
// A host a request may go to: an IPv4 or IPv6 address (IPv6 with or without brackets, without a
// zone), or a host name: ASCII labels of letters, digits, "-" and "_", 1 to 63 characters each,
// joined by single dots, with or without a final dot, 253 characters at most. Anything else
// (blanks, "?", "#", "@", "/", "\\", "%", empty labels, other scripts: a name in another script
// is written in its "xn--" form) is no host.
bool IsHostNameOrAddress(std::wstring_view host);
// The sentence that says a host was refused.
std::wstring NoHostText(std::wstring_view host);

// The outcome of one request.
struct InternetResult
{
    std::uint32_t error = 0; // 0, or one of inet::ERROR_*
    std::string errorText;   // the cause in the words of the library that failed
    long status = 0;         // the HTTP status, or the FTP reply code; 0 when none was read
    bool ok() const { return error == 0; }
};

// The status line and headers of an answer.
struct HttpResponseHead
{
    long status = 0;
    std::int64_t contentLength = -1; // -1 when the answer gives none
    std::vector<std::pair<std::string, std::string>> headers;
    // The first header of that name (case-insensitive), or empty.
    std::string Header(std::string_view name) const;
};

// A request body read in pieces, so that a large file never has to sit in memory.
class HttpBodySource
{
public:
    virtual ~HttpBodySource() = default;
    virtual std::uint64_t Length() const = 0;
    // Up to size bytes; 0 only at the end; SIZE_MAX on a read error.
    virtual std::size_t Read(char *buffer, std::size_t size) = 0;
    // Back to the first byte (a request sent again after an authentication challenge).
    virtual bool Rewind() = 0;
};

// Process-wide: a PEM file of the certificate authorities to trust instead of the system's
// store. Empty: the system's store.
void SetInternetCaFile(std::string path);
std::string InternetCaFile();

// Stops the requests of one thread. While a scope lives on a thread, a request that thread sends
// (HTTP or FTP) once flag is set is never begun, and one on its way ends at once (within about
// 50 ms, while it waits on its socket) with ERROR_INTERNET_OPERATION_CANCELLED. The flag is only read here, never cleared: a
// flag set before the request began is never forgotten. The scope also notes whether a request
// went out meanwhile: its server may have it once it passed the last moment it could be held
// back (connected, about to be written; a body that had not gone whole when it was broken off is
// no request the server can take). Scopes nest; every one around a request stops it.
class InternetStopScope
{
public:
    explicit InternetStopScope(const std::atomic<bool> *flag);
    ~InternetStopScope();
    InternetStopScope(const InternetStopScope &) = delete;
    InternetStopScope &operator=(const InternetStopScope &) = delete;

    // A request sent inside the scope may have reached its server.
    bool RequestWentOut() const { return m_wentOut.load(); }

    // For the layer: the flags of the calling thread's scopes; whether one is set.
    static bool StopRequested();
    // For the layer: a request of the calling thread may have reached its server.
    static void NoteRequestWentOut();

private:
    const std::atomic<bool> *m_flag;
    InternetStopScope *m_outer;
    std::atomic<bool> m_wentOut{false};
};

class InternetSession;

class HttpConnection
{
public:
    struct Request
    {
        std::string method = "GET"; // "GET" or "POST"
        std::wstring object;        // object path (and query) on the connection's host
        // Extra header lines "Name: value"; a name the request already carries is not added
        // again. "Authorization" and "Proxy-Authorization" are never taken from here: the
        // connection's account is the only credential, and the layer alone decides where it goes.
        std::vector<std::string> headers;
        std::string userAgent;                // empty: the session's agent
        const std::string *body = nullptr;    // a body held in memory, or
        HttpBodySource *bodySource = nullptr; // a body read in pieces
        // Set (from any thread) while the request runs: it ends at once (within about 50 ms)
        // with ERROR_INTERNET_OPERATION_CANCELLED, whether the body is still being sent or the
        // answer is awaited; set before Send began, nothing is sent. Only read, never cleared.
        const std::atomic<bool> *cancel = nullptr;
        // Carries secrets (card data, a password): refused with ERROR_INTERNET_CLEAR_TEXT_PROXY
        // unless its route is sealed (InternetRoute::sealed).
        bool confidential = false;
    };
    // onHead: once the final status and headers are in (before any body byte); false stops the
    // transfer without reading the body. onData: each piece of the body as it arrives; false
    // stops the transfer and the result is ERROR_INTERNET_OPERATION_CANCELLED.
    struct Receiver
    {
        std::function<bool(const HttpResponseHead &)> onHead;
        std::function<bool(const char *, std::size_t)> onData;
    };

    ~HttpConnection();
    HttpConnection(const HttpConnection &) = delete;
    HttpConnection &operator=(const HttpConnection &) = delete;

    const std::wstring &Host() const;
    int Port() const;
    bool IsSecure() const;

    // Sends one request and streams its answer. The head, when one was read, is also left in
    // head (which may be null).
    InternetResult Send(const Request &request, const Receiver &receiver,
                        HttpResponseHead *head = nullptr);

private:
    friend class InternetSession;
    struct Private;
    explicit HttpConnection(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

class FtpConnection
{
public:
    ~FtpConnection();
    FtpConnection(const FtpConnection &) = delete;
    FtpConnection &operator=(const FtpConnection &) = delete;

    const std::wstring &Host() const;

    // Stores the source as fileName in folder (relative to the login folder; empty: the login
    // folder itself). The folder must exist. Binary mode. A login (user and password) goes only
    // where it cannot be read on the way: to this machine directly, or to another one inside TLS
    // (explicit FTPS; a server that cannot do it fails with
    // ERROR_INTERNET_SECURITY_CHANNEL_ERROR); through a proxy it is not sent
    // (ERROR_INTERNET_CLEAR_TEXT_PROXY). Without a login (anonymous) any route serves.
    InternetResult PutFile(std::wstring_view folder, std::wstring_view fileName,
                           HttpBodySource &source);

private:
    friend class InternetSession;
    struct Private;
    explicit FtpConnection(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

class InternetSession
{
public:
    // status and the number it carries (for INTERNET_STATUS_REQUEST_SENT: bytes sent since the
    // last report); runs on the sending thread.
    using StatusCallback = std::function<void(std::uint32_t status, std::uint64_t info)>;

    explicit InternetSession(std::wstring agent);
    ~InternetSession();
    InternetSession(const InternetSession &) = delete;
    InternetSession &operator=(const InternetSession &) = delete;

    const std::wstring &Agent() const;
    void SetStatusCallback(StatusCallback callback);
    // Longest time without progress (less than kMinimumBytesPerSecond) while receiving or
    // sending before a request fails with a time-out.
    void SetTimeouts(std::uint32_t receiveMs, std::uint32_t sendMs);
    void SetConnectTimeout(std::uint32_t ms);

    // Connections open lazily: errors surface on the first request. nullptr only when the
    // library cannot make a handle (error then holds why).
    std::unique_ptr<HttpConnection> GetHttpConnection(std::wstring_view host, int port, bool secure,
                                                      std::wstring_view user,
                                                      std::wstring_view password,
                                                      std::string *error = nullptr);
    // passive false: active mode (the server connects back for the data).
    std::unique_ptr<FtpConnection> GetFtpConnection(std::wstring_view host, int port,
                                                    std::wstring_view user,
                                                    std::wstring_view password, bool passive,
                                                    std::string *error = nullptr);

    struct Shared;

private:
    std::shared_ptr<Shared> d;
};

} // namespace zenolo
