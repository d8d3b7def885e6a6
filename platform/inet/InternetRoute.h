#pragma once
// Where a request goes, decided in this one place for every HTTP, HTTPS and FTP request and for
// every hop of a redirect: straight to this machine, straight to another one, or through a proxy;
// and whether a secret (the service account, card data) may travel that way. The transfers hand
// libcurl this decision (the proxy, or none, set explicitly, and the loopback address a name of
// this machine is reached at) and never let it read the environment on its own.
//
// This machine ("loopback"):
//   - "localhost" and every name below it ("sub.localhost"), in any case, with or without the
//     final dot. Such a name is always reached at 127.0.0.1 or ::1, whatever a resolver says.
//     It must be a host name (IsHostNameOrAddress): "10.9.9.9?.localhost" is none.
//   - 127.0.0.0/8 written in any form the system's address parser accepts: four parts or fewer
//     ("127.1" is 127.0.0.1, "2130706433" too), each decimal, octal ("0177") or hexadecimal
//     ("0x7f"), with or without a final dot.
//   - ::1 in any spelling ("0:0:0:0:0:0:0:1"), and IPv4 addresses mapped into IPv6
//     ("::ffff:127.0.0.1"), which are the IPv4 address they carry. Brackets are allowed.
//   Nothing else is: not 0.0.0.0, not other names that a hosts file may point at this machine.
//   A loopback host never goes through a proxy.
//
// The proxy, from the environment; a variable set to an empty text counts as not set:
//   http     "http_proxy" (never "HTTP_PROXY": programs run as CGI scripts get that name from a
//            request's "Proxy:" header, so like libcurl and most tools this layer does not read it)
//   https    "https_proxy", else "HTTPS_PROXY"
//   ftp      "ftp_proxy", else "FTP_PROXY"
//   then, for every scheme, "all_proxy", else "ALL_PROXY".
// Hosts that go direct all the same: "no_proxy", else "NO_PROXY", a list of entries separated by
// commas or blanks:
//   "*"                               every host (alone or anywhere in the list)
//   "example.com", ".example.com",
//   "*.example.com"                   that name and every name below it (case and final dots are
//                                     ignored)
//   "10.0.0.0/8", "fd00::/8",
//   "[fd00::]/8", "192.168.1.7"       an address range (an address alone is a range of one);
//                                     IPv4 addresses mapped into IPv6 count as IPv4
//   any of these and ":port"          only requests to that port ("example.com:8443",
//                                     "[::1]:8080"; an IPv6 entry takes a port only in brackets)
// Names are compared with names and addresses with addresses: "localhost" never matches a host
// written as 127.0.0.1. An entry that cannot be read is skipped. (libcurl's own reading of the
// list differs: it knows neither ports nor a "*" among other entries, and takes "/0" as a single
// address; its reading is never used.)
//
// Secrets: an account or card data goes only where the route is sealed: under TLS to the server
// itself (through a proxy, inside a tunnel the proxy cannot read), or straight to this machine;
// never in clear through a proxy, never in clear to another machine.

#include <string>
#include <string_view>
#include <vector>

namespace zenolo {

struct InternetRoute
{
    // The host is this machine: reached directly, never through a proxy.
    bool loopback = false;
    // TLS to the server itself ("https").
    bool secure = false;
    // The proxy as the environment names it ("http://proxy:3128"); empty: direct.
    std::string proxy;
    // The host as the request is to name it: an address in its plain form ("127.1" becomes
    // "127.0.0.1", "::ffff:127.0.0.1" becomes "127.0.0.1", IPv6 without brackets), a name of
    // this machine lower-cased without its final dot, any other name as given.
    std::string host;
    // For a name of this machine, the loopback addresses it is reached at ("127.0.0.1", "::1");
    // empty for an address (the address itself is where it goes) and for other names.
    std::vector<std::string> loopbackAddresses;

    // A secret may go this way: TLS to the server itself, or straight to this machine.
    bool sealed() const { return secure || loopback; }
};

// The route of a request of scheme ("http", "https", "ftp"; any case) to host (with or without
// brackets) and port.
InternetRoute RouteFor(std::wstring_view scheme, std::wstring_view host, int port);
// The route of an address ("scheme://host[:port]/..."); an address that cannot be read gets a
// route that is neither loopback nor secure.
InternetRoute RouteForUrl(std::wstring_view url);

// True for this machine (see above).
bool IsLoopbackHostName(std::wstring_view host);
// The proxy a request goes through, or empty: RouteFor(...).proxy.
std::string ProxyFor(std::wstring_view scheme, std::wstring_view host, int port);

} // namespace zenolo
