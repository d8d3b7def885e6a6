// Loads FFmpeg's libraries for the media layer on first use (FfmpegApi_p.h). This file alone
// sees the real names: the table is filled from the libraries themselves.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define ZENOLO_FFMPEG_API_NO_NAMES
#include "platform/media/FfmpegApi_p.h"

#include "platform/media/MediaProbe.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace zenolo::media_detail {

namespace {

#define ZENOLO_SONAME(library, major) ("lib" #library ".so." + std::to_string(major))

// What loading gave: the table, or why it could not be filled (then the table is not used).
struct Loaded
{
    FfmpegApi api;
    std::string error;
};

bool Open(const std::string &soname, void *&handle, std::string &error)
{
    // Global, as they would be linked: each library finds the ones it was built against.
    handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char *why = dlerror();
        error = "the FFmpeg library " + soname + " could not be loaded (" +
                (why ? why : "unknown error") + "). Install the FFmpeg libraries of this release.";
    }
    return handle != nullptr;
}

// Loads and binds, on whichever thread comes first; it never ends the program itself, so that a
// thread loading ahead leaves the message and the end to the first media opened.
Loaded Load()
{
    Loaded out;
    void *avutil = nullptr, *swresample = nullptr, *swscale = nullptr, *avcodec = nullptr,
         *avformat = nullptr;
    if (!Open(ZENOLO_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), avutil, out.error) ||
        !Open(ZENOLO_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), swresample, out.error) ||
        !Open(ZENOLO_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), swscale, out.error) ||
        !Open(ZENOLO_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), avcodec, out.error) ||
        !Open(ZENOLO_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR), avformat, out.error))
        return out;
#define ZENOLO_FFMPEG_RESOLVE(library, name)                                                       \
    out.api.name = reinterpret_cast<decltype(out.api.name)>(dlsym(library, #name));                \
    if (!out.api.name) {                                                                           \
        out.error = std::string(#name) + " is missing from " #library ".";                        \
        return out;                                                                                \
    }
    ZENOLO_FFMPEG_FUNCTIONS(ZENOLO_FFMPEG_RESOLVE)
#undef ZENOLO_FFMPEG_RESOLVE
    return out;
}

// Once per process, whichever thread asks first; a thread asking meanwhile waits for that load.
const Loaded &Library()
{
    static const Loaded loaded = Load();
    return loaded;
}

// Loads ahead on a thread of its own, joined when the program ends.
struct Preloader
{
    std::mutex lock;
    std::thread thread;
    ~Preloader()
    {
        std::scoped_lock l(lock);
        if (thread.joinable())
            thread.join();
    }
};

Preloader &ThePreloader()
{
    static Preloader preloader;
    return preloader;
}

} // namespace

const FfmpegApi &Ffmpeg()
{
    const Loaded &loaded = Library();
    if (!loaded.error.empty()) {
        std::fprintf(stderr, "Zenolo Studio cannot play or read media: %s\n",
                     loaded.error.c_str());
        std::exit(1);
    }
    return loaded.api;
}

} // namespace zenolo::media_detail

namespace zenolo {

void StartLoadingMediaLibraries()
{
    media_detail::Preloader &preloader = media_detail::ThePreloader();
    std::scoped_lock l(preloader.lock);
    if (!preloader.thread.joinable())
        preloader.thread = std::thread([] { media_detail::Library(); });
}

} // namespace zenolo
