/*
 * Buffers a clip's PCM sound between the graph's decoding thread and the engine's render thread.
 * SetMediaType fixes the output format, adding a converter below 48000 Hz, and SetUpRing sizes the
 * byte ring and its marks. DoRenderSample converts each sample and StoreSample appends it. On each
 * frame PullAudio runs or pauses the source graph by fill, then DeliverDue moves the bytes due by
 * the node's time to the engine. Positions are byte counts on the engine's timeline starting at
 * the time offset, so SetTimeOffset must come before SetMediaType.
 */
#include "render/CAudioFilter.h"

#include "platform/media/MediaGraph.h"
#include "render/CAudioConverter.h"
#include "render/CRenderEngine.h"

#include <algorithm>
#include <cstring>

namespace zenolo {

CAudioFilter::CAudioFilter() = default;

CAudioFilter::~CAudioFilter() = default;

HRESULT CAudioFilter::CheckMediaType(const AudioMediaType *type)
{
    if (!type)
        return E_POINTER;
    if (!type->pcm || !type->waveFormatEx || type->formatSize < 18 || type->format.channels != 2)
        return E_INVALIDARG;
    const uint32_t rate = type->format.samplesPerSec;
    // Rates the converter cannot bring to 48000 Hz are refused rather than passed on at the
    // wrong speed under a 48000 Hz label.
    if (rate == 11000 || rate == 22050 || rate == 32000 || rate == 44100 || rate >= 48000)
        return S_OK;
    return E_INVALIDARG;
}

HRESULT CAudioFilter::SetMediaType(AudioMediaType *type)
{
    if (!type)
        return E_POINTER;
    if (!type->pcm || !type->waveFormatEx || type->formatSize < 18)
        return E_INVALIDARG;
    AudioFormat format = type->format;
    // For 16-bit stereo a blockAlign of 4 gives 192000 bytes/s; the caller's type is rewritten to
    // match the 48000 Hz output.
    if (format.samplesPerSec < 48000) {
        m_converter = std::make_unique<CAudioConverter>(format);
        format.samplesPerSec = 48000;
        format.avgBytesPerSec = uint32_t(format.blockAlign) * 48000;
        type->format.samplesPerSec = format.samplesPerSec;
        type->format.avgBytesPerSec = format.avgBytesPerSec;
    }
    SetUpRing(format);
    return S_OK;
}

void CAudioFilter::SetUpRing(const AudioFormat &format)
{
    {
        std::scoped_lock lock(m_ringLock);
        m_format = format;
        const int bytesPerSecond = int(format.avgBytesPerSec);
        const int block = std::max<int>(format.blockAlign, 1);
        // At 192000 B/s the ring is 11,520,000 bytes, the high mark 8,640,000, the low 2,880,000
        // and the refill 4,320,000. The size is cut to whole blocks so the wrap falls on a frame
        // boundary.
        int size = bytesPerSecond * kRingSeconds;
        size -= size % block;
        m_ring.assign(size_t(size), 0);
        m_highMark = bytesPerSecond * kHighSeconds;
        m_lowMark = bytesPerSecond * kLowSeconds;
        m_refillMark = m_highMark / 2;
        m_read = m_write = m_fill = 0;
        // A 2000 ms offset at 192000 B/s starts both positions at 384000 bytes.
        m_startOffset = int64_t(uint64_t(m_timeOffset) * uint64_t(bytesPerSecond) / 1000);
        m_enginePosition = m_startOffset;
    }
    // The engine is called after the lock is released.
    if (m_engine)
        m_engine->SetAudioFormat(&m_format);
}

HRESULT CAudioFilter::DoRenderSample(MediaSample &sample)
{
    // Each pending call refills the same buffer with more converted output, which is stored before
    // the next call; the last call's output is stored below.
    if (m_converter) {
        while (m_converter->Process(sample, false))
            StoreSample(sample);
    }
    StoreSample(sample);
    return S_OK;
}

int CAudioFilter::AppendToRing(const uint8_t *bytes, int length)
{
    const int size = int(m_ring.size());
    if (size == 0 || length <= 0)
        return m_fill;
    // Any stored sound clears the at-start flag that a loop's rewind sets.
    m_atStart = false;
    if (length > size) {
        // Only the newest ring's worth can be kept.
        bytes += length - size;
        length = size;
    }
    int done = 0;
    while (done < length) {
        const int piece = std::min(length - done, size - m_write);
        std::memcpy(m_ring.data() + m_write, bytes + done, size_t(piece));
        m_write += piece;
        if (m_write == size)
            m_write = 0;
        done += piece;
    }
    m_fill += length;
    if (m_fill > size) {
        // The oldest unread sound was overwritten: reading resumes at the oldest kept byte.
        m_fill = size;
        m_read = m_write;
    }
    return m_fill;
}

void CAudioFilter::StoreSample(MediaSample &sample)
{
    int fill;
    {
        std::scoped_lock lock(m_ringLock);
        fill = AppendToRing(sample.GetPointer(), sample.GetActualDataLength());
    }
    // The wait happens outside the lock, letting PullAudio drain and pause the graph. It ends at
    // the resume event or after 5000 ms.
    if (fill > m_highMark) {
        m_highWater.Set();
        // The ring is full enough: the decoding thread waits until a pull pauses the graph.
        if (!m_mute)
            m_resume.Wait(kResumeWaitMs);
    } else if (fill > m_lowMark) {
        m_lowWater.Set();
    }
}

HRESULT CAudioFilter::PullAudio(int64_t time)
{
    int fill;
    {
        std::scoped_lock lock(m_ringLock);
        fill = m_fill;
    }
    // Below the refill mark the events are cleared and the graph is run. The stop position is read
    // only the first time control is taken.
    if (m_graph && fill < m_refillMark) {
        m_highWater.Reset();
        m_lowWater.Reset();
        m_resume.Reset();
        if (!m_controlTaken) {
            m_controlTaken = true;
            m_sourceStop = m_graph->GetStopPosition();
        }
        m_sourcePosition = m_graph->GetCurrentPosition();
        // At the source's end the graph is rewound to zero; when looping, the tail's silence is
        // trimmed first so the next pass follows the last sound directly.
        if (m_sourceStop > 0 && m_sourcePosition >= m_sourceStop) {
            if (m_loop)
                TrimTrailingSilence();
            const int64_t zero = 0;
            m_graph->SetPositions(&zero, nullptr);
            std::scoped_lock lock(m_ringLock);
            m_atStart = true;
        }
        m_graph->Run();
        // Gives the decoder up to 50 ms to pass the low mark before delivering.
        m_lowWater.Wait(50);
    }
    // Once the ring has passed the high mark the graph is paused and the decoder waiting in
    // StoreSample is released.
    if (m_graph && m_highWater.IsSet()) {
        m_graph->Pause();
        m_resume.Set();
    }
    DeliverDue(time);
    return 0;
}

void CAudioFilter::DeliverDue(int64_t time)
{
    std::vector<uint8_t> taken;
    int64_t position;
    bool deliver;
    {
        std::scoped_lock lock(m_ringLock);
        // Nothing to do before SetUpRing has run, while nothing is stored.
        if (m_lowMark == 0 && m_fill == 0)
            return;
        const int size = int(m_ring.size());
        const int block = std::max<int>(m_format.blockAlign, 1);
        // Due bytes are those owed up to time minus those already given. At 192000 B/s, time 1000
        // ms, offset 0 and 150000 given: 192000 − 150000 = 42000, capped by the fill and cut to
        // whole blocks. A negative time counts as 0.
        int64_t due = int64_t(uint64_t(m_format.avgBytesPerSec) * uint64_t(std::max<int64_t>(time, 0)) /
                              1000) +
                      m_startOffset - m_enginePosition;
        due = std::clamp<int64_t>(due, 0, m_fill);
        due -= due % block;
        if (due == 0)
            return;
        // Silent or muted sound is still consumed and the position advanced, so the timeline stays
        // in step; only the engine call is skipped.
        deliver = m_volumeFactor != 0.0f && !m_mute;
        if (deliver)
            ApplyVolume(int(due));
        taken.resize(size_t(due));
        int done = 0;
        while (done < due) {
            const int piece = std::min(int(due) - done, size - m_read);
            std::memcpy(taken.data() + done, m_ring.data() + m_read, size_t(piece));
            std::memset(m_ring.data() + m_read, 0, size_t(piece));
            m_read += piece;
            if (m_read == size)
                m_read = 0;
            done += piece;
        }
        // The engine gets the position of the first byte, taken before it advances.
        position = m_enginePosition;
        m_fill -= int(due);
        m_enginePosition += due;
    }
    if (deliver && m_engine)
        m_engine->WriteAudio(taken.data(), position, int(taken.size()));
}

HRESULT CAudioFilter::ReleaseSourceControl()
{
    if (m_graph) {
        m_graph->Pause();
        m_resume.Set();
    }
    m_graph = nullptr;
    m_controlTaken = false;
    return 0;
}

void CAudioFilter::SetVolume(long v)
{
    std::scoped_lock lock(m_ringLock);
    // Values of −6000 or less are silence. Otherwise x = 1 + v/6000 runs from 0 to 1 through a
    // cubic: v = 0 gives about 1.020, and v = −3000 (x = 0.5) about 0.212.
    if (v <= -6000) {
        m_volumeFactor = 0.0f;
        return;
    }
    const float x = 1.0f + float(v) / 6000.0f;
    m_volumeFactor = 0.679018f * x * x * x + 0.178511f * x * x + 0.161325f * x + 0.00150144f;
}

float CAudioFilter::GetVolumeFactor() const
{
    std::scoped_lock lock(m_ringLock);
    return m_volumeFactor;
}

void CAudioFilter::ApplyVolume(int n)
{
    // Under the ring lock (called by DeliverDue, or by a test holding nothing else).
    if (m_volumeFactor == 1.0f || m_ring.empty())
        return;
    const int size = int(m_ring.size());
    int at = m_read;
    // Reads little-endian 16-bit values pairwise from the read position, each byte index wrapping
    // on its own; an odd n leaves the last byte as it is.
    for (int i = 0; i + 1 < n; i += 2) {
        int16_t s;
        uint8_t *p0 = &m_ring[size_t(at)];
        uint8_t *p1 = &m_ring[size_t((at + 1) % size)];
        s = int16_t(uint16_t(*p0) | uint16_t(*p1) << 8);
        const float scaled = float(s) * m_volumeFactor;
        const int16_t out = int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
        *p0 = uint8_t(uint16_t(out) & 0xff);
        *p1 = uint8_t(uint16_t(out) >> 8);
        at = (at + 2) % size;
    }
}

void CAudioFilter::TrimTrailingSilence()
{
    std::scoped_lock lock(m_ringLock);
    const int size = int(m_ring.size());
    if (size == 0 || m_fill == 0)
        return;
    // Walks back from the write position one frame (2 bytes per channel) at a time, dropping
    // frames whose every sample lies in −50..50. The first louder frame stops it, and the read
    // position is unchanged.
    const int channels = std::max<int>(m_format.channels, 1);
    const int frameBytes = channels * 2;
    int write = m_write;
    int remaining = m_fill;
    while (remaining >= frameBytes) {
        const int start = (write - frameBytes + size) % size;
        bool silent = true;
        for (int c = 0; c < channels && silent; ++c) {
            const int at = (start + 2 * c) % size;
            const int16_t s = int16_t(uint16_t(m_ring[size_t(at)]) |
                                      uint16_t(m_ring[size_t((at + 1) % size)]) << 8);
            silent = s >= -50 && s <= 50;
        }
        if (!silent)
            break;
        write = start;
        remaining -= frameBytes;
    }
    m_write = write;
    m_fill = remaining;
}

int CAudioFilter::GetRingSize() const
{
    std::scoped_lock lock(m_ringLock);
    return int(m_ring.size());
}

int CAudioFilter::GetFill() const
{
    std::scoped_lock lock(m_ringLock);
    return m_fill;
}

int CAudioFilter::GetReadPosition() const
{
    std::scoped_lock lock(m_ringLock);
    return m_read;
}

int CAudioFilter::GetWritePosition() const
{
    std::scoped_lock lock(m_ringLock);
    return m_write;
}

int64_t CAudioFilter::GetEnginePosition() const
{
    std::scoped_lock lock(m_ringLock);
    return m_enginePosition;
}

// ---- CVideoAudioFilter -----------------------------------------------------------------------

void CVideoAudioFilter::StoreSample(MediaSample &sample)
{
    // No marks or waits here: an overflow just drops the oldest sound.
    std::scoped_lock lock(m_ringLock);
    AppendToRing(sample.GetPointer(), sample.GetActualDataLength());
}

HRESULT CVideoAudioFilter::PullAudio(int64_t time)
{
    // Delivers only; the video graph is never run or paused from here.
    DeliverDue(time);
    return 0;
}

HRESULT CVideoAudioFilter::ReleaseSourceControl()
{
    return CAudioFilter::ReleaseSourceControl();
}

} // namespace zenolo
