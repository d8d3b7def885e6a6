/*
 * Decodes MP3 frames handed in one at a time into 16-bit stereo PCM at 48000 Hz. Open builds a
 * decoder in a fresh Impl and installs it only when every step succeeds, so d is either null or
 * fully open. Decode sends one buffer per call and appends the converted bytes to the caller's
 * vector, building the resampler from the first decoded frame.
 */
#include "platform/media/Mp3FrameDecoder.h"

#include "platform/media/FfmpegApi_p.h"

namespace zenolo {

struct Mp3FrameDecoder::Impl
{
    AVCodecContext *dec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;

    // Also runs on an Impl that Open abandoned half built; the library's free functions accept
    // pointers that are still null.
    ~Impl()
    {
        swr_free(&swr);
        avcodec_free_context(&dec);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

Mp3FrameDecoder::Mp3FrameDecoder() = default;
Mp3FrameDecoder::~Mp3FrameDecoder() = default;

// Counts every registered MP3 decoder; 0 means MP3 cannot be decoded at all.
int Mp3FrameDecoder::InstalledDecoders()
{
    int count = 0;
    void *it = nullptr;
    while (const AVCodec *codec = av_codec_iterate(&it))
        if (codec->id == AV_CODEC_ID_MP3 && av_codec_is_decoder(codec))
            ++count;
    return count;
}

bool Mp3FrameDecoder::Open(int channels, int sampleRate)
{
    // Closing first means a failed Open leaves the decoder closed, not the previous stream open.
    Close();
    auto impl = std::make_unique<Impl>();
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    if (!codec)
        return false;
    impl->dec = avcodec_alloc_context3(codec);
    impl->packet = av_packet_alloc();
    impl->frame = av_frame_alloc();
    if (!impl->dec || !impl->packet || !impl->frame)
        return false;
    av_channel_layout_default(&impl->dec->ch_layout, channels);
    impl->dec->sample_rate = sampleRate;
    if (avcodec_open2(impl->dec, codec, nullptr) < 0)
        return false;
    d = std::move(impl);
    return true;
}

bool Mp3FrameDecoder::IsOpen() const
{
    return d != nullptr;
}

void Mp3FrameDecoder::Close()
{
    d.reset();
}

bool Mp3FrameDecoder::Decode(const uint8_t *bytes, size_t size, std::vector<uint8_t> &out)
{
    if (!d || !bytes || size == 0)
        return false;
    // The library's packet carries the padding the decoder may read past the data, which the
    // caller's bytes need not have.
    if (av_new_packet(d->packet, int(size)) < 0)
        return false;
    std::copy(bytes, bytes + size, d->packet->data);
    const int sent = avcodec_send_packet(d->dec, d->packet);
    av_packet_unref(d->packet);
    if (sent < 0)
        return false;
    while (avcodec_receive_frame(d->dec, d->frame) >= 0) {
        AVFrame *f = d->frame;
        // The output is always stereo signed 16-bit at 48000 Hz, four bytes per sample frame.
        if (!d->swr) {
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&d->swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &f->ch_layout,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
                swr_init(d->swr) < 0) {
                swr_free(&d->swr);
                av_frame_unref(f);
                return false;
            }
        }
        // An upper bound that includes samples buffered in the resampler: 1152 samples at 44100 Hz
        // give about 1254, about 5016 bytes.
        const int capacity = swr_get_out_samples(d->swr, f->nb_samples);
        if (capacity > 0) {
            const size_t at = out.size();
            out.resize(at + size_t(capacity) * 4);
            uint8_t *dst[1] = {out.data() + at};
            // The destination is taken after the resize, which may move the vector's buffer.
            const int n = swr_convert(d->swr, dst, capacity,
                                      const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
            // Trims to what was written; a negative result trims back to the earlier size, keeping
            // the output of previous frames.
            out.resize(at + size_t(n > 0 ? n : 0) * 4);
        }
        av_frame_unref(f);
    }
    // The first frame fills the decoder's reservoir and may give nothing yet: still a success.
    return true;
}

} // namespace zenolo
