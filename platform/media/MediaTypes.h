#pragma once
// Result codes, event codes and the small value types of the media layer. The codes keep the
// values of the media graphs the render nodes were designed on, so their warning texts and
// their tests of partial success stay as they were.

#include "platform/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zenolo {

// Results of building and driving a graph.
constexpr HRESULT VFW_S_PARTIAL_RENDER = HRESULT(0x0004022Du);
constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = HRESULT(0x00040258u);
constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = HRESULT(0x00040257u);
constexpr HRESULT VFW_E_NOT_FOUND = HRESULT(0x80040216u);
constexpr HRESULT VFW_E_CANNOT_CONNECT = HRESULT(0x80040217u);
constexpr HRESULT VFW_E_CANNOT_RENDER = HRESULT(0x80040218u);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = HRESULT(0x8004022Fu);
constexpr HRESULT VFW_E_WRONG_STATE = HRESULT(0x80040227u);
constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = HRESULT(0x8004025Cu);
constexpr HRESULT E_ABORT = HRESULT(0x80004004u);

// Events a graph posts.
constexpr long EC_COMPLETE = 0x01;
constexpr long EC_USERABORT = 0x02;
constexpr long EC_ERRORABORT = 0x03;
constexpr long EC_STEP_COMPLETE = 0x24;

// States of a graph (the same numbers as a render node's idle, paused and playing).
constexpr int MEDIA_STATE_STOPPED = 0;
constexpr int MEDIA_STATE_PAUSED = 1;
constexpr int MEDIA_STATE_RUNNING = 2;

// Positions are in 100-nanosecond units.
constexpr int64_t kMediaUnitsPerSecond = 10000000;
constexpr int64_t kMediaUnitsPerMs = 10000;

// Volumes in hundredths of a decibel: 0 full, -10000 silent.
constexpr long kVolumeSilent = -10000;
// The gain of a volume: 10^(v / 2000); 0 for -10000 and below.
float VolumeToGain(long volume);

// Pixel formats of a video allocation (the device's numbers): 32-bit with alpha, 32-bit without.
constexpr uint32_t kMediaFormatA8R8G8B8 = 21;
constexpr uint32_t kMediaFormatX8R8G8B8 = 22;
// Formats above this value are four-character codes (packed YUV and the like).
constexpr uint32_t kMediaFourCcFloor = 0x30303030;
constexpr uint32_t MakeFourCc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// PCM wave format (the fields of WAVEFORMATEX).
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;
struct AudioFormat
{
    uint16_t formatTag = WAVE_FORMAT_PCM;
    uint16_t channels = 2;
    uint32_t samplesPerSec = 48000;
    uint32_t avgBytesPerSec = 192000;
    uint16_t blockAlign = 4;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 0;
};

// What a graph offers an audio renderer: the type of its samples (PCM interleaved) and the size
// of the format block it carries (18 for a plain WAVEFORMATEX).
struct AudioMediaType
{
    bool pcm = true;            // the sample type is PCM
    bool waveFormatEx = true;   // the format block is a wave format
    int formatSize = 18;        // bytes of the format block
    AudioFormat format;
};

// One block of samples handed to an audio renderer. The renderer may rewrite it in place up to
// its size (the sample-rate converter does).
class MediaSample
{
public:
    explicit MediaSample(size_t size = 0) : m_data(size) {}
    uint8_t *GetPointer() { return m_data.data(); }
    const uint8_t *GetPointer() const { return m_data.data(); }
    int GetSize() const { return int(m_data.size()); }
    int GetActualDataLength() const { return m_actual; }
    void SetActualDataLength(int length) { m_actual = length; }
    void Assign(const uint8_t *bytes, size_t count)
    {
        m_data.assign(bytes, bytes + count);
        m_actual = int(count);
    }

private:
    std::vector<uint8_t> m_data;
    int m_actual = 0;
};

// A decoded picture: BGRA rows from the top (0xAARRGGBB texels, alpha 255).
struct MediaVideoFrame
{
    int width = 0;
    int height = 0;
    int64_t time = 0; // presentation time, 100 ns from the clip's start
    std::vector<uint32_t> pixels;
};

// What a graph asks of the surface allocator when its video stream connects.
struct VideoAllocation
{
    int width = 0;
    int height = 0;
    uint32_t format = kMediaFormatX8R8G8B8;
    int minBuffers = 1;
    uint32_t flags = 0;
};

} // namespace zenolo
