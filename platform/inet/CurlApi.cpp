// Loads libcurl for the internet layer (CurlApi_p.h). This file alone sees the real names: the
// table is filled from the library itself.

#define ZENOLO_CURL_API_NO_NAMES
#include "platform/inet/CurlApi_p.h"

#include "platform/base/PrivateLibrary.h"
#include "platform/inet/Internet.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace zenolo::inet_detail {

namespace {

constexpr const char *kCurlLibrary = "libcurl.so.4";

std::mutex g_libraryMutex;
std::string g_library = kCurlLibrary; // another only in tests

std::string LibraryName()
{
    std::scoped_lock lock(g_libraryMutex);
    return g_library;
}

struct Loaded
{
    CurlApi api;
    std::string error; // why the library could not be used; empty when it can
};

Loaded Load()
{
    Loaded loaded;
    const std::string name = LibraryName();
    std::string why;
    void *library = OpenPrivateLibrary(name, &why);
    if (!library) {
        loaded.error = "the library " + name + " could not be loaded (" + why + ")";
        return loaded;
    }
#define ZENOLO_CURL_RESOLVE(function)                                                              \
    loaded.api.function =                                                                          \
        reinterpret_cast<decltype(loaded.api.function)>(dlsym(library, #function));                \
    if (!loaded.api.function) {                                                                    \
        loaded.error = std::string(#function) + " is missing from " + name;                        \
        return loaded;                                                                             \
    }
    ZENOLO_CURL_FUNCTIONS(ZENOLO_CURL_RESOLVE)
#undef ZENOLO_CURL_RESOLVE
    // Started here, inside the one load every use waits for: before any thread can use it.
    const CURLcode started = loaded.api.curl_global_init(CURL_GLOBAL_DEFAULT);
    if (started != CURLE_OK)
        loaded.error = name + " could not be started (" +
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

void SetCurlLibrary(std::string soname)
{
    std::scoped_lock lock(g_libraryMutex);
    g_library = std::move(soname);
}

} // namespace zenolo::inet_detail

namespace zenolo {

void PreloadInternet()
{
    // A failure is kept for the first use, which reports it.
    (void)inet_detail::Library();
}

} // namespace zenolo
