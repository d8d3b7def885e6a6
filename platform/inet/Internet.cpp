#include "platform/inet/Internet.h"

#include "platform/base/Text.h"

#include "platform/inet/CurlApi_p.h"
#include "platform/inet/InternetUrl_p.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zenolo {

namespace {

std::mutex &CaFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string &CaFileSetting()
{
    static std::string path;
    return path;
}

bool IsUnreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void AppendEscaped(std::string &out, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

// An object path as it goes on the request line: characters that may not appear there are
// percent-encoded; "%" escapes already present, "/", "?", "&", "=" and the other reserved
// characters are kept as the caller wrote them.
std::string EscapeObject(std::wstring_view object)
{
    const std::string bytes = ToUtf8(object);
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}' || c == '#')
            AppendEscaped(out, c);
        else
            out += char(c);
    }
    if (out.empty() || out[0] != '/')
        out.insert(out.begin(), '/');
    return out;
}

// One path segment (or several separated by "/" when keepSlash): everything but the unreserved
// characters encoded, so a name can never change which folder or command it addresses.
std::string EscapeSegment(std::wstring_view text, bool keepSlash)
{
    const std::string bytes = ToUtf8(text);
    std::string out;
    for (unsigned char c : bytes) {
        if (IsUnreserved(c) || (keepSlash && c == '/'))
            out += char(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    }
    return true;
}

std::string Trim(std::string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                           text[end - 1] == '\n'))
        --end;
    return std::string(text.substr(begin, end - begin));
}

struct CurlList
{
    curl_slist *list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void Append(const std::string &line) { list = curl_slist_append(list, line.c_str()); }
};

// libcurl's outcome as the error codes the callers know. The library's own message is kept
// beside the code.
std::uint32_t MapCurlError(CURL *curl, CURLcode code, const char *detail)
{
    using namespace inet;
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_LOGIN_DENIED:
        return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_RECV_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = 0;
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
        // X509_V_ERR_CERT_NOT_YET_VALID (9), X509_V_ERR_CERT_HAS_EXPIRED (10)
        if (verify == 9 || verify == 10)
            return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
        const std::string_view text = detail ? detail : "";
        if (verify == 62 || text.find("subject name") != std::string_view::npos ||
            text.find("does not match") != std::string_view::npos)
            return ERROR_INTERNET_SEC_CERT_CN_INVALID;
        return ERROR_INTERNET_INVALID_CA;
    }
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_OUT_OF_MEMORY:
        return ERROR_INTERNET_OUT_OF_HANDLES;
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_PRET_FAILED:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_DISK_FULL:
        return ERROR_INTERNET_EXTENDED_ERROR;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

size_t ReadFromSource(char *buffer, size_t size, size_t count, void *user)
{
    auto *source = static_cast<HttpBodySource *>(user);
    const size_t n = source->Read(buffer, size * count);
    if (n == SIZE_MAX)
        return CURL_READFUNC_ABORT;
    return n;
}

int SeekSource(void *user, curl_off_t offset, int origin)
{
    auto *source = static_cast<HttpBodySource *>(user);
    if (origin != SEEK_SET || offset != 0)
        return CURL_SEEKFUNC_CANTSEEK;
    return source->Rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

} // namespace

std::wstring InternetErrorMessage(std::uint32_t code)
{
    using namespace inet;
    switch (code) {
    case 0:
        return L"The operation completed successfully.";
    case ERROR_INTERNET_OUT_OF_HANDLES:
        return L"No more handles could be generated.";
    case ERROR_INTERNET_TIMEOUT:
        return L"The operation timed out.";
    case ERROR_INTERNET_EXTENDED_ERROR:
        return L"The server returned extended information.";
    case ERROR_INTERNET_INTERNAL_ERROR:
        return L"An internal error occurred.";
    case ERROR_INTERNET_INVALID_URL:
        return L"The URL is invalid.";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return L"The URL does not use a recognized protocol.";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return L"The server name or address could not be resolved.";
    case ERROR_INTERNET_LOGIN_FAILURE:
        return L"The login attempt failed.";
    case ERROR_INTERNET_OPERATION_CANCELLED:
        return L"The operation was canceled.";
    case ERROR_INTERNET_CANNOT_CONNECT:
        return L"A connection with the server could not be established.";
    case ERROR_INTERNET_CONNECTION_ABORTED:
        return L"The connection with the server was terminated abnormally.";
    case ERROR_INTERNET_CONNECTION_RESET:
        return L"The connection with the server was reset.";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        return L"The certificate date is invalid or has expired.";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        return L"The certificate's name does not match the server name.";
    case ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR:
        return L"A secure request was redirected to a non-secure one.";
    case ERROR_INTERNET_INVALID_CA:
        return L"The certificate authority is invalid or incorrect.";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return L"The server response could not be parsed.";
    case ERROR_HTTP_REDIRECT_FAILED:
        return L"The redirection failed.";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return L"A secure channel could not be established.";
    case ERROR_INTERNET_CLEAR_TEXT_PROXY:
        return L"The request was not sent: it holds confidential data and would leave this "
               L"computer without encryption (to another computer over plain HTTP or FTP, or "
               L"through a proxy).";
    default:
        return L"An internet error occurred.";
    }
}

std::string HttpResponseHead::Header(std::string_view name) const
{
    for (const auto &[key, value] : headers) {
        if (EqualsNoCaseAscii(key, name))
            return value;
    }
    return {};
}

void SetInternetCaFile(std::string path)
{
    std::scoped_lock lock(CaFileMutex());
    CaFileSetting() = std::move(path);
}

std::string InternetCaFile()
{
    std::scoped_lock lock(CaFileMutex());
    return CaFileSetting();
}

// ---- stopping a thread's requests ----------------------------------------------------------

namespace {
thread_local InternetStopScope *t_innermostStop = nullptr;
} // namespace

InternetStopScope::InternetStopScope(const std::atomic<bool> *flag)
    : m_flag(flag)
    , m_outer(t_innermostStop)
{
    t_innermostStop = this;
}

InternetStopScope::~InternetStopScope()
{
    t_innermostStop = m_outer;
}

bool InternetStopScope::StopRequested()
{
    for (const InternetStopScope *scope = t_innermostStop; scope; scope = scope->m_outer)
        if (scope->m_flag && scope->m_flag->load())
            return true;
    return false;
}

void InternetStopScope::NoteRequestWentOut()
{
    for (InternetStopScope *scope = t_innermostStop; scope; scope = scope->m_outer)
        scope->m_wentOut.store(true);
}

// ---- session -----------------------------------------------------------------------------

struct InternetSession::Shared
{
    std::wstring agent;
    std::mutex callbackMutex;
    StatusCallback callback;
    std::atomic<std::uint32_t> receiveMs{30'000};
    std::atomic<std::uint32_t> sendMs{30'000};
    std::atomic<std::uint32_t> connectMs{60'000};

    void Report(std::uint32_t status, std::uint64_t info)
    {
        StatusCallback copy;
        {
            std::scoped_lock lock(callbackMutex);
            copy = callback;
        }
        if (copy)
            copy(status, info);
    }
};

namespace {

// Options every request of a session carries: time-outs, certificate checks, signals off, and
// the way to its host as the route decides it: its proxy or none, set explicitly so that libcurl
// never reads the environment itself, and a name of this machine reached at the loopback
// addresses alone, whatever a resolver would make of it. resolve holds what the handle points at
// and must outlive the transfer.
void ApplyCommonOptions(CURL *curl, InternetSession::Shared &session, char *errorBuffer,
                        const InternetRoute &route, int port, CurlList &resolve)
{
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_PROXY, route.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (!route.loopbackAddresses.empty()) {
        std::string entry = route.host + ":" + std::to_string(port) + ":";
        for (size_t i = 0; i < route.loopbackAddresses.size(); ++i) {
            const std::string &address = route.loopbackAddresses[i];
            entry += (i ? "," : "") +
                     (address.find(':') != std::string::npos ? "[" + address + "]" : address);
        }
        resolve.Append(entry);
        curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.list);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string caFile = InternetCaFile();
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(session.connectMs.load()));
    // The session's send and receive time-outs are spans without progress, not a limit on the
    // whole transfer; the progress handler keeps them (OnTransferInfo). libcurl's own low-speed
    // check averages over several seconds and lets a byte a second pass as progress, so it only
    // stands behind ours, at its slowest.
    const std::uint32_t silenceMs = std::min(session.receiveMs.load(), session.sendMs.load());
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     long(std::max<std::uint32_t>(1, silenceMs / 1000) + 10));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 64L * 1024L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 64L * 1024L);
}

struct ProgressState
{
    explicit ProgressState(const InternetSession::Shared &session);

    InternetSession::Shared *session = nullptr;
    curl_off_t lastSent = 0;
    // The request's own cancel flag (Request::cancel), or null.
    const std::atomic<bool> *cancel = nullptr;
    // The length of the body the request sends; once that much went, the request is whole and
    // may be taken by its server. -1: the request went out when it began (no body, FTP).
    curl_off_t bodyLength = -1;
    // The no-progress limit: each span of stallMs must move at least kMinimumBytesPerSecond
    // bytes a second (sent and received together), else the transfer fails with a time-out.
    std::uint32_t stallMs = 30'000;
    std::chrono::steady_clock::time_point spanStart = std::chrono::steady_clock::now();
    curl_off_t spanBytes = 0;
    bool timedOut = false;

    // The transfer is to stop: its own cancel, or its thread's stop.
    bool Stopped() const;
};

int OnTransferInfo(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto *state = static_cast<ProgressState *>(user);
    // A whole request may be taken by its server, whatever happens next.
    if (state->bodyLength >= 0 && sent >= state->bodyLength)
        InternetStopScope::NoteRequestWentOut();
    // libcurl asks at least about once a second, even while nothing moves.
    if (state->Stopped())
        return 1;
    const curl_off_t moved = received + sent;
    const auto now = std::chrono::steady_clock::now();
    if (moved < state->spanBytes) {
        // The request is being sent again: a new span.
        state->spanStart = now;
        state->spanBytes = moved;
    } else if (now - state->spanStart >= std::chrono::milliseconds(state->stallMs)) {
        const curl_off_t least =
            curl_off_t(inet::kMinimumBytesPerSecond) * curl_off_t(state->stallMs) / 1000;
        if (moved - state->spanBytes < std::max<curl_off_t>(1, least)) {
            state->timedOut = true;
            return 1;
        }
        state->spanStart = now;
        state->spanBytes = moved;
    }
    if (sent < state->lastSent)
        state->lastSent = 0; // the request is being sent again
    if (sent > state->lastSent) {
        const auto delta = std::uint64_t(sent - state->lastSent);
        state->lastSent = sent;
        state->session->Report(inet::INTERNET_STATUS_REQUEST_SENT, delta);
    }
    return 0;
}

ProgressState::ProgressState(const InternetSession::Shared &shared)
    : stallMs(std::max<std::uint32_t>(1, std::min(shared.receiveMs.load(), shared.sendMs.load())))
{}

bool ProgressState::Stopped() const
{
    return (cancel && cancel->load()) || InternetStopScope::StopRequested();
}

// Called once the connection stands, right before the request is written: the last moment a
// request can be held back so that its server receives nothing of it.
int OnBeforeRequest(void *user, char *, char *, int, int)
{
    auto *state = static_cast<ProgressState *>(user);
    state->session->Report(inet::INTERNET_STATUS_CONNECTED_TO_SERVER, 0);
    if (state->Stopped())
        return CURL_PREREQFUNC_ABORT;
    if (state->bodyLength <= 0)
        InternetStopScope::NoteRequestWentOut();
    return CURL_PREREQFUNC_OK;
}

// The outcome of a transfer the progress handler ended for want of progress.
InternetResult TimedOutResult(std::uint32_t stallMs)
{
    InternetResult result;
    result.error = inet::ERROR_INTERNET_TIMEOUT;
    result.errorText = "no progress for " + std::to_string(stallMs) + " ms";
    return result;
}

void ApplyProgress(CURL *curl, ProgressState &state)
{
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, OnBeforeRequest);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &state);
}

// How often a running transfer looks at its stop while nothing moves. libcurl by itself asks the
// progress handler only about once a second then, and a Cancel must end a wait at once.
constexpr int kStopPollMs = 50;

// Runs one transfer of a connection to its end, like curl_easy_perform, looking at the transfer's
// stop between waits on its sockets: a stop ends it within kStopPollMs (as the progress handler
// would, with CURLE_ABORTED_BY_CALLBACK).
CURLcode PerformStoppable(CURL *curl, CURLM *&multi, const ProgressState &progress)
{
    if (!multi)
        multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, curl) != CURLM_OK)
        return curl_easy_perform(curl);
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) {
            int left = 0;
            const CURLMsg *done = nullptr;
            while (const CURLMsg *message = curl_multi_info_read(multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl)
                    done = message;
            code = done ? done->data.result : CURLE_OK;
            break;
        }
        if (progress.Stopped()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kStopPollMs, nullptr) != CURLM_OK) {
            code = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    return code;
}

InternetResult StoppedResult(bool sentNothing)
{
    InternetResult result;
    result.error = inet::ERROR_INTERNET_OPERATION_CANCELLED;
    result.errorText = sentNothing ? "the request was stopped before it was sent"
                                   : "the request was broken off";
    return result;
}

InternetResult MakeResult(CURL *curl, CURLcode code, const char *errorBuffer)
{
    InternetResult result;
    result.error = MapCurlError(curl, code, errorBuffer);
    if (code != CURLE_OK)
        result.errorText = errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(code);
    return result;
}

} // namespace

InternetSession::InternetSession(std::wstring agent)
    : d(std::make_shared<Shared>())
{
    // libcurl is loaded and started with the first session, before any transfer can run.
    inet_detail::Curl();
    d->agent = std::move(agent);
}

InternetSession::~InternetSession() = default;

const std::wstring &InternetSession::Agent() const
{
    return d->agent;
}

void InternetSession::SetStatusCallback(StatusCallback callback)
{
    std::scoped_lock lock(d->callbackMutex);
    d->callback = std::move(callback);
}

void InternetSession::SetTimeouts(std::uint32_t receiveMs, std::uint32_t sendMs)
{
    d->receiveMs = receiveMs;
    d->sendMs = sendMs;
}

void InternetSession::SetConnectTimeout(std::uint32_t ms)
{
    d->connectMs = ms;
}

// ---- HTTP ----------------------------------------------------------------------------------

namespace {

// What an HTTP and an FTP connection both hold: their session, one curl handle that every request
// of the connection reuses, the server and the login.
struct CurlConnection
{
    CurlConnection() = default;
    CurlConnection(const CurlConnection &) = delete;
    CurlConnection &operator=(const CurlConnection &) = delete;
    ~CurlConnection()
    {
        if (curl)
            curl_easy_cleanup(curl);
        if (multi)
            curl_multi_cleanup(multi);
    }

    std::shared_ptr<InternetSession::Shared> session;
    // Recursive so that a request made from inside one of this connection's own callbacks (a
    // progress handler that pumps messages) is refused instead of deadlocking.
    std::recursive_mutex mutex;
    bool busy = false;
    CURL *curl = nullptr;
    // Runs the handle's transfers; it keeps the connection for the next request.
    CURLM *multi = nullptr;
    std::wstring host;
    int port = 0;
    std::string user;
    std::string password;
};

// A connection's state with its own curl handle; nullptr (error says why) without a host or when
// the library cannot make a handle. The caller fills in the port and its protocol's own fields.
template<class State>
std::unique_ptr<State> NewCurlConnection(const std::shared_ptr<InternetSession::Shared> &session,
                                         std::wstring_view host, std::wstring_view user,
                                         std::wstring_view password, std::string *error)
{
    if (host.empty()) {
        if (error)
            *error = "no host";
        return nullptr;
    }
    auto p = std::make_unique<State>();
    p->curl = curl_easy_init();
    if (!p->curl) {
        if (error)
            *error = "curl_easy_init failed";
        return nullptr;
    }
    p->session = session;
    p->host = std::wstring(host);
    p->user = ToUtf8(user);
    p->password = ToUtf8(password);
    return p;
}

} // namespace

struct HttpConnection::Private : CurlConnection
{
    bool secure = false;
};

std::unique_ptr<HttpConnection> InternetSession::GetHttpConnection(std::wstring_view host, int port,
                                                                   bool secure,
                                                                   std::wstring_view user,
                                                                   std::wstring_view password,
                                                                   std::string *error)
{
    auto p = NewCurlConnection<HttpConnection::Private>(d, host, user, password, error);
    if (!p)
        return nullptr;
    p->port = port > 0
                  ? port
                  : (secure ? inet::INTERNET_DEFAULT_HTTPS_PORT : inet::INTERNET_DEFAULT_HTTP_PORT);
    p->secure = secure;
    return std::unique_ptr<HttpConnection>(new HttpConnection(std::move(p)));
}

HttpConnection::HttpConnection(std::unique_ptr<Private> p)
    : d(std::move(p))
{}

HttpConnection::~HttpConnection() = default;

const std::wstring &HttpConnection::Host() const
{
    return d->host;
}

int HttpConnection::Port() const
{
    return d->port;
}

bool HttpConnection::IsSecure() const
{
    return d->secure;
}

namespace {

InternetResult BusyResult()
{
    InternetResult result;
    result.error = inet::ERROR_FTP_TRANSFER_IN_PROGRESS;
    result.errorText = "the connection is already transferring";
    return result;
}

// Marks a connection busy for one request.
class BusyScope
{
public:
    explicit BusyScope(bool &busy)
        : m_busy(busy)
    {
        m_busy = true;
    }
    ~BusyScope() { m_busy = false; }

private:
    bool &m_busy;
};

// The redirects a GET follows, each to an address of its own.
constexpr int kMaxRedirects = 10;

bool IsFollowedRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The schemes the account may be given in, once the server asks: each sends it only to the
// server that asked. (Negotiate is left out: it would send the desktop user's own Kerberos
// identity, not the account.)
constexpr unsigned long kAccountSchemes = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;

struct ReceiveState
{
    CURL *curl = nullptr;
    const HttpConnection::Receiver *receiver = nullptr;
    // A GET follows redirects: their answers go to nobody.
    bool followRedirects = false;
    bool redirecting = false;
    HttpResponseHead head;
    bool headDelivered = false;
    bool stoppedByHead = false;
    bool stoppedByData = false;

    bool DeliverHead()
    {
        headDelivered = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        head.status = status;
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        head.contentLength = length;
        if (followRedirects && IsFollowedRedirect(status) && !head.Header("Location").empty()) {
            redirecting = true;
            return true;
        }
        if (receiver->onHead && !receiver->onHead(head)) {
            stoppedByHead = true;
            return false;
        }
        return true;
    }
    // Another request of the same Send begins.
    void NextHop()
    {
        head = {};
        headDelivered = redirecting = false;
    }
};

size_t OnHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto *state = static_cast<ReceiveState *>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // A new answer begins (after a 100 Continue or an authentication challenge).
        state->head.headers.clear();
        return length;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        state->head.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    return length;
}

size_t OnBodyData(char *data, size_t size, size_t count, void *user)
{
    auto *state = static_cast<ReceiveState *>(user);
    const size_t length = size * count;
    if (!state->headDelivered && !state->DeliverHead())
        return 0;
    if (state->redirecting)
        return length; // the body of a redirect that is followed
    if (state->receiver->onData && !state->receiver->onData(data, length)) {
        state->stoppedByData = true;
        return 0;
    }
    return length;
}

// One request of a Send: to the connection's own server first, then to where redirects point.
struct Hop
{
    bool secure = false;
    std::wstring host;
    int port = 0;
    std::string object; // as it goes on the request line
};

InternetRoute RouteOf(const Hop &hop)
{
    return RouteFor(hop.secure ? L"https" : L"http", hop.host, hop.port);
}

InternetResult Failed(std::uint32_t error, std::string text, long status = 0)
{
    InternetResult result;
    result.error = error;
    result.errorText = std::move(text);
    result.status = status;
    return result;
}

} // namespace

InternetResult HttpConnection::Send(const Request &request, const Receiver &receiver,
                                    HttpResponseHead *headOut)
{
    std::scoped_lock lock(d->mutex);
    if (d->busy)
        return BusyResult();
    BusyScope busy(d->busy);
    // Stopped before it began (its wait ended while it queued): nothing goes.
    if (InternetStopScope::StopRequested() || (request.cancel && request.cancel->load()))
        return StoppedResult(true);
    CURL *curl = d->curl;
    InternetSession::Shared &session = *d->session;

    std::string agent = request.userAgent.empty() ? ToUtf8(session.agent) : request.userAgent;
    CurlList headers;
    std::vector<std::string> seen;
    for (const std::string &raw : request.headers) {
        const std::string line = Trim(raw);
        const size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos || colon == 0)
            continue;
        const std::string name = Trim(std::string_view(line).substr(0, colon));
        // A header already on the request is not added a second time.
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const std::string &s) { return EqualsNoCaseAscii(s, name); }))
            continue;
        seen.push_back(name);
        if (EqualsNoCaseAscii(name, "User-Agent")) {
            agent = Trim(std::string_view(line).substr(colon + 1));
            continue;
        }
        // The library writes the length of the body it sends itself.
        if (EqualsNoCaseAscii(name, "Content-Length"))
            continue;
        // The account is given by the layer, to its own server only: never in a header that
        // would go wherever the request goes.
        if (EqualsNoCaseAscii(name, "Authorization") ||
            EqualsNoCaseAscii(name, "Proxy-Authorization"))
            continue;
        headers.Append(line);
    }
    // No "Expect: 100-continue" round trip: servers of this kind answer the whole request.
    headers.Append("Expect:");

    const bool post = request.method == "POST";
    ReceiveState state;
    state.curl = curl;
    state.receiver = &receiver;
    state.followRedirects = !post;
    const Hop home{d->secure, d->host, d->port, EscapeObject(request.object)};
    const InternetRoute homeRoute = RouteOf(home);
    Hop hop = home;
    bool accountWithheld = false;
    InternetResult result;
    for (int redirects = 0;; ++redirects) {
        // Resetting the options keeps the open connections, so requests reuse them.
        curl_easy_reset(curl);
        const InternetRoute route = redirects == 0 ? homeRoute : RouteOf(hop);
        if (!IsHostNameOrAddress(FromUtf8(route.host))) {
            // Nothing goes to a host that is no host, whatever its route would be.
            result = Failed(inet::ERROR_INTERNET_INVALID_URL,
                            "the host \"" + route.host +
                                "\" is neither a host name nor an address",
                            state.head.status);
            break;
        }
        if (request.confidential && !route.sealed()) {
            // Card data and passwords never leave this machine readable.
            return Failed(inet::ERROR_INTERNET_CLEAR_TEXT_PROXY,
                          route.proxy.empty()
                              ? "a confidential request would go to another machine unencrypted"
                              : "a confidential request over plain HTTP would pass through a "
                                "proxy");
        }
        char errorBuffer[CURL_ERROR_SIZE] = {};
        CurlList resolve;
        ApplyCommonOptions(curl, session, errorBuffer, route, hop.port, resolve);
        // The request goes to the host its route was decided on, handed to libcurl as parts.
        inet_detail::CurlUrl address;
        std::string why;
        if (!address.Set(hop.secure ? "https" : "http", route.host, hop.port, hop.object, &why)) {
            result = Failed(inet::ERROR_INTERNET_INVALID_URL, why, state.head.status);
            break;
        }
        curl_easy_setopt(curl, CURLOPT_CURLU, address.handle());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
        // Redirects are followed here, hop by hop, so each hop gets its own route and the
        // account stays with the connection's server.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);

        // The account: to the connection's own server alone, over a sealed route, and only once
        // that server asks for it (more than one scheme allowed: nothing is sent before the
        // server's challenge names one).
        if (!d->user.empty()) {
            const bool ownServer = route.secure == homeRoute.secure && hop.port == home.port &&
                                   EqualsNoCaseAscii(route.host, homeRoute.host);
            if (ownServer && route.sealed()) {
                curl_easy_setopt(curl, CURLOPT_USERNAME, d->user.c_str());
                curl_easy_setopt(curl, CURLOPT_PASSWORD, d->password.c_str());
                curl_easy_setopt(curl, CURLOPT_HTTPAUTH, kAccountSchemes);
            } else {
                accountWithheld = true;
            }
        }

        if (post) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            if (request.bodySource) {
                curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadFromSource);
                curl_easy_setopt(curl, CURLOPT_READDATA, request.bodySource);
                curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, SeekSource);
                curl_easy_setopt(curl, CURLOPT_SEEKDATA, request.bodySource);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                 curl_off_t(request.bodySource->Length()));
            } else {
                static const char empty[] = "";
                const char *data = request.body ? request.body->data() : empty;
                const curl_off_t size = request.body ? curl_off_t(request.body->size()) : 0;
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data);
            }
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }

        state.NextHop();
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBodyData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
        ProgressState progress(session);
        progress.session = &session;
        progress.cancel = request.cancel;
        if (post)
            progress.bodyLength = request.bodySource ? curl_off_t(request.bodySource->Length())
                                  : request.body     ? curl_off_t(request.body->size())
                                                     : 0;
        ApplyProgress(curl, progress);

        const CURLcode code = PerformStoppable(curl, d->multi, progress);
        if (progress.bodyLength > 0) {
            curl_off_t uploaded = 0;
            if (curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
                uploaded >= progress.bodyLength)
                InternetStopScope::NoteRequestWentOut();
        }
        if (code == CURLE_OK && !state.headDelivered)
            state.DeliverHead(); // an answer without a body
        if (code == CURLE_OK && state.redirecting) {
            if (redirects == kMaxRedirects) {
                result = Failed(inet::ERROR_HTTP_REDIRECT_FAILED, "too many redirects",
                                state.head.status);
                break;
            }
            char *location = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            InternetUrl next;
            if (!location || !ParseInternetUrl(FromUtf8(location), next) ||
                (next.scheme != L"http" && next.scheme != L"https")) {
                result =
                    Failed(inet::ERROR_HTTP_REDIRECT_FAILED,
                           "a redirect to an address that cannot be followed", state.head.status);
                break;
            }
            if (hop.secure && next.scheme == L"http") {
                result = Failed(inet::ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR,
                                "a redirect from https to http", state.head.status);
                break;
            }
            // What follows "#" names a place in the page and is never sent.
            const std::wstring object = next.object.substr(0, next.object.find(L'#'));
            hop = Hop{next.scheme == L"https", next.host, next.port, EscapeObject(object)};
            continue;
        }

        if (code == CURLE_ABORTED_BY_CALLBACK && progress.timedOut) {
            result = TimedOutResult(progress.stallMs);
            result.status = state.head.status;
        } else if (code == CURLE_ABORTED_BY_CALLBACK && progress.Stopped()) {
            result = Failed(inet::ERROR_INTERNET_OPERATION_CANCELLED, "the request was broken off",
                            state.head.status);
        } else if (code == CURLE_WRITE_ERROR && state.stoppedByHead) {
            result.status = state.head.status;
        } else if (code == CURLE_WRITE_ERROR && state.stoppedByData) {
            result = Failed(inet::ERROR_INTERNET_OPERATION_CANCELLED,
                            "the transfer was stopped by its receiver", state.head.status);
        } else {
            result = MakeResult(curl, code, errorBuffer);
            if (state.headDelivered) {
                result.status = state.head.status;
            } else {
                long status = 0;
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
                result.status = status;
            }
        }
        break;
    }
    if (accountWithheld && result.ok() && result.status == 401)
        result.errorText = "the server asked for the account, which goes only to its own server "
                           "under TLS or on this machine";
    if (headOut)
        *headOut = state.head;
    // The options pointed at this frame's buffers: drop them before they go out of scope.
    curl_easy_reset(curl);
    return result;
}

// ---- FTP -----------------------------------------------------------------------------------

struct FtpConnection::Private : CurlConnection
{
    bool passive = false;
};

std::unique_ptr<FtpConnection> InternetSession::GetFtpConnection(std::wstring_view host, int port,
                                                                 std::wstring_view user,
                                                                 std::wstring_view password,
                                                                 bool passive, std::string *error)
{
    auto p = NewCurlConnection<FtpConnection::Private>(d, host, user, password, error);
    if (!p)
        return nullptr;
    p->port = port > 0 ? port : inet::INTERNET_DEFAULT_FTP_PORT;
    p->passive = passive;
    return std::unique_ptr<FtpConnection>(new FtpConnection(std::move(p)));
}

FtpConnection::FtpConnection(std::unique_ptr<Private> p)
    : d(std::move(p))
{}

FtpConnection::~FtpConnection() = default;

const std::wstring &FtpConnection::Host() const
{
    return d->host;
}

InternetResult FtpConnection::PutFile(std::wstring_view folder, std::wstring_view fileName,
                                      HttpBodySource &source)
{
    std::scoped_lock lock(d->mutex);
    if (d->busy)
        return BusyResult();
    BusyScope busy(d->busy);
    if (InternetStopScope::StopRequested())
        return StoppedResult(true);
    if (fileName.empty()) {
        InternetResult result;
        result.error = inet::ERROR_INTERNET_INVALID_URL;
        result.errorText = "no file name";
        return result;
    }
    CURL *curl = d->curl;
    curl_easy_reset(curl);
    const InternetRoute route = RouteFor(L"ftp", d->host, d->port);
    const bool login = !d->user.empty();
    // Through a proxy the login would be read on the way (an HTTP proxy even gets it in the
    // address it is asked for): it is not sent.
    if (login && !route.proxy.empty())
        return Failed(inet::ERROR_INTERNET_CLEAR_TEXT_PROXY,
                      "an FTP login would pass through a proxy");
    char errorBuffer[CURL_ERROR_SIZE] = {};
    InternetSession::Shared &session = *d->session;
    CurlList resolve;
    ApplyCommonOptions(curl, session, errorBuffer, route, d->port, resolve);

    std::wstring folderText(folder);
    while (!folderText.empty() && folderText.front() == L'/')
        folderText.erase(0, 1);
    while (!folderText.empty() && folderText.back() == L'/')
        folderText.pop_back();
    std::string object = "/";
    if (!folderText.empty())
        object += EscapeSegment(folderText, true) + "/";
    object += EscapeSegment(fileName, false);
    // The file goes to the host its route was decided on, handed to libcurl as parts.
    inet_detail::CurlUrl address;
    std::string why;
    if (!address.Set("ftp", route.host, d->port, object, &why)) {
        curl_easy_reset(curl);
        return Failed(inet::ERROR_INTERNET_INVALID_URL, why);
    }
    curl_easy_setopt(curl, CURLOPT_CURLU, address.handle());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadFromSource);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(source.Length()));
    if (!d->passive)
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    if (login) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, d->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, d->password.c_str());
        // To another machine the login and the file go inside TLS, or not at all.
        if (!route.loopback)
            curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    }
    ProgressState progress(session);
    progress.session = &session;
    ApplyProgress(curl, progress);

    const CURLcode code = PerformStoppable(curl, d->multi, progress);
    InternetResult result = code == CURLE_ABORTED_BY_CALLBACK && progress.timedOut
                                ? TimedOutResult(progress.stallMs)
                            : code == CURLE_ABORTED_BY_CALLBACK && progress.Stopped()
                                ? StoppedResult(false)
                                : MakeResult(curl, code, errorBuffer);
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    result.status = reply;
    curl_easy_reset(curl);
    return result;
}

} // namespace zenolo
