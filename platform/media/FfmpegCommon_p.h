#pragma once
// Shared by the media layer's sources that speak FFmpeg: opening an input safely, error texts,
// and the routing of the library's log.

#include <functional>
#include <string>
#include <string_view>

struct AVFormatContext;

namespace zenolo::media_detail {

// Opens a local file for reading with only the "file" protocol allowed. Returns the library's
// error (0 on success); ctx is null on failure.
int OpenInput(std::wstring_view path, AVFormatContext **ctx);
std::string ErrorText(int error);

// While one lives, the library's warnings on this thread go to the handler as plain text.
class ScopedWarningCapture
{
public:
    explicit ScopedWarningCapture(std::function<void(const std::string &)> handler);
    ~ScopedWarningCapture();
    ScopedWarningCapture(const ScopedWarningCapture &) = delete;
    ScopedWarningCapture &operator=(const ScopedWarningCapture &) = delete;

private:
    std::function<void(const std::string &)> m_handler;
    ScopedWarningCapture *m_previous;
};

} // namespace zenolo::media_detail
