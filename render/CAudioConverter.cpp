/*
 * Converts interleaved stereo 16-bit blocks to 48000 Hz by rational resampling. Process scales
 * each block to floats in an input ring, and Kernel filters that ring into an output ring at L/M
 * of the input rate. Process then hands back as much output as fits in the caller's buffer. Output
 * that does not fit stays in the ring and is reported pending, so the caller must call again with
 * the same buffer before giving new input; those calls convert nothing.
 */
#include "render/CAudioConverter.h"

#include "framework/app/ReportError.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zenolo {

CAudioConverter::CAudioConverter(const AudioFormat &format)
{
    // L/M times the input rate gives 48000 in each case, e.g. 44100 × 160 / 147 = 48000 and 11000
    // × 48 / 11 = 48000; any other rate is reported and kept at 1/1.
    switch (format.samplesPerSec) {
    case 44100:
        m_M = 147, m_L = 160;
        break;
    case 32000:
        m_M = 2, m_L = 3;
        break;
    case 22050:
        m_M = 147, m_L = 320;
        break;
    case 11000:
        m_M = 11, m_L = 48;
        break;
    default:
        ReportError("CAudioConverter::CAudioConverter", 3,
                    L"The samplerate %d is unsupported and cannot be upsampled.",
                    int(format.samplesPerSec));
        m_M = 1, m_L = 1;
        break;
    }
    // The sinc is centred on K/2 and crosses zero every L taps, so each of the L phases takes
    // about 500 taps; L = 160 gives K = 80001.
    const int K = kTapsPerPhase * m_L + 1;
    m_kernel.resize(size_t(K));
    for (int i = 0; i < K; ++i) {
        const float x = float(i - K / 2) * (3.1415927f / float(m_L));
        m_kernel[size_t(i)] = x == 0.0f ? 1.0f : std::sin(x) / x;
    }
    // Frames read per output, K/L pushed up past a multiple of 4: 80001/160 = 500 gives (500 + 4)
    // / 4 × 4 = 504.
    m_T = (K / m_L + 4) / 4 * 4;
    m_phase = 0;
}

int CAudioConverter::InputAvailable() const
{
    const int size = int(m_in.size());
    return size ? (m_inWrite - m_inRead + size) % size : 0;
}

int CAudioConverter::OutputAvailable() const
{
    const int size = int(m_out.size());
    return size ? (m_outWrite - m_outRead + size) % size : 0;
}

void CAudioConverter::SizeRings(int samples)
{
    if (samples <= m_sizedFor)
        return;
    // Input: a kernel window (T frames) plus a block, kept whole across wraps. Output: what a
    // block yields at L/M plus what the last block left, so nothing is overwritten.
    const int inSize = 4 * m_T + 2 * samples + 8;
    const int outSize = samples * ((m_L + m_M - 1) / m_M + 2) + 4 * m_T + 8;
    // Unread values are copied to the front of the new ring, so the read index restarts at 0 and
    // nothing waiting is lost.
    auto regrow = [](std::vector<float> &ring, int &read, int &write, int size) {
        std::vector<float> grown(size_t(size), 0.0f);
        const int old = int(ring.size());
        int n = 0;
        if (old)
            for (int i = read; i != write; i = (i + 1) % old)
                grown[size_t(n++)] = ring[size_t(i)];
        ring.swap(grown);
        read = 0;
        write = n;
    };
    regrow(m_in, m_inRead, m_inWrite, inSize);
    regrow(m_out, m_outRead, m_outWrite, outSize);
    m_sizedFor = samples;
}

bool CAudioConverter::Process(MediaSample &sample, bool flush)
{
    const int c = sample.GetActualDataLength();
    const int n = c / 2;
    auto *data = reinterpret_cast<int16_t *>(sample.GetPointer());
    SizeRings(n);
    // A pending call consumes no input: the buffer holds output the caller already took.
    if (!m_pending) {
        const int size = int(m_in.size());
        for (int i = 0; i < n; ++i) {
            m_in[size_t(m_inWrite)] = float(data[i]) * 0.000030517578125f;
            m_inWrite = (m_inWrite + 1) % size;
        }
        (this->*m_kernelRoutine)(flush);
    }
    std::memset(data, 0, size_t(c));
    const int a = OutputAvailable();
    // Pending when more output waits than this buffer's n values can take.
    m_pending = a > n;
    const int taken = std::min(a, n);
    const int size = int(m_out.size());
    for (int i = 0; i < taken; ++i) {
        const float v = m_out[size_t(m_outRead)];
        int16_t s;
        if (v >= 1.0f)
            s = 32767;
        else if (v <= -1.0f)
            s = -32768;
        else
            s = int16_t(32768.0f * v);
        data[i] = s;
        m_out[size_t(m_outRead)] = 0.0f;
        m_outRead = (m_outRead + 1) % size;
    }
    sample.SetActualDataLength(2 * taken);
    return m_pending;
}

void CAudioConverter::Kernel(bool flush)
{
    const int K = int(m_kernel.size());
    const int inSize = int(m_in.size());
    const int outSize = int(m_out.size());
    // Each pass needs a window of T frames (2·T floats); flush keeps going on less until the read
    // index meets the write index.
    while (InputAvailable() >= 2 * m_T || flush) {
        int tap = m_phase;
        float left = 0.0f, right = 0.0f;
        int pos = m_inRead;
        for (int k = 0; k < m_T; ++k) {
            const float h = tap < K ? m_kernel[size_t(tap)] : 0.0f;
            left += m_in[size_t(pos)] * h;
            right += m_in[size_t(pos + 1) % size_t(inSize)] * h;
            pos = (pos + 2) % inSize;
            tap += m_L;
        }
        // A full output ring keeps its oldest values rather than wrapping over them.
        if (OutputAvailable() + 2 < outSize) {
            m_out[size_t(m_outWrite)] = left;
            m_out[size_t(m_outWrite + 1) % size_t(outSize)] = right;
            m_outWrite = (m_outWrite + 2) % outSize;
        }
        // Each output steps the phase back by M, and each time it drops below 0 one input frame is
        // consumed and L added back. On average this consumes M/L frames per output, which is
        // 147/160 at 44100 Hz.
        m_phase -= m_M;
        while (m_phase < 0) {
            m_phase += m_L;
            if (m_inRead != m_inWrite) {
                m_in[size_t(m_inRead)] = 0.0f;
                m_inRead = (m_inRead + 2) % inSize;
            }
        }
        if (m_inRead == m_inWrite)
            flush = false;
    }
}

} // namespace zenolo
