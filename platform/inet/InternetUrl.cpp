// Addresses taken apart by libcurl's URL parser, once: what the route is decided on and what the
// connection is made to are the same parts.

#include "platform/inet/Internet.h"
#include "platform/inet/InternetUrl_p.h"

#include "platform/base/Text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zenolo {

namespace {

// A text libcurl allocated, freed with its own function.
struct CurlText
{
    // Filled by curl_url_get; the destructor frees it with curl_free on every return path of
    // GetPart.
    char *text = nullptr;
    ~CurlText()
    {
        if (text)
            curl_free(text);
    }
};

// One part of a parsed address; false when the address has none.
bool GetPart(CURLU *url, CURLUPart part, std::string &out)
{
    CurlText value;
    // A part the address lacks, such as a port or a query, comes back as an error code rather than
    // an empty text. So a non-OK code and a null text both count as absent, and out is left
    // untouched.
    if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK || !value.text)
        return false;
    out = value.text;
    return true;
}

// Owns one CURLU handle from curl_url(); url is null when libcurl could not make one, which
// ParseInternetUrl checks before use.
struct CurlUrlHandle
{
    CURLU *url = curl_url();
    ~CurlUrlHandle()
    {
        if (url)
            curl_url_cleanup(url);
    }
};

bool IsLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

// Accepts dot-separated labels of letters, digits, '-' and '_', each 1 to 63 characters, 253 in
// all after one trailing dot is dropped. For example, "a..b" fails at the second dot because label
// is 0 there, while "example." is taken as "example".
bool IsHostName(std::string_view host)
{
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty() || host.size() > 253)
        return false;
    size_t label = 0;
    for (char c : host) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        if (!IsLabelCharacter(c) || ++label > 63)
            return false;
    }
    // Refuses a name that still ends in a dot, e.g. "a.." becomes "a." after the trailing dot is
    // dropped and ends with label 0.
    return label > 0;
}

bool IsIpv6Address(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // A text without ':' is refused before inet_pton, so dotted IPv4 text is left to IsHostName.
    if (host.find(':') == std::string_view::npos)
        return false;
    unsigned char bytes[16];
    // inet_pton needs a NUL-terminated string, hence the copy; the parsed bytes are not used.
    return inet_pton(AF_INET6, std::string(host).c_str(), bytes) == 1;
}

bool IsHost(std::string_view host)
{
    return IsIpv6Address(host) || IsHostName(host);
}

// The host as an address that could not be read writes it, for the message that says so: the
// text behind the userinfo and before the path, without a port.
std::wstring WrittenHost(std::wstring_view rest)
{
    rest = rest.substr(0, std::min(rest.find_first_of(L"/?#"), rest.size()));
    const size_t at = rest.rfind(L'@');
    if (at != std::wstring_view::npos)
        rest.remove_prefix(at + 1);
    // Example: "user@[::1]:8080/x" is cut to "user@[::1]:8080", then "[::1]:8080", then "[::1]". A
    // last colon followed by a ']' lies inside an IPv6 literal, so "[::1]" keeps it.
    const size_t colon = rest.rfind(L':');
    if (colon != std::wstring_view::npos && rest.find(L']', colon) == std::wstring_view::npos)
        rest = rest.substr(0, colon);
    return std::wstring(rest);
}

// Stores the message only when the caller asked for one and always returns false, so each check
// ends in a single return.
bool Failed(std::wstring *problem, std::wstring text)
{
    if (problem)
        *problem = std::move(text);
    return false;
}

} // namespace

bool IsHostNameOrAddress(std::wstring_view host)
{
    // Any control, space or non-ASCII character refuses the host before the UTF-8 conversion, so
    // IsHost only sees printable ASCII.
    for (wchar_t c : host)
        if (c <= 0x20 || c >= 0x7F)
            return false;
    return IsHost(ToUtf8(host));
}

std::wstring NoHostText(std::wstring_view host)
{
    return L"The server address names \"" + std::wstring(host) +
           L"\" as its host, which is neither a host name nor an address; nothing is sent to "
           L"it. Correct the address in the server configuration.";
}

bool ParseInternetUrl(std::wstring_view url, InternetUrl &out, std::wstring *problem)
{
    std::wstring text(url);
    std::replace(text.begin(), text.end(), L'\\', L'/');
    // Not an address at all (a folder, a key): told without asking the library.
    const size_t colon = text.find(L"://");
    if (colon == std::wstring::npos || colon == 0)
        return Failed(problem, L"\"" + std::wstring(url) + L"\" is not an address.");
    for (wchar_t c : std::wstring_view(text).substr(0, colon)) {
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              c == L'+' || c == L'-' || c == L'.'))
            return Failed(problem, L"\"" + std::wstring(url) + L"\" is not an address.");
    }
    // The one reading of the address: libcurl's, the same parser the transfers use.
    CurlUrlHandle parsed;
    if (!parsed.url)
        return Failed(problem, L"The address could not be read.");
    // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl does not handle through; CURLU_ALLOW_SPACE
    // keeps a space from failing the whole address.
    const CURLUcode code = curl_url_set(parsed.url, CURLUPART_URL, ToUtf8(text).c_str(),
                                        CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
    // For host errors libcurl gives no host part, so the message names the host as written, cut
    // from the text after "://".
    if (code == CURLUE_BAD_HOSTNAME || code == CURLUE_BAD_IPV6 || code == CURLUE_NO_HOST)
        return Failed(problem, NoHostText(WrittenHost(std::wstring_view(text).substr(colon + 3))));
    if (code != CURLUE_OK)
        return Failed(problem, L"\"" + std::wstring(url) + L"\" is not an address.");
    std::string scheme, host, port, path, query, zone;
    if (!GetPart(parsed.url, CURLUPART_SCHEME, scheme) ||
        !GetPart(parsed.url, CURLUPART_HOST, host) || host.empty())
        return Failed(problem, L"\"" + std::wstring(url) + L"\" names no host.");
    // A zone belongs to one machine's interfaces: an address with one names no host.
    if (GetPart(parsed.url, CURLUPART_ZONEID, zone) || !IsHost(host))
        return Failed(problem, NoHostText(FromUtf8(zone.empty() ? host : host + "%" + zone)));
    // libcurl returns an IPv6 host in brackets; result.host holds it bare and CurlUrl::Set
    // brackets it again.
    if (host.front() == '[')
        host = host.substr(1, host.size() - 2);

    InternetUrl result;
    result.scheme = ToLower(FromUtf8(scheme));
    result.host = FromUtf8(host);
    // Without an explicit port only http, https and ftp get a default; other schemes leave
    // result.port as a default-built InternetUrl has it.
    if (GetPart(parsed.url, CURLUPART_PORT, port)) {
        result.port = std::atoi(port.c_str());
    } else if (result.scheme == L"http") {
        result.port = 80;
    } else if (result.scheme == L"https") {
        result.port = 443;
    } else if (result.scheme == L"ftp") {
        result.port = 21;
    }
    if (!GetPart(parsed.url, CURLUPART_PATH, path) || path.empty())
        path = "/";
    if (GetPart(parsed.url, CURLUPART_QUERY, query))
        path += "?" + query;
    result.object = FromUtf8(path);
    // out is assigned only here, so every failure leaves the caller's InternetUrl as it was.
    out = std::move(result);
    return true;
}

namespace inet_detail {

CurlUrl::CurlUrl()
    : m_url(curl_url())
{}

CurlUrl::~CurlUrl()
{
    if (m_url)
        curl_url_cleanup(m_url);
}

bool CurlUrl::Set(const char *scheme, std::string_view host, int port, std::string_view object,
                  std::string *why)
{
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (!m_url)
        return fail("no URL handle could be made");
    if (!IsHost(host))
        return fail("the host \"" + std::string(host) + "\" is neither a host name nor an address");
    std::string hostPart(host);
    // libcurl's host part needs an IPv6 literal in brackets; one already bracketed is kept as is.
    if (IsIpv6Address(hostPart) && hostPart.front() != '[')
        hostPart = "[" + hostPart + "]";
    std::string path(object);
    std::string query;
    // Splits at the first '?', so "/a/b?x=1" gives path "/a/b" and query "x=1". A path not
    // starting with '/' gets one, so "" becomes "/".
    const size_t mark = path.find('?');
    if (mark != std::string::npos) {
        query = path.substr(mark + 1);
        path.erase(mark);
    }
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    const std::string portText = std::to_string(port);
    // The chain stops at the first part libcurl refuses. Passing null for the query clears one
    // left by an earlier Set on the same handle.
    if (curl_url_set(m_url, CURLUPART_SCHEME, scheme, 0) != CURLUE_OK ||
        curl_url_set(m_url, CURLUPART_HOST, hostPart.c_str(), 0) != CURLUE_OK ||
        curl_url_set(m_url, CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
        curl_url_set(m_url, CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
        curl_url_set(m_url, CURLUPART_QUERY, mark == std::string::npos ? nullptr : query.c_str(),
                     0) != CURLUE_OK)
        return fail("the address of \"" + std::string(host) + "\" could not be put together");
    return true;
}

} // namespace inet_detail

} // namespace zenolo
