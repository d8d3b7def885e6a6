// Loads libcurl for the internet layer (CurlApi_p.h). This file alone sees the real names: the
// table is filled from the library itself.

#define ZENOLO_CURL_API_NO_NAMES
#include "platform/inet/CurlApi_p.h"

#include "platform/base/PrivateLibrary.h"
#include "platform/inet/Internet.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zenolo::inet_detail {

namespace {

constexpr const char *kCurlLibrary = "libcurl.so.4";

struct Loaded
{
    CurlApi api;
    std::string error; // why the library could not be used; empty when it can
};

Loaded Load()
{
    Loaded loaded;
    std::string why;
    void *library = OpenPrivateLibrary(kCurlLibrary, &why);
    if (!library) {
        loaded.error = std::string("the library ") + kCurlLibrary + " could not be loaded (" +
                       why + ")";
        return loaded;
    }
#define ZENOLO_CURL_RESOLVE(name)                                                                  \
    loaded.api.name = reinterpret_cast<decltype(loaded.api.name)>(dlsym(library, #name));          \
    if (!loaded.api.name) {                                                                        \
        loaded.error = std::string(#name) + " is missing from " + kCurlLibrary;                    \
        return loaded;                                                                             \
    }
    ZENOLO_CURL_FUNCTIONS(ZENOLO_CURL_RESOLVE)
#undef ZENOLO_CURL_RESOLVE
    // Started here, inside the one load every use waits for: before any thread can use it.
    const CURLcode started = loaded.api.curl_global_init(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK)
        loaded.error = std::string(kCurlLibrary) + " could not be started (" +
                       loaded.api.curl_easy_strerror(started) + ")";
    return loaded;
}

// The one load, run by whichever thread comes first; the others wait for it.
const Loaded &Library()
{
    static const Loaded loaded = Load();
    return loaded;
}

} // namespace

const CurlApi &Curl()
{
    const Loaded &loaded = Library();
    if (!loaded.error.empty()) {
        std::fprintf(stderr,
                     "Zenolo Studio cannot connect to the internet: %s. Install libcurl "
                     "(libcurl4) of this release.\n",
                     loaded.error.c_str());
        std::exit(1);
    }
    return loaded.api;
}

} // namespace zenolo::inet_detail

namespace zenolo {

void PreloadInternet()
{
    // A failure is kept for the first use, which reports it.
    (void)inet_detail::Library();
}

} // namespace zenolo
