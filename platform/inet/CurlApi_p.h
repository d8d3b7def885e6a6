#pragma once
// libcurl for the internet layer, loaded on first use (or ahead of it, see PreloadCurl) rather
// than with the program: libcurl and the two dozen libraries it brings (TLS, Kerberos, LDAP,
// SSH, IDN ...) would otherwise be mapped and bound before anything of the program runs.
// Include this instead of curl/curl.h: the functions the layer calls are taken from
// "libcurl.so.4" the first time one is needed. A machine without it ends the program with a
// plain message at the first transfer.

#include <curl/curl.h>

#include <string>

// curl.h makes these two function-like macros; the table's members take their names.
#undef curl_easy_setopt
#undef curl_easy_getinfo

#define ZENOLO_CURL_FUNCTIONS(F)                                                                   \
    F(curl_global_init)                                                                            \
    F(curl_easy_init)                                                                              \
    F(curl_easy_cleanup)                                                                           \
    F(curl_easy_reset)                                                                             \
    F(curl_easy_setopt)                                                                            \
    F(curl_easy_getinfo)                                                                           \
    F(curl_easy_perform)                                                                           \
    F(curl_easy_strerror)                                                                          \
    F(curl_slist_append)                                                                           \
    F(curl_slist_free_all)                                                                         \
    F(curl_url)                                                                                    \
    F(curl_url_cleanup)                                                                            \
    F(curl_url_set)                                                                                \
    F(curl_url_get)                                                                                \
    F(curl_free)                                                                                   \
    F(curl_multi_init)                                                                             \
    F(curl_multi_cleanup)                                                                          \
    F(curl_multi_add_handle)                                                                       \
    F(curl_multi_remove_handle)                                                                    \
    F(curl_multi_perform)                                                                          \
    F(curl_multi_poll)                                                                             \
    F(curl_multi_info_read)

namespace zenolo::inet_detail {

struct CurlApi
{
#define ZENOLO_CURL_POINTER(name) decltype(&::name) name = nullptr;
    ZENOLO_CURL_FUNCTIONS(ZENOLO_CURL_POINTER)
#undef ZENOLO_CURL_POINTER
};

// The functions, the library loaded and started (curl_global_init) on the first call from any
// thread; every other call waits for that first one to finish, so no thread uses libcurl before
// it is started.
const CurlApi &Curl();

// The library to load in place of "libcurl.so.4"; for tests, before the first use.
void SetCurlLibrary(std::string soname);

} // namespace zenolo::inet_detail

// The layer's calls go through the table.
#ifndef ZENOLO_CURL_API_NO_NAMES
#define curl_global_init ::zenolo::inet_detail::Curl().curl_global_init
#define curl_easy_init ::zenolo::inet_detail::Curl().curl_easy_init
#define curl_easy_cleanup ::zenolo::inet_detail::Curl().curl_easy_cleanup
#define curl_easy_reset ::zenolo::inet_detail::Curl().curl_easy_reset
#define curl_easy_setopt ::zenolo::inet_detail::Curl().curl_easy_setopt
#define curl_easy_getinfo ::zenolo::inet_detail::Curl().curl_easy_getinfo
#define curl_easy_perform ::zenolo::inet_detail::Curl().curl_easy_perform
#define curl_easy_strerror ::zenolo::inet_detail::Curl().curl_easy_strerror
#define curl_slist_append ::zenolo::inet_detail::Curl().curl_slist_append
#define curl_slist_free_all ::zenolo::inet_detail::Curl().curl_slist_free_all
#define curl_url ::zenolo::inet_detail::Curl().curl_url
#define curl_url_cleanup ::zenolo::inet_detail::Curl().curl_url_cleanup
#define curl_url_set ::zenolo::inet_detail::Curl().curl_url_set
#define curl_url_get ::zenolo::inet_detail::Curl().curl_url_get
#define curl_free ::zenolo::inet_detail::Curl().curl_free
#define curl_multi_init ::zenolo::inet_detail::Curl().curl_multi_init
#define curl_multi_cleanup ::zenolo::inet_detail::Curl().curl_multi_cleanup
#define curl_multi_add_handle ::zenolo::inet_detail::Curl().curl_multi_add_handle
#define curl_multi_remove_handle ::zenolo::inet_detail::Curl().curl_multi_remove_handle
#define curl_multi_perform ::zenolo::inet_detail::Curl().curl_multi_perform
#define curl_multi_poll ::zenolo::inet_detail::Curl().curl_multi_poll
#define curl_multi_info_read ::zenolo::inet_detail::Curl().curl_multi_info_read
#endif
