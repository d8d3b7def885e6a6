// bench_decode: decodes a clip through the media layer the way a video node does - the graph's
// decoding thread (libavcodec, its own threads), the conversion to BGRA, and a frame sink that
// copies every picture into a dynamic texture's CPU copy, as the presenter does - as fast as the
// pictures can be taken, and reports frames per second and CPU seconds of the decoding.
//
//   bench_decode --make-clip PATH        writes the standard clip (720 x 480 H.264, 10 s at
//                                        29.97 frames a second, no sound) with ffmpeg
//   bench_decode [--clip PATH] [--repeat N]
//
// Without --clip the standard clip is made in a temporary folder first. The pictures are taken
// by stepping the paused graph through the whole clip, so the graph's clock never holds a
// picture back: the figure is what decoding into textures costs, comparable with
// "ffmpeg -i PATH -f null -" on the same clip.

#include "platform/gfx/GfxTexture.h"
#include "platform/media/MediaGraph.h"
#include "platform/media/MediaSinks.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace zenolo;

namespace {

bool MakeClip(const std::string &path)
{
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "\"testsrc2=s=720x480:r=30000/1001:d=10\" -c:v libx264 -preset medium -pix_fmt yuv420p "
        "-g 15 '" + path + "'";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(path);
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The presenter's part: each picture into the texture's CPU copy, under the texture's lock.
class TextureSink : public MediaVideoSink
{
public:
    std::shared_ptr<GfxTexture> texture;
    int frames = 0;

    HRESULT InitializeDevice(void *, VideoAllocation &info, int *count) override
    {
        *count = 1;
        if (!texture || texture->Width() != info.width || texture->Height() != info.height)
            texture = GfxTexture::Create(info.width, info.height, 1, GfxUsage::Dynamic,
                                         GfxFormat::X8R8G8B8);
        return texture ? S_OK : E_FAIL;
    }
    HRESULT TerminateDevice(void *) override { return S_OK; }
    HRESULT PresentImage(void *, const MediaVideoFrame &frame) override
    {
        GfxLockedRect rect = texture->LockRect();
        if (!rect || rect.width != frame.width || rect.height != frame.height)
            return E_FAIL;
        for (int y = 0; y < rect.height; ++y)
            std::memcpy(rect.Row(y), frame.pixels.data() + size_t(y) * size_t(frame.width),
                        size_t(frame.width) * 4);
        ++frames;
        return S_OK;
    }
};

// Steps the whole clip once; the number of pictures taken, or -1.
int DecodeOnce(const std::string &clip, TextureSink &sink)
{
    MediaGraph graph;
    MediaGraph::Options options;
    options.audio = false;
    options.videoSink = &sink;
    const std::wstring path = std::filesystem::path(clip).wstring();
    if (FAILED(graph.Open(path, options))) {
        std::fprintf(stderr, "the clip does not open: %s\n", graph.LastErrorText().c_str());
        return -1;
    }
    const int before = sink.frames;
    graph.Pause();
    // More steps than the clip has pictures: the graph ends the steps at the clip's end.
    graph.Step(1 << 20);
    for (;;) {
        long code = 0;
        if (!graph.GetEvent(&code, 60000)) {
            std::fprintf(stderr, "the graph stopped answering\n");
            return -1;
        }
        if (code == EC_COMPLETE || code == EC_STEP_COMPLETE)
            break;
        if (code == EC_ERRORABORT || code == EC_USERABORT) {
            std::fprintf(stderr, "the graph aborted\n");
            return -1;
        }
    }
    return sink.frames - before;
}

} // namespace

int main(int argc, char **argv)
{
    std::string clip;
    int repeat = 1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--make-clip") && i + 1 < argc) {
            return MakeClip(argv[i + 1]) ? 0 : 1;
        } else if (!std::strcmp(argv[i], "--clip") && i + 1 < argc) {
            clip = argv[++i];
        } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            std::printf("usage: %s --make-clip PATH | [--clip PATH] [--repeat N]\n", argv[0]);
            return std::strcmp(argv[i], "--help") ? 2 : 0;
        }
    }
    std::filesystem::path made;
    if (clip.empty()) {
        made = std::filesystem::temp_directory_path() /
               ("bench_decode_" + std::to_string(getpid()) + ".mp4");
        if (!MakeClip(made.string())) {
            std::fprintf(stderr, "ffmpeg could not make the clip\n");
            return 1;
        }
        clip = made.string();
    }
    TextureSink sink;
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int frames = 0;
    for (int r = 0; r < repeat; ++r) {
        const int n = DecodeOnce(clip, sink);
        if (n < 0)
            return 1;
        frames += n;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const int w = sink.texture ? sink.texture->Width() : 0;
    const int h = sink.texture ? sink.texture->Height() : 0;
    std::printf("decoded %d pictures of %dx%d into a texture in %.3f s: %.1f frames/s, "
                "CPU %.3f s (%.2f ms a picture, %.2f cores busy)\n",
                frames, w, h, wall, frames / wall, cpu, frames ? 1000.0 * cpu / frames : 0.0,
                wall > 0 ? cpu / wall : 0.0);
    if (!made.empty())
        std::filesystem::remove(made);
    return frames > 0 ? 0 : 1;
}
