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

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zenolo::media_detail {

namespace {

#define ZENOLO_SONAME(library, major) ("lib" #library ".so." + std::to_string(major))

void *Open(const std::string &soname)
{
    // Global, as they would be linked: each library finds the ones it was built against.
    void *handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr,
                     "Zenolo Studio cannot play or read media: the FFmpeg library %s could not "
                     "be loaded (%s). Install the FFmpeg libraries of this release.\n",
                     soname.c_str(), dlerror());
        std::exit(1);
    }
    return handle;
}

FfmpegApi Load()
{
    void *avutil = Open(ZENOLO_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR));
    void *swresample = Open(ZENOLO_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR));
    void *swscale = Open(ZENOLO_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR));
    void *avcodec = Open(ZENOLO_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR));
    void *avformat = Open(ZENOLO_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR));
    FfmpegApi api;
#define ZENOLO_FFMPEG_RESOLVE(library, name)                                                       \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name));                        \
    if (!api.name) {                                                                               \
        std::fprintf(stderr, "Zenolo Studio cannot play or read media: %s is missing from %s.\n", \
                     #name, #library);                                                             \
        std::exit(1);                                                                              \
    }
    ZENOLO_FFMPEG_FUNCTIONS(ZENOLO_FFMPEG_RESOLVE)
#undef ZENOLO_FFMPEG_RESOLVE
    return api;
}

} // namespace

const FfmpegApi &Ffmpeg()
{
    static const FfmpegApi api = Load();
    return api;
}

} // namespace zenolo::media_detail
