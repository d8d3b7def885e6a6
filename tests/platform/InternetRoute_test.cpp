// The one rule of where a request goes: which spellings of a host are this machine, which proxy
// the environment names for each scheme, and which hosts its no-proxy list sends direct. Tables
// of cases; nothing here touches the network.

#include "platform/inet/InternetRoute.h"
#include "tests/support/EnvironmentScope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

using namespace zenolo;
using namespace zenolo::test;

namespace {

constexpr const char *kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "ftp_proxy",  "FTP_PROXY",  "all_proxy",   "ALL_PROXY",
                                           "no_proxy",   "NO_PROXY"};

// A clean environment: no proxy variable at all.
class RouteTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : kProxyVariables)
            environment.Unset(name);
    }
    EnvironmentScope environment;
};

std::wstring Wide(const char *text)
{
    return std::wstring(text, text + std::strlen(text));
}

} // namespace

// Every spelling of this machine is this machine, reached at its plain address (or, for a name,
// at the loopback addresses alone), and never through a proxy, whichever variables are set.
TEST_F(RouteTest, EverySpellingOfThisMachineGoesDirect)
{
    struct Case
    {
        const char *host;
        const char *plain; // the host as the request names it
        bool name;         // a name, reached at 127.0.0.1 and ::1
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", false},
        {"127.1", "127.0.0.1", false},
        {"127.0.1", "127.0.0.1", false},
        {"2130706433", "127.0.0.1", false},
        {"0x7f.1", "127.0.0.1", false},
        {"0x7F000001", "127.0.0.1", false},
        {"0177.0.0.1", "127.0.0.1", false},
        {"127.0.0.1.", "127.0.0.1", false},
        {"127.1.", "127.0.0.1", false},
        {"127.255.255.254", "127.255.255.254", false},
        // The whole of 127/8 is this machine: its network and broadcast addresses too.
        {"127.0.0.255", "127.0.0.255", false},
        {"127.1.2.255", "127.1.2.255", false},
        {"127.255.255.255", "127.255.255.255", false},
        {"127.0.0.0", "127.0.0.0", false},
        {"127.0.255.0", "127.0.255.0", false},
        {"127.200.100.50", "127.200.100.50", false},
        {"0x7f.0xff.0xff.0xff", "127.255.255.255", false},
        {"[::ffff:127.3.2.255]", "127.3.2.255", false},
        {"127.256", "127.0.1.0", false},
        {"[::1]", "::1", false},
        {"::1", "::1", false},
        {"[0:0:0:0:0:0:0:1]", "::1", false},
        {"0000:0000:0000:0000:0000:0000:0000:0001", "::1", false},
        {"[::ffff:127.0.0.1]", "127.0.0.1", false},
        {"::FFFF:127.9.8.7", "127.9.8.7", false},
        {"[::ffff:7f00:1]", "127.0.0.1", false},
        {"localhost", "localhost", true},
        {"localhost.", "localhost", true},
        {"LOCALHOST", "localhost", true},
        {"LocalHost.", "localhost", true},
        {"sub.localhost", "sub.localhost", true},
        {"a.b.LOCALHOST.", "a.b.localhost", true},
    };
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "all_proxy", "ALL_PROXY"})
        environment.Set(name, "http://127.0.0.1:3128");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_TRUE(IsLoopbackHostName(Wide(c.host)));
        for (const wchar_t *scheme : {L"http", L"https", L"ftp", L"HTTP"}) {
            const InternetRoute route = RouteFor(scheme, Wide(c.host), 8080);
            EXPECT_TRUE(route.loopback);
            EXPECT_TRUE(route.sealed());
            EXPECT_EQ(route.proxy, "");
            EXPECT_EQ(route.host, c.plain);
            if (c.name)
                EXPECT_EQ(route.loopbackAddresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
            else
                EXPECT_TRUE(route.loopbackAddresses.empty());
        }
    }
}

// Its near neighbours are other machines: they go through the proxy, and over plain HTTP they
// carry no secret.
TEST_F(RouteTest, NearSpellingsAreOtherMachines)
{
    struct Case
    {
        const char *host;
        const char *plain;
    } cases[] = {
        {"128.0.0.1", "128.0.0.1"},
        {"126.255.255.255", "126.255.255.255"},
        {"0.0.0.0", "0.0.0.0"},
        {"0", "0.0.0.0"},
        {"::", "::"},
        {"::2", "::2"},
        {"[::127.0.0.1]", "::127.0.0.1"}, // IPv4-compatible: not a mapped address
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"[::ffff:0:127.0.0.1]", "::ffff:0:7f00:1"},
        {"localhost.example.com", "localhost.example.com"},
        {"notlocalhost", "notlocalhost"},
        {"localhostx", "localhostx"},
        {".localhost", ".localhost"},
        {"a..localhost", "a..localhost"},
        {"localhost..", "localhost.."},
        {"127.0.0.1.example.com", "127.0.0.1.example.com"},
        {"127.0.0.256", "127.0.0.256"},
        {"127.0.0.08", "127.0.0.08"},
        {"0x7g.1", "0x7g.1"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"fe80::1%lo", "fe80::1%lo"},
        {"Example.COM", "Example.COM"},
    };
    environment.Set("http_proxy", "http://127.0.0.1:3128");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_FALSE(IsLoopbackHostName(Wide(c.host)));
        const InternetRoute route = RouteFor(L"http", Wide(c.host), 80);
        EXPECT_FALSE(route.loopback);
        EXPECT_FALSE(route.sealed());
        EXPECT_EQ(route.proxy, "http://127.0.0.1:3128");
        EXPECT_EQ(route.host, c.plain);
        EXPECT_TRUE(route.loopbackAddresses.empty());
        // Over TLS the secret goes to the server itself, through the proxy's tunnel.
        EXPECT_TRUE(RouteFor(L"https", Wide(c.host), 443).sealed());
    }
}

// Which variable names the proxy of each scheme. Upper-case HTTP_PROXY is never read (a CGI
// program finds the request's "Proxy:" header under that name); for the other schemes the lower
// case wins over the upper; all_proxy stands behind each; an empty variable counts as unset.
TEST_F(RouteTest, EachSchemeReadsItsOwnVariablesInOrder)
{
    struct Case
    {
        std::vector<std::pair<const char *, const char *>> set;
        const char *http, *https, *ftp;
    } cases[] = {
        {{}, "", "", ""},
        {{{"http_proxy", "h"}}, "h", "", ""},
        {{{"HTTP_PROXY", "H"}}, "", "", ""},
        {{{"HTTP_PROXY", "H"}, {"ALL_PROXY", "A"}}, "A", "A", "A"},
        {{{"https_proxy", "s"}}, "", "s", ""},
        {{{"HTTPS_PROXY", "S"}}, "", "S", ""},
        {{{"https_proxy", "s"}, {"HTTPS_PROXY", "S"}}, "", "s", ""},
        {{{"ftp_proxy", "f"}}, "", "", "f"},
        {{{"FTP_PROXY", "F"}}, "", "", "F"},
        {{{"ftp_proxy", "f"}, {"FTP_PROXY", "F"}}, "", "", "f"},
        {{{"all_proxy", "a"}}, "a", "a", "a"},
        {{{"ALL_PROXY", "A"}}, "A", "A", "A"},
        {{{"all_proxy", "a"}, {"ALL_PROXY", "A"}}, "a", "a", "a"},
        {{{"http_proxy", "h"}, {"all_proxy", "a"}}, "h", "a", "a"},
        {{{"http_proxy", ""}, {"all_proxy", "a"}}, "a", "a", "a"},
        {{{"https_proxy", "  "}, {"HTTPS_PROXY", "S"}}, "", "S", ""},
        {{{"http_proxy", " http://p:1 "}}, "http://p:1", "", ""},
        // The secure and the plain variables never stand in for each other.
        {{{"http_proxy", "h"}, {"https_proxy", "s"}}, "h", "s", ""},
        {{{"http_proxy", "h"}, {"HTTPS_PROXY", "S"}}, "h", "S", ""},
        {{{"HTTP_PROXY", "H"}, {"https_proxy", "s"}}, "", "s", ""},
        {{{"http_proxy", "h"}, {"ftp_proxy", "f"}}, "h", "", "f"},
        {{{"https_proxy", "s"}, {"ftp_proxy", "f"}}, "", "s", "f"},
        {{{"http_proxy", "h"}, {"https_proxy", ""}}, "h", "", ""},
        {{{"https_proxy", "s"}, {"http_proxy", ""}}, "", "s", ""},
    };
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << row++);
        EnvironmentScope scope;
        for (const auto &[name, value] : c.set)
            scope.Set(name, value);
        EXPECT_EQ(ProxyFor(L"http", L"shop.example", 80), c.http);
        EXPECT_EQ(ProxyFor(L"https", L"shop.example", 443), c.https);
        EXPECT_EQ(ProxyFor(L"ftp", L"shop.example", 21), c.ftp);
    }
}

// The no-proxy list: names and the names below them, address ranges, ports, "*", blanks as
// separators, the lower-case variable first; entries that cannot be read are skipped, the rest
// still hold.
TEST_F(RouteTest, TheNoProxyListSendsItsHostsDirect)
{
    struct Case
    {
        const char *list;
        const char *host;
        int port;
        bool direct;
    } cases[] = {
        {"*", "shop.example", 80, true},
        {"*", "192.0.2.1", 80, true},
        {"other.example,*", "shop.example", 80, true},
        {"example.com", "example.com", 80, true},
        {"example.com", "www.example.com", 80, true},
        {"example.com", "EXAMPLE.COM.", 80, true},
        {"example.com", "notexample.com", 80, false},
        {"example.com", "example.com.evil", 80, false},
        // An entry that only ends like the host is another name.
        {"ample.com", "example.com", 80, false},
        {"ample.com", "www.example.com", 80, false},
        {".ample.com", "example.com", 80, false},
        {"*.ample.com", "example.com", 80, false},
        {"e.com", "example.com", 80, false},
        {"ample.com", "ample.com", 80, true},
        {"ample.com", "x.ample.com", 80, true},
        {"example.com", "www.example.com.", 80, true},
        {".example.com", "www.example.com", 80, true},
        {"example.com", "w.x.example.com", 80, true},
        {"www.example.com", "example.com", 80, false},
        {"0.2.3", "192.0.2.3", 80, false},
        {"0.1", "10.0.0.1", 80, false},
        {".example.com", "example.com", 80, true},
        {".example.com", "a.b.example.com", 80, true},
        {"*.example.com", "a.example.com", 80, true},
        {"*.example.com", "example.com", 80, true},
        {"Example.Com.", "www.example.com", 80, true},
        {"example.com:8080", "example.com", 8080, true},
        {"example.com:8080", "example.com", 80, false},
        {"example.com:8080", "www.example.com", 8080, true},
        {"10.0.0.0/8", "10.1.2.3", 80, true},
        {"10.0.0.0/8", "10.1", 80, true},
        {"10.0.0.0/8", "[::ffff:10.9.9.9]", 80, true},
        {"10.0.0.0/8", "11.0.0.1", 80, false},
        {"10.0.0.0/8", "ten.example", 80, false},
        {"10.0.0.0/8:8080", "10.0.0.1", 8080, true},
        {"10.0.0.0/8:8080", "10.0.0.1", 80, false},
        {"192.168.1.7", "192.168.1.7", 80, true},
        {"192.168.1.7", "192.168.1.8", 80, false},
        {"192.168.1.7", "192.168.1.7.example", 80, false},
        {"192.168.1.0/24", "192.168.1.255", 80, true},
        {"192.168.1.0/24", "192.168.2.0", 80, false},
        // Prefixes that end inside a byte: its high bits count, from the left.
        {"172.16.0.0/12", "172.31.255.254", 80, true},
        {"172.16.0.0/12", "172.32.0.1", 80, false},
        {"172.16.0.0/12", "172.15.0.1", 80, false},
        {"192.168.1.128/25", "192.168.1.200", 80, true},
        {"192.168.1.128/25", "192.168.1.127", 80, false},
        {"10.0.0.0/9", "10.127.0.1", 80, true},
        {"10.0.0.0/9", "10.128.0.1", 80, false},
        {"fc00::/7", "fdff::1", 80, true},
        {"fc00::/7", "fe00::1", 80, false},
        {"0.0.0.0/0", "203.0.113.9", 80, true},
        {"0.0.0.0/0", "shop.example", 80, false},
        {"0.0.0.0/0", "2001:db8::1", 80, false},
        {"::ffff:10.0.0.0/104", "10.200.0.1", 80, true},
        {"fd00::/8", "fd12::1", 80, true},
        {"fd00::/8", "[fd12::1]", 80, true},
        {"fd00::/8", "fe80::1", 80, false},
        {"[fd00::]/8", "fd12::1", 80, true},
        {"[fd00::/8]", "fd12::1", 80, true},
        {"[2001:db8::1]:8443", "2001:db8::1", 8443, true},
        {"[2001:db8::1]:8443", "2001:db8::1", 443, false},
        {"2001:db8::1", "2001:db8:0:0:0:0:0:1", 80, true},
        {"[fd00::]/8:8443", "fd00::5", 8443, true},
        {"a.example, b.example c.example", "b.example", 80, true},
        {"a.example, b.example c.example", "c.example", 80, true},
        {" ,, a.example ,", "a.example", 80, true},
        {"10.0.0.0/33,host:99999,[::1,/8,.,*.,host:,shop.example", "shop.example", 80, true},
        {"10.0.0.0/33", "10.0.0.1", 80, false},
        {"host:99999", "host", 80, false},
        {"*.*.example", "a.b.example", 80, false},
    };
    environment.Set("http_proxy", "http://127.0.0.1:3128");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.list << " / " << c.host << ":" << c.port);
        for (const char *variable : {"no_proxy", "NO_PROXY"}) {
            EnvironmentScope scope;
            scope.Set(variable, c.list);
            EXPECT_EQ(ProxyFor(L"http", Wide(c.host), c.port),
                      c.direct ? "" : "http://127.0.0.1:3128")
                << variable;
        }
    }
}

// "no_proxy" is read before "NO_PROXY"; the upper case serves when the lower is unset or empty.
TEST_F(RouteTest, TheLowerCaseNoProxyListWins)
{
    environment.Set("https_proxy", "http://127.0.0.1:3128");
    environment.Set("no_proxy", "a.example");
    environment.Set("NO_PROXY", "b.example");
    EXPECT_EQ(ProxyFor(L"https", L"a.example", 443), "");
    EXPECT_EQ(ProxyFor(L"https", L"b.example", 443), "http://127.0.0.1:3128");
    environment.Set("no_proxy", "");
    EXPECT_EQ(ProxyFor(L"https", L"b.example", 443), "");
    EXPECT_EQ(ProxyFor(L"https", L"a.example", 443), "http://127.0.0.1:3128");
}

// The route of a whole address: its scheme, host and port.
TEST_F(RouteTest, TheRouteOfAnAddress)
{
    environment.Set("all_proxy", "socks5://127.0.0.1:1080");
    environment.Set("no_proxy", "shop.example:8443");
    struct Case
    {
        const wchar_t *url;
        bool loopback, secure, proxied;
    } cases[] = {
        {L"http://[::ffff:127.0.0.1]:24817/payment", true, false, false},
        {L"HTTP://LOCALHOST.:24817/payment", true, false, false},
        {L"http://127.0.0.1:80@shop.example/pay", false, false, true},
        {L"https://shop.example:8443/pay", false, true, false},
        {L"https://shop.example/pay", false, true, true},
        {L"ftp://files.example\\in\\order.cab", false, false, true},
        {L"not an address", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.url, c.url + std::wcslen(c.url)));
        const InternetRoute route = RouteForUrl(c.url);
        EXPECT_EQ(route.loopback, c.loopback);
        EXPECT_EQ(route.secure, c.secure);
        EXPECT_EQ(!route.proxy.empty(), c.proxied);
        EXPECT_EQ(route.sealed(), c.loopback || c.secure);
    }
}
