#include "platform/inet/InternetRoute.h"

#include "platform/base/Text.h"
#include "platform/inet/Internet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace zenolo {

namespace {

// An address: IPv4 in the first four bytes, or IPv6. An IPv4 address mapped into IPv6 is kept
// as the IPv4 address it carries: that is where a connection to it goes.
struct IpAddress
{
    bool v6 = false;
    std::array<unsigned char, 16> bytes{};
    int Bits() const { return v6 ? 128 : 32; }
};

// A host as the rule reads it: an address, or a name (lower case, without its final dot).
struct HostKey
{
    std::optional<IpAddress> address;
    std::string name;
    bool loopback = false;
};

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A variable of the environment; empty when it is not set or holds only blanks.
std::string Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(TrimBlanks(value)) : std::string();
}

// The lower-case variable, else the upper-case one.
std::string EnvironmentEither(const char *lower, const char *upper)
{
    std::string value = Environment(lower);
    return value.empty() ? Environment(upper) : value;
}

std::string_view WithoutBrackets(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    return text;
}

// One part of an IPv4 address as the system's address parser reads it: "0x" hexadecimal, a
// leading "0" octal, else decimal.
std::optional<std::uint64_t> ParseIpv4Part(std::string_view part)
{
    unsigned base = 10;
    if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    if (part.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return value;
}

// "a.b.c.d", "a.b.c" (c 16 bits), "a.b" (b 24 bits) or "a" (32 bits), with or without a final
// dot: the forms a connection to the text would take as an address.
std::optional<IpAddress> ParseIpv4(std::string_view text)
{
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t parts[4];
    size_t count = 0;
    for (size_t start = 0;;) {
        const size_t dot = text.find('.', start);
        const std::string_view piece = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4)
            return std::nullopt;
        const std::optional<std::uint64_t> value = ParseIpv4Part(piece);
        if (!value)
            return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    std::uint64_t address = 0;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 255)
            return std::nullopt;
        address |= parts[i] << (8 * (3 - i));
    }
    const unsigned lastBits = unsigned(8 * (5 - count));
    if (lastBits < 32 && parts[count - 1] >= (std::uint64_t(1) << lastBits))
        return std::nullopt;
    address |= parts[count - 1];
    IpAddress ip;
    for (int i = 0; i < 4; ++i)
        ip.bytes[size_t(i)] = (unsigned char)(address >> (8 * (3 - i)));
    return ip;
}

// An address in any of the forms above, or IPv6 (brackets allowed); none for a name.
std::optional<IpAddress> ParseIp(std::string_view text)
{
    text = WithoutBrackets(text);
    if (text.find(':') == std::string_view::npos)
        return ParseIpv4(text);
    IpAddress ip;
    ip.v6 = true;
    if (inet_pton(AF_INET6, std::string(text).c_str(), ip.bytes.data()) != 1)
        return std::nullopt;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(ip.bytes.data(), mapped, sizeof mapped) == 0) {
        IpAddress v4;
        std::memcpy(v4.bytes.data(), ip.bytes.data() + 12, 4);
        return v4;
    }
    return ip;
}

std::string FormatIp(const IpAddress &ip)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), text, sizeof text);
    return text;
}

bool IsLoopbackIp(const IpAddress &ip)
{
    if (!ip.v6)
        return ip.bytes[0] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip.bytes.data(), one, 16) == 0;
}

// The first bits of the two addresses agree (same family only).
bool InRange(const IpAddress &host, const IpAddress &network, int bits)
{
    if (host.v6 != network.v6)
        return false;
    for (int i = 0; i < bits; ++i) {
        const unsigned mask = 0x80u >> (i % 8);
        if ((host.bytes[size_t(i / 8)] & mask) != (network.bytes[size_t(i / 8)] & mask))
            return false;
    }
    return true;
}

std::string WithoutFinalDot(std::string name)
{
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

bool IsLoopbackName(std::string_view name)
{
    constexpr std::string_view kLocal = "localhost";
    if (name == kLocal)
        return true;
    // "sub.localhost": at least one label in front.
    return name.size() > kLocal.size() + 1 && name.ends_with(kLocal) &&
           name[name.size() - kLocal.size() - 1] == '.' &&
           name[name.size() - kLocal.size() - 2] != '.';
}

HostKey ReadHost(std::wstring_view host)
{
    const std::string text(WithoutBrackets(ToUtf8(host)));
    HostKey key;
    key.address = ParseIp(text);
    if (key.address) {
        key.loopback = IsLoopbackIp(*key.address);
    } else {
        key.name = WithoutFinalDot(LowerAscii(text));
        // Only a host name can be a name of this machine: "10.9.9.9?.localhost" ends like one
        // but is none (a connection to it would go to 10.9.9.9).
        key.loopback = IsLoopbackName(key.name) && IsHostNameOrAddress(host);
    }
    return key;
}

// One entry of the no-proxy list: a name (and the names below it) or an address range, and a
// port or none (0).
struct NoProxyEntry
{
    bool any = false;
    std::string name;
    std::optional<IpAddress> network;
    int bits = 0;
    int port = 0;
};

std::optional<int> ParsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

std::optional<NoProxyEntry> ParseNoProxyEntry(std::string_view entry)
{
    NoProxyEntry out;
    if (entry == "*") {
        out.any = true;
        return out;
    }
    std::string host;
    std::string_view portText;
    if (entry.front() == '[') {
        // "[v6]", "[v6]/bits", "[v6/bits]", each with ":port" or without.
        const size_t close = entry.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = std::string(entry.substr(1, close - 1));
        std::string_view rest = entry.substr(close + 1);
        if (rest.starts_with('/')) {
            const size_t colon = rest.find(':');
            host += std::string(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        }
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
        }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
        const size_t colon = entry.find(':');
        host = std::string(entry.substr(0, colon));
        portText = entry.substr(colon + 1);
    } else {
        host = std::string(entry); // a name, an IPv4 range, or IPv6 without brackets (no port)
    }
    if (!portText.empty() || entry.ends_with(':')) {
        const std::optional<int> port = ParsePort(portText);
        if (!port)
            return std::nullopt;
        out.port = *port;
    }

    const size_t slash = host.find('/');
    if (slash != std::string::npos) {
        const std::string address = host.substr(0, slash);
        out.network = ParseIp(address);
        const std::string_view bitsText = std::string_view(host).substr(slash + 1);
        if (!out.network || bitsText.empty() || bitsText.size() > 3 ||
            bitsText.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        int bits = std::atoi(std::string(bitsText).c_str());
        // A range written over IPv4 addresses mapped into IPv6 counts over the IPv4 addresses.
        if (!out.network->v6 && address.find(':') != std::string::npos)
            bits -= 96;
        if (bits < 0 || bits > out.network->Bits())
            return std::nullopt;
        out.bits = bits;
        return out;
    }
    out.network = ParseIp(host);
    if (out.network) {
        out.bits = out.network->Bits();
        return out;
    }
    std::string name = WithoutFinalDot(LowerAscii(host));
    if (name.starts_with("*."))
        name.erase(0, 2);
    else if (name.starts_with("."))
        name.erase(0, 1);
    if (name.empty() || name.find_first_of("*/") != std::string::npos)
        return std::nullopt;
    out.name = std::move(name);
    return out;
}

bool Matches(const NoProxyEntry &entry, const HostKey &host, int port)
{
    if (entry.any)
        return true;
    if (entry.port != 0 && entry.port != port)
        return false;
    if (entry.network)
        return host.address && InRange(*host.address, *entry.network, entry.bits);
    if (host.address)
        return false;
    return host.name == entry.name ||
           (host.name.size() > entry.name.size() && host.name.ends_with(entry.name) &&
            host.name[host.name.size() - entry.name.size() - 1] == '.');
}

// The host is one of the list's exceptions.
bool ExcludedFromProxy(const HostKey &host, int port)
{
    const std::string list = EnvironmentEither("no_proxy", "NO_PROXY");
    size_t start = 0;
    while (start < list.size()) {
        size_t end = start;
        while (end < list.size() && list[end] != ',' && !IsBlank(list[end]))
            ++end;
        const std::string_view entry = std::string_view(list).substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        const std::optional<NoProxyEntry> parsed = ParseNoProxyEntry(entry);
        if (parsed && Matches(*parsed, host, port))
            return true;
    }
    return false;
}

std::string ProxyOfScheme(const std::string &scheme)
{
    std::string proxy;
    if (scheme == "http")
        proxy = Environment("http_proxy");
    else if (scheme == "https")
        proxy = EnvironmentEither("https_proxy", "HTTPS_PROXY");
    else if (scheme == "ftp")
        proxy = EnvironmentEither("ftp_proxy", "FTP_PROXY");
    if (proxy.empty())
        proxy = EnvironmentEither("all_proxy", "ALL_PROXY");
    return proxy;
}

} // namespace

InternetRoute RouteFor(std::wstring_view scheme, std::wstring_view host, int port)
{
    const std::string schemeText = LowerAscii(ToUtf8(scheme));
    const HostKey key = ReadHost(host);
    InternetRoute route;
    route.secure = schemeText == "https";
    route.loopback = key.loopback;
    if (key.address) {
        route.host = FormatIp(*key.address);
    } else if (key.loopback) {
        route.host = key.name;
        route.loopbackAddresses = {"127.0.0.1", "::1"};
    } else {
        route.host = std::string(WithoutBrackets(ToUtf8(host)));
    }
    if (!route.loopback && !ExcludedFromProxy(key, port))
        route.proxy = ProxyOfScheme(schemeText);
    return route;
}

InternetRoute RouteForUrl(std::wstring_view url)
{
    InternetUrl parts;
    if (!ParseInternetUrl(url, parts))
        return {};
    return RouteFor(parts.scheme, parts.host, parts.port);
}

bool IsLoopbackHostName(std::wstring_view host)
{
    return ReadHost(host).loopback;
}

std::string ProxyFor(std::wstring_view scheme, std::wstring_view host, int port)
{
    return RouteFor(scheme, host, port).proxy;
}

} // namespace zenolo
