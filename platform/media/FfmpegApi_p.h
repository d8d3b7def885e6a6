/*
 * Lists every FFmpeg function the media layer calls, each paired with the library that exports it,
 * and turns that list into a table of function pointers. The same list drives the table's members
 * and the loader's lookups, so the two cannot disagree. Ffmpeg() hands out the filled table. The
 * defines at the end rewrite each FFmpeg name into a call through that table, so code including
 * this header calls FFmpeg as written. Defining ZENOLO_FFMPEG_API_NO_NAMES before the include
 * keeps the real names, as the loader needs.
 */
#pragma once
// FFmpeg for the media layer's sources, loaded when media are first opened rather than with the
// program: its libraries and the hundred libraries of codecs they bring would otherwise be
// loaded and bound before anything of the program runs, which is most of what a start costs.
// Include this instead of FFmpeg's headers: the functions the layer calls are taken from the
// libraries of the sonames the build's headers name, on first use. A machine without them ends
// the program with a plain message at the first media opened.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Each entry is F(library, name). The loader's expansion uses library as the variable holding that
// library's dlopen handle, so it must be one of avutil, swresample, swscale, avcodec or avformat.
// It uses name as both the symbol looked up and the table member. If any listed symbol is absent
// from its library, the whole load fails and no function is usable, so an entry belongs here only
// if every supported build exports it.
#define ZENOLO_FFMPEG_FUNCTIONS(F)                                                                 \
    F(avutil, av_channel_layout_default)                                                           \
    F(avutil, av_dict_free)                                                                        \
    F(avutil, av_dict_set)                                                                         \
    F(avutil, av_frame_alloc)                                                                      \
    F(avutil, av_frame_free)                                                                       \
    F(avutil, av_frame_unref)                                                                      \
    F(avutil, av_log_format_line2)                                                                 \
    F(avutil, av_log_set_callback)                                                                 \
    F(avutil, av_log_set_level)                                                                    \
    F(avutil, av_rescale)                                                                          \
    F(avutil, av_rescale_q)                                                                        \
    F(avutil, av_strerror)                                                                         \
    F(avcodec, av_codec_is_decoder)                                                                \
    F(avcodec, av_codec_iterate)                                                                   \
    F(avcodec, av_new_packet)                                                                      \
    F(avcodec, av_packet_alloc)                                                                    \
    F(avcodec, av_packet_free)                                                                     \
    F(avcodec, av_packet_unref)                                                                    \
    F(avcodec, avcodec_alloc_context3)                                                             \
    F(avcodec, avcodec_find_decoder)                                                               \
    F(avcodec, avcodec_find_decoder_by_name)                                                       \
    F(avcodec, avcodec_flush_buffers)                                                              \
    F(avcodec, avcodec_free_context)                                                               \
    F(avcodec, avcodec_open2)                                                                      \
    F(avcodec, avcodec_parameters_to_context)                                                      \
    F(avcodec, avcodec_receive_frame)                                                              \
    F(avcodec, avcodec_send_packet)                                                                \
    F(avformat, av_find_best_stream)                                                               \
    F(avformat, av_find_input_format)                                                              \
    F(avformat, av_read_frame)                                                                     \
    F(avformat, av_seek_frame)                                                                     \
    F(avformat, avformat_close_input)                                                              \
    F(avformat, avformat_find_stream_info)                                                         \
    F(avformat, avformat_open_input)                                                               \
    F(swresample, swr_alloc_set_opts2)                                                             \
    F(swresample, swr_convert)                                                                     \
    F(swresample, swr_free)                                                                        \
    F(swresample, swr_get_out_samples)                                                             \
    F(swresample, swr_init)                                                                        \
    F(swscale, sws_freeContext)                                                                    \
    F(swscale, sws_getCachedContext)                                                               \
    F(swscale, sws_getCoefficients)                                                                \
    F(swscale, sws_scale)                                                                          \
    F(swscale, sws_setColorspaceDetails)

namespace zenolo::media_detail {

// Holds one pointer per listed function. Every pointer is null until the loader fills it, and
// Ffmpeg() ends the program rather than return a table whose load reported an error.
struct FfmpegApi
{
// decltype(&::name) takes the type from FFmpeg's own declaration in the headers above, so each
// member has the exact signature and the loader's reinterpret_cast targets that same type.
#define ZENOLO_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
    // Expands to one member per entry of the list, in list order.
    ZENOLO_FFMPEG_FUNCTIONS(ZENOLO_FFMPEG_POINTER)
#undef ZENOLO_FFMPEG_POINTER
};

// The functions, the libraries loaded on the first call (from any thread).
const FfmpegApi &Ffmpeg();

} // namespace zenolo::media_detail

// The layer's calls go through the table.
#ifndef ZENOLO_FFMPEG_API_NO_NAMES
#define av_channel_layout_default ::zenolo::media_detail::Ffmpeg().av_channel_layout_default
// Every redirected call runs Ffmpeg() again. After the first call it only returns the same static
// table. The first call, from whichever thread, waits for the load to finish, and if the load
// failed it prints why and exits. For example, av_dict_free(&d) becomes
// ::zenolo::media_detail::Ffmpeg().av_dict_free(&d).
#define av_dict_free ::zenolo::media_detail::Ffmpeg().av_dict_free
#define av_dict_set ::zenolo::media_detail::Ffmpeg().av_dict_set
#define av_frame_alloc ::zenolo::media_detail::Ffmpeg().av_frame_alloc
#define av_frame_free ::zenolo::media_detail::Ffmpeg().av_frame_free
#define av_frame_unref ::zenolo::media_detail::Ffmpeg().av_frame_unref
#define av_log_format_line2 ::zenolo::media_detail::Ffmpeg().av_log_format_line2
#define av_log_set_callback ::zenolo::media_detail::Ffmpeg().av_log_set_callback
#define av_log_set_level ::zenolo::media_detail::Ffmpeg().av_log_set_level
#define av_rescale ::zenolo::media_detail::Ffmpeg().av_rescale
#define av_rescale_q ::zenolo::media_detail::Ffmpeg().av_rescale_q
#define av_strerror ::zenolo::media_detail::Ffmpeg().av_strerror
#define av_codec_is_decoder ::zenolo::media_detail::Ffmpeg().av_codec_is_decoder
#define av_codec_iterate ::zenolo::media_detail::Ffmpeg().av_codec_iterate
#define av_new_packet ::zenolo::media_detail::Ffmpeg().av_new_packet
#define av_packet_alloc ::zenolo::media_detail::Ffmpeg().av_packet_alloc
#define av_packet_free ::zenolo::media_detail::Ffmpeg().av_packet_free
#define av_packet_unref ::zenolo::media_detail::Ffmpeg().av_packet_unref
#define avcodec_alloc_context3 ::zenolo::media_detail::Ffmpeg().avcodec_alloc_context3
#define avcodec_find_decoder ::zenolo::media_detail::Ffmpeg().avcodec_find_decoder
#define avcodec_find_decoder_by_name ::zenolo::media_detail::Ffmpeg().avcodec_find_decoder_by_name
#define avcodec_flush_buffers ::zenolo::media_detail::Ffmpeg().avcodec_flush_buffers
#define avcodec_free_context ::zenolo::media_detail::Ffmpeg().avcodec_free_context
#define avcodec_open2 ::zenolo::media_detail::Ffmpeg().avcodec_open2
// These are object-like macros, so after this header every later appearance of the identifier in
// the including file is replaced, not only calls.
#define avcodec_parameters_to_context ::zenolo::media_detail::Ffmpeg().avcodec_parameters_to_context
#define avcodec_receive_frame ::zenolo::media_detail::Ffmpeg().avcodec_receive_frame
#define avcodec_send_packet ::zenolo::media_detail::Ffmpeg().avcodec_send_packet
#define av_find_best_stream ::zenolo::media_detail::Ffmpeg().av_find_best_stream
#define av_find_input_format ::zenolo::media_detail::Ffmpeg().av_find_input_format
#define av_read_frame ::zenolo::media_detail::Ffmpeg().av_read_frame
#define av_seek_frame ::zenolo::media_detail::Ffmpeg().av_seek_frame
#define avformat_close_input ::zenolo::media_detail::Ffmpeg().avformat_close_input
#define avformat_find_stream_info ::zenolo::media_detail::Ffmpeg().avformat_find_stream_info
#define avformat_open_input ::zenolo::media_detail::Ffmpeg().avformat_open_input
#define swr_alloc_set_opts2 ::zenolo::media_detail::Ffmpeg().swr_alloc_set_opts2
#define swr_convert ::zenolo::media_detail::Ffmpeg().swr_convert
#define swr_free ::zenolo::media_detail::Ffmpeg().swr_free
#define swr_get_out_samples ::zenolo::media_detail::Ffmpeg().swr_get_out_samples
#define swr_init ::zenolo::media_detail::Ffmpeg().swr_init
#define sws_freeContext ::zenolo::media_detail::Ffmpeg().sws_freeContext
#define sws_getCachedContext ::zenolo::media_detail::Ffmpeg().sws_getCachedContext
#define sws_getCoefficients ::zenolo::media_detail::Ffmpeg().sws_getCoefficients
#define sws_scale ::zenolo::media_detail::Ffmpeg().sws_scale
// This list of defines is kept in step with ZENOLO_FFMPEG_FUNCTIONS by hand. A function listed
// above but given no define here is still called by its real name, not through the table.
#define sws_setColorspaceDetails ::zenolo::media_detail::Ffmpeg().sws_setColorspaceDetails
#endif
