#pragma once
// What the render nodes learn about a clip before they build its graph, and what the capability
// check asks of the codec library. Only local files are opened: the input protocols are limited
// to "file", so a path from a style never reaches a network or a concatenation protocol.

#include "platform/base/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zenolo {

// Starts loading the codec library on a thread of its own, once (later calls do nothing). The
// load maps and binds tens of libraries; a program that will soon open media starts it while it
// waits for something else, so that the thread opening the first clip does not load them itself
// (it waits only for what of the load is left). A library that cannot be loaded is told, and
// ends the program, at the first media opened, as without this.
void StartLoadingMediaLibraries();

struct VideoProbe
{
    bool opened = false;          // the file opened and has a video stream
    double frameRate = 0;         // frames per second the stream's header gives
    double actualFrameRate = 0;   // frames per second the stream's timing gives
    int64_t frames = 0;           // pictures in the stream (counted when the header has none)
    int width = 0;
    int height = 0;
    bool mp4Container = false;    // MP4 or QuickTime file
    bool h264 = false;            // H.264 video
    bool mpeg2 = false;           // MPEG-2 video
    int64_t duration = 0;         // 100 ns; 0 when unknown
};

// Opens the clip and reads its video stream's numbers. Warnings the codec library gives while
// it reads go to warning as plain text (never used as a format).
VideoProbe ProbeVideo(std::wstring_view path,
                      const std::function<void(const std::string &)> &warning = {});

// Whether a file holds sound the codec library decodes: it opens, has an audio stream whose
// first frames decode to samples. A probe of the beginning, not a check of the whole file.
bool ProbeAudio(std::wstring_view path);

// The duration of a clip's whole file in 100 ns, or -1 when it cannot be read.
int64_t ProbeDuration(std::wstring_view path);

// Whether the codec library has a demuxer ("mp3", "mpeg", "mov") or a decoder ("mp3", "h264").
bool HasMediaDemuxer(const char *name);
bool HasMediaDecoder(const char *name);

} // namespace zenolo
