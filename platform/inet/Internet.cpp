#include "platform/inet/Internet.h"

#include "platform/base/Text.h"

#include <curl/curl.h>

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

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

std::string HostForUrl(const std::wstring &host)
{
    std::string text = ToUtf8(host);
    if (text.find(':') != std::string::npos && text.front() != '[')
        text = "[" + text + "]";
    return text;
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
        return L"The request was not sent: it holds confidential data and would pass through "
               L"a proxy without encryption.";
    default:
        return L"An internet error occurred.";
    }
}

bool ParseInternetUrl(std::wstring_view url, InternetUrl &out)
{
    std::wstring text(url);
    std::replace(text.begin(), text.end(), L'\\', L'/');
    const size_t colon = text.find(L"://");
    if (colon == std::wstring::npos || colon == 0)
        return false;
    InternetUrl result;
    result.scheme = ToLower(std::wstring_view(text).substr(0, colon));
    for (wchar_t c : result.scheme) {
        if (!((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' ||
              c == L'.'))
            return false;
    }
    const size_t hostStart = colon + 3;
    size_t hostEnd = text.find(L'/', hostStart);
    if (hostEnd == std::wstring::npos)
        hostEnd = text.size();
    std::wstring authority = text.substr(hostStart, hostEnd - hostStart);
    // Credentials written into an address are not used: records carry their own account.
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos)
        authority.erase(0, at + 1);
    std::wstring portText;
    if (!authority.empty() && authority.front() == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos)
            return false;
        result.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != L':')
                return false;
            portText = authority.substr(close + 2);
        }
    } else {
        const size_t portColon = authority.rfind(L':');
        if (portColon != std::wstring::npos) {
            result.host = authority.substr(0, portColon);
            portText = authority.substr(portColon + 1);
        } else {
            result.host = authority;
        }
    }
    if (result.host.empty())
        return false;
    if (!portText.empty()) {
        long port = 0;
        for (wchar_t c : portText) {
            if (c < L'0' || c > L'9')
                return false;
            port = port * 10 + (c - L'0');
            if (port > 65535)
                return false;
        }
        result.port = int(port);
    } else if (result.scheme == L"http") {
        result.port = inet::INTERNET_DEFAULT_HTTP_PORT;
    } else if (result.scheme == L"https") {
        result.port = inet::INTERNET_DEFAULT_HTTPS_PORT;
    } else if (result.scheme == L"ftp") {
        result.port = inet::INTERNET_DEFAULT_FTP_PORT;
    }
    result.object = hostEnd < text.size() ? text.substr(hostEnd) : L"/";
    out = std::move(result);
    return true;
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

// ---- proxies ------------------------------------------------------------------------------

namespace {

std::string Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string LowerAscii(std::string text)
{
    for (char &c : text)
        c = char(std::tolower((unsigned char)c));
    return text;
}

// The hosts that never go through a proxy: this machine's loopback, then the environment's own
// list ("no_proxy", else "NO_PROXY").
std::string NoProxyList()
{
    std::string list = "localhost,127.0.0.0/8,::1";
    std::string extra = Environment("no_proxy");
    if (extra.empty())
        extra = Environment("NO_PROXY");
    if (!extra.empty())
        list += "," + extra;
    return list;
}

} // namespace

bool IsLoopbackHostName(std::wstring_view host)
{
    std::string text = LowerAscii(ToUtf8(host));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text == "localhost" || text.ends_with(".localhost") || text == "::1" ||
        text == "0:0:0:0:0:0:0:1")
        return true;
    // 127.0.0.0/8, written as four decimal numbers.
    if (!text.starts_with("127."))
        return false;
    int parts = 0;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t dot = std::min(text.find('.', start), text.size());
        const std::string part = text.substr(start, dot - start);
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
            return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

std::string ProxyFor(bool secure, std::wstring_view host)
{
    if (IsLoopbackHostName(host))
        return {};
    const std::string name = LowerAscii(ToUtf8(host));
    std::string exceptions = Environment("no_proxy");
    if (exceptions.empty())
        exceptions = Environment("NO_PROXY");
    for (size_t start = 0; start <= exceptions.size();) {
        const size_t comma = std::min(exceptions.find(',', start), exceptions.size());
        std::string entry =
            LowerAscii(Trim(std::string_view(exceptions).substr(start, comma - start)));
        start = comma + 1;
        if (entry == "*")
            return {};
        while (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry.empty())
            continue;
        if (name == entry || (name.size() > entry.size() && name.ends_with("." + entry)))
            return {};
    }
    // The library's own choice of variables: plain HTTP reads only the lower-case name.
    std::string proxy = secure ? Environment("https_proxy") : Environment("http_proxy");
    if (proxy.empty() && secure)
        proxy = Environment("HTTPS_PROXY");
    if (proxy.empty())
        proxy = Environment("all_proxy");
    if (proxy.empty())
        proxy = Environment("ALL_PROXY");
    return Trim(proxy);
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
// this machine's own addresses kept away from any proxy (a proxy's idea of "127.0.0.1" is its own
// machine, and a request to this machine's services would cross the network in clear).
void ApplyCommonOptions(CURL *curl, InternetSession::Shared &session, char *errorBuffer,
                        const std::string &noProxy)
{
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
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
    // Set from another thread to break the transfer off (HttpConnection::Abort).
    const std::atomic<bool> *abort = nullptr;
    // The request's own cancel flag (Request::cancel), or null.
    const std::atomic<bool> *cancel = nullptr;
    // The no-progress limit: each span of stallMs must move at least kMinimumBytesPerSecond
    // bytes a second (sent and received together), else the transfer fails with a time-out.
    std::uint32_t stallMs = 30'000;
    std::chrono::steady_clock::time_point spanStart = std::chrono::steady_clock::now();
    curl_off_t spanBytes = 0;
    bool timedOut = false;
};

int OnTransferInfo(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    auto *state = static_cast<ProgressState *>(user);
    // libcurl asks at least about once a second, even while nothing moves.
    if ((state->abort && state->abort->load()) || (state->cancel && state->cancel->load()))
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
    GlobalInit();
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
    }

    std::shared_ptr<InternetSession::Shared> session;
    // Recursive so that a request made from inside one of this connection's own callbacks (a
    // progress handler that pumps messages) is refused instead of deadlocking.
    std::recursive_mutex mutex;
    bool busy = false;
    CURL *curl = nullptr;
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
    std::atomic<bool> abort{false};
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

struct ReceiveState
{
    CURL *curl = nullptr;
    const HttpConnection::Receiver *receiver = nullptr;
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
        if (receiver->onHead && !receiver->onHead(head)) {
            stoppedByHead = true;
            return false;
        }
        return true;
    }
};

size_t OnHeaderLine(char *data, size_t size, size_t count, void *user)
{
    auto *state = static_cast<ReceiveState *>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // A new answer begins (after a redirect, a 100 Continue or an authentication challenge).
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
    if (state->receiver->onData && !state->receiver->onData(data, length)) {
        state->stoppedByData = true;
        return 0;
    }
    return length;
}

} // namespace

InternetResult HttpConnection::Send(const Request &request, const Receiver &receiver,
                                    HttpResponseHead *headOut)
{
    std::scoped_lock lock(d->mutex);
    if (d->busy)
        return BusyResult();
    BusyScope busy(d->busy);
    d->abort.store(false);
    CURL *curl = d->curl;
    // Resetting the options keeps the open connection, so requests reuse it.
    curl_easy_reset(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    InternetSession::Shared &session = *d->session;
    const std::string noProxy = NoProxyList();
    ApplyCommonOptions(curl, session, errorBuffer, noProxy);
    // The proxy is chosen here, by the same rules a confidential request is checked against,
    // rather than left to the library's own reading of the environment.
    const std::string proxy = ProxyFor(d->secure, d->host);
    if (request.confidential && !d->secure && !proxy.empty()) {
        // A proxy would read it in clear: card data and passwords never go that way.
        curl_easy_reset(curl);
        InternetResult refused;
        refused.error = inet::ERROR_INTERNET_CLEAR_TEXT_PROXY;
        refused.errorText = "a confidential request over plain HTTP would pass through a proxy";
        return refused;
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());

    const std::string url = std::string(d->secure ? "https://" : "http://") + HostForUrl(d->host) +
                            ":" + std::to_string(d->port) + EscapeObject(request.object);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");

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
        headers.Append(line);
    }
    // No "Expect: 100-continue" round trip: servers of this kind answer the whole request.
    headers.Append("Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());

    if (!d->user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, d->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, d->password.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }

    if (request.method == "POST") {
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
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, d->secure ? "https" : "http,https");
    }

    ReceiveState state;
    state.curl = curl;
    state.receiver = &receiver;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBodyData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    ProgressState progress(session);
    progress.session = &session;
    progress.abort = &d->abort;
    progress.cancel = request.cancel;
    ApplyProgress(curl, progress);

    const CURLcode code = curl_easy_perform(curl);
    InternetResult result;
    if (code == CURLE_ABORTED_BY_CALLBACK && progress.timedOut) {
        result = TimedOutResult(progress.stallMs);
        result.status = state.head.status;
    } else if (code == CURLE_ABORTED_BY_CALLBACK &&
               (d->abort.load() || (request.cancel && request.cancel->load()))) {
        result.error = inet::ERROR_INTERNET_OPERATION_CANCELLED;
        result.errorText = "the request was broken off";
        result.status = state.head.status;
    } else if (code == CURLE_WRITE_ERROR && state.stoppedByHead) {
        result.status = state.head.status;
    } else if (code == CURLE_WRITE_ERROR && state.stoppedByData) {
        result.error = inet::ERROR_INTERNET_OPERATION_CANCELLED;
        result.errorText = "the transfer was stopped by its receiver";
        result.status = state.head.status;
    } else {
        result = MakeResult(curl, code, errorBuffer);
        if (code == CURLE_OK && !state.headDelivered)
            state.DeliverHead(); // an answer without a body
        if (state.headDelivered) {
            result.status = state.head.status;
        } else {
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            result.status = status;
        }
    }
    if (headOut)
        *headOut = state.head;
    // The options pointed at this frame's buffers: drop them before they go out of scope.
    curl_easy_reset(curl);
    return result;
}

void HttpConnection::Abort()
{
    d->abort.store(true);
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
    if (fileName.empty()) {
        InternetResult result;
        result.error = inet::ERROR_INTERNET_INVALID_URL;
        result.errorText = "no file name";
        return result;
    }
    CURL *curl = d->curl;
    curl_easy_reset(curl);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    InternetSession::Shared &session = *d->session;
    const std::string noProxy = NoProxyList();
    ApplyCommonOptions(curl, session, errorBuffer, noProxy);

    std::wstring folderText(folder);
    while (!folderText.empty() && folderText.front() == L'/')
        folderText.erase(0, 1);
    while (!folderText.empty() && folderText.back() == L'/')
        folderText.pop_back();
    std::string url = "ftp://" + HostForUrl(d->host) + ":" + std::to_string(d->port) + "/";
    if (!folderText.empty())
        url += EscapeSegment(folderText, true) + "/";
    url += EscapeSegment(fileName, false);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadFromSource);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(source.Length()));
    if (!d->passive)
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
    if (!d->user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, d->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, d->password.c_str());
    }
    ProgressState progress(session);
    progress.session = &session;
    ApplyProgress(curl, progress);

    const CURLcode code = curl_easy_perform(curl);
    InternetResult result = code == CURLE_ABORTED_BY_CALLBACK && progress.timedOut
                                ? TimedOutResult(progress.stallMs)
                                : MakeResult(curl, code, errorBuffer);
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    result.status = reply;
    curl_easy_reset(curl);
    return result;
}

} // namespace zenolo
