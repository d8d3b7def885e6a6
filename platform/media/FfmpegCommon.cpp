/*
 * Opens local media inputs and routes the library's log for the media layer. A log callback is
 * installed once for the whole process. It forwards warnings and errors as trimmed text to the
 * handler of the innermost ScopedWarningCapture alive on the calling thread. Captures nest through
 * a per-thread chain linked by m_previous. OpenInput also installs the callback, opens a file-only
 * URL and reads stream info.
 */
#include "platform/media/FfmpegCommon_p.h"

#include "platform/base/Path.h"

#include "platform/media/FfmpegApi_p.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zenolo::media_detail {

namespace {

// t_handler always mirrors t_capture's handler, so LogCallback reaches it without knowing the
// capture type.
thread_local ScopedWarningCapture *t_capture = nullptr;
thread_local std::function<void(const std::string &)> *t_handler = nullptr;

void LogCallback(void *avcl, int level, const char *fmt, va_list args)
{
    // Larger levels are less severe, so only warnings, errors and fatal messages pass, and only on
    // a thread with a live, non-empty handler.
    if (level > AV_LOG_WARNING || !t_handler || !*t_handler)
        return; // everything else stays quiet: the layer reports its own failures
    // The library's own format with the library's own arguments; the result is only data.
    char line[2048];
    int prefix = 1;
    av_log_format_line2(avcl, level, fmt, args, line, int(sizeof line), &prefix);
    std::string text(line);
    // Trailing line breaks are cut so the handler gets one line; a message that is only a newline
    // yields nothing.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty())
        (*t_handler)(text);
}

void InstallLog()
{
    static std::once_flag once;
    // call_once sets the global level and callback a single time even when several threads open
    // media together.
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(&LogCallback);
    });
}

} // namespace

int OpenInput(std::wstring_view path, AVFormatContext **ctx)
{
    InstallLog();
    *ctx = nullptr;
    const std::string native = ResolveNativePath(path);
    // The "file:" prefix keeps a name such as "concat:a|b" a file name.
    const std::string url = "file:" + native;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int err = avformat_open_input(ctx, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        *ctx = nullptr;
        return err;
    }
    err = avformat_find_stream_info(*ctx, nullptr);
    if (err < 0) {
        // avformat_close_input frees the context and nulls *ctx, so this failure also leaves ctx
        // null.
        avformat_close_input(ctx);
        return err;
    }
    return 0;
}

std::string ErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

ScopedWarningCapture::ScopedWarningCapture(std::function<void(const std::string &)> handler)
    : m_handler(std::move(handler))
    , m_previous(t_capture)
{
    InstallLog();
    t_capture = this;
    t_handler = &m_handler;
}

ScopedWarningCapture::~ScopedWarningCapture()
{
    // Restoring the outer capture assumes captures on a thread end in reverse order of creation,
    // as scoped objects do.
    t_capture = m_previous;
    t_handler = m_previous ? &m_previous->m_handler : nullptr;
}

} // namespace zenolo::media_detail
