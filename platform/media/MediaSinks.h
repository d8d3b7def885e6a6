#pragma once
// The two places a graph hands its decoded output to the system instead of a window or a sound
// device: a surface allocator and presenter for pictures, and an audio renderer for sound.
// Both are called on the graph's own threads; neither may call the graphics context.

#include "platform/media/MediaTypes.h"

namespace zenolo {

// Allocator and presenter of a graph's pictures. user is the value the graph was given (the
// render node); one presenter serves many graphs.
class MediaVideoSink
{
public:
    virtual ~MediaVideoSink() = default;
    // The video stream connected: allocate count buffers for pictures of the info's size.
    virtual HRESULT InitializeDevice(void *user, VideoAllocation &info, int *count) = 0;
    virtual HRESULT TerminateDevice(void *user) = 0;
    // A picture is due now. A failure leaves the graph running.
    virtual HRESULT PresentImage(void *user, const MediaVideoFrame &frame) = 0;
};

// An audio renderer that takes a graph's sound in place of the sound device. The graph offers
// 16-bit interleaved PCM at the clip's own rate and channel count.
class MediaAudioSink
{
public:
    virtual ~MediaAudioSink() = default;
    virtual HRESULT CheckMediaType(const AudioMediaType *type) = 0;
    // May change the type's format (a renderer that converts the rate announces its own).
    virtual HRESULT SetMediaType(AudioMediaType *type) = 0;
    // Runs on the graph's decoding thread; may block it (flow control).
    virtual HRESULT DoRenderSample(MediaSample &sample) = 0;
};

} // namespace zenolo
