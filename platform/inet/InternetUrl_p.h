#pragma once
// A libcurl URL handle built from parts that were parsed (and routed) already, for the transfers:
// the scheme, the host the route decided on, the port and the object are set one by one, so
// libcurl never reads a host out of a text again.

#include "platform/inet/CurlApi_p.h"

#include <string>
#include <string_view>

namespace zenolo::inet_detail {

class CurlUrl
{
public:
    CurlUrl();
    ~CurlUrl();
    CurlUrl(const CurlUrl &) = delete;
    CurlUrl &operator=(const CurlUrl &) = delete;

    // host: a host name or an address (IPv6 with or without brackets); object: the path and
    // query as they go on the request line ("/a/b?x=1"). False, and why says so, when the host
    // is no host (IsHostNameOrAddress) or libcurl refuses a part.
    bool Set(const char *scheme, std::string_view host, int port, std::string_view object,
             std::string *why);
    CURLU *handle() const { return m_url; }

private:
    CURLU *m_url = nullptr;
};

} // namespace zenolo::inet_detail
