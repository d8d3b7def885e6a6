/*
 * Reads facts about a media file through the codec library without building a graph. ProbeVideo
 * opens the input, picks the best video stream and fills a VideoProbe with its size, rates, codec
 * flags, container kind, duration and frame count. ProbeAudio decodes the first few audio frames
 * to see whether samples come out, and ProbeDuration reads only the container's duration. Each of
 * the three probes opens its own format context through OpenInput and closes it before returning,
 * so calls share no state.
 */
#include "platform/media/MediaProbe.h"

#include "platform/media/FfmpegCommon_p.h"

#include "platform/media/FfmpegApi_p.h"

#include <cmath>
#include <cstring>

namespace zenolo {

using namespace media_detail;

namespace {

// A missing rate such as 0/0 gives 0 here rather than a division by zero.
double Rate(AVRational r)
{
    return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0;
}

} // namespace

VideoProbe ProbeVideo(std::wstring_view path, const std::function<void(const std::string &)> &warning)
{
    VideoProbe probe;
    ScopedWarningCapture capture(warning);
    AVFormatContext *ctx = nullptr;
    if (OpenInput(path, &ctx) < 0)
        return probe;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&ctx);
        return probe;
    }
    AVStream *stream = ctx->streams[index];
    probe.opened = true;
    probe.width = stream->codecpar->width;
    probe.height = stream->codecpar->height;
    probe.frameRate = Rate(stream->r_frame_rate);
    probe.actualFrameRate = Rate(stream->avg_frame_rate);
    // When the timing gives no rate, the header's rate is used for both: an average of 0/0 with a
    // header rate of 30000/1001 gives about 29.97 for each.
    if (probe.actualFrameRate == 0)
        probe.actualFrameRate = probe.frameRate;
    probe.h264 = stream->codecpar->codec_id == AV_CODEC_ID_H264;
    probe.mpeg2 = stream->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO;
    // A substring test on the demuxer's name, so a name listing several formats counts when one of
    // them contains "mp4".
    probe.mp4Container = ctx->iformat && std::strstr(ctx->iformat->name, "mp4") != nullptr;
    // The container's duration is in AV_TIME_BASE units (microseconds); rescaling to 100 ns
    // multiplies by 10, so 2,500,000 becomes 25,000,000. An unknown duration is negative and
    // leaves 0.
    if (ctx->duration > 0)
        probe.duration = av_rescale(ctx->duration, 10000000, AV_TIME_BASE);
    probe.frames = stream->nb_frames;
    if (probe.frames <= 0) {
        // Program streams carry no frame count: count the pictures' packets.
        AVPacket *packet = av_packet_alloc();
        int64_t count = 0;
        // Reads to the end of the file, skipping other streams' packets. A read error ends the
        // count early, so a damaged file gives a partial count.
        while (av_read_frame(ctx, packet) >= 0) {
            if (packet->stream_index == index)
                ++count;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        probe.frames = count;
    }
    avformat_close_input(&ctx);
    return probe;
}

bool ProbeAudio(std::wstring_view path)
{
    // The library's complaints about a file that is no sound are the answer, not a warning.
    ScopedWarningCapture capture([](const std::string &) {});
    AVFormatContext *ctx = nullptr;
    if (OpenInput(path, &ctx) < 0)
        return false;
    bool decoded = false;
    const AVCodec *codec = nullptr;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // Without an audio stream or a decoder, dec stays null, the block is skipped and decoded stays
    // false.
    AVCodecContext *dec = index >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
    if (dec && avcodec_parameters_to_context(dec, ctx->streams[index]->codecpar) >= 0 &&
        avcodec_open2(dec, codec, nullptr) >= 0) {
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        // The first frames are enough: a few packets of the stream, at most.
        constexpr int kPacketsRead = 64;
        constexpr int kFramesWanted = 3;
        int frames = 0;
        // Stops after 64 packets, three counted frames or the end of the file. One packet can
        // yield several frames, so the count may pass three; frames without samples are not
        // counted.
        for (int read = 0;
             read < kPacketsRead && frames < kFramesWanted && av_read_frame(ctx, packet) >= 0;
             ++read) {
            if (packet->stream_index == index && avcodec_send_packet(dec, packet) >= 0) {
                while (avcodec_receive_frame(dec, frame) >= 0) {
                    if (frame->nb_samples > 0)
                        ++frames;
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(packet);
        }
        decoded = frames > 0;
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&ctx);
    return decoded;
}

int64_t ProbeDuration(std::wstring_view path)
{
    AVFormatContext *ctx = nullptr;
    // -1 only when the file will not open; an opened file without a known duration gives 0.
    if (OpenInput(path, &ctx) < 0)
        return -1;
    int64_t duration = 0;
    if (ctx->duration > 0)
        duration = av_rescale(ctx->duration, 10000000, AV_TIME_BASE);
    avformat_close_input(&ctx);
    return duration;
}

bool HasMediaDemuxer(const char *name)
{
    // A null name gives false without asking the library.
    return name && av_find_input_format(name) != nullptr;
}

bool HasMediaDecoder(const char *name)
{
    return name && avcodec_find_decoder_by_name(name) != nullptr;
}

} // namespace zenolo
