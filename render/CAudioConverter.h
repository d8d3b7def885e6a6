#pragma once
// CAudioConverter: raises stereo 16-bit sound from 44100, 32000, 22050 or 11000 Hz to 48000 Hz
// for the audio capture filter, which announces 48000 Hz to the engine whatever the clip's rate.
// A rational resampler (up by L, down by M) with an unwindowed sinc kernel of 500 taps per phase,
// converting each block of samples in place.
//
// The rings are sized from L/M and the block: the output ring holds what one block yields at
// L/M, the input ring a kernel window and a block, and both grow when a larger block comes.

#include "platform/media/MediaTypes.h"

#include <vector>

namespace zenolo {

class CAudioConverter
{
public:
    explicit CAudioConverter(const AudioFormat &format);

    // Converts the sample in place; its actual length becomes the bytes of output given. True
    // when output is left over for another call (made without new input).
    bool Process(MediaSample &sample, bool flush);

    int GetDownFactor() const { return m_M; }
    int GetUpFactor() const { return m_L; }
    int GetKernelLength() const { return int(m_kernel.size()); }
    int GetTapsPerOutput() const { return m_T; }
    float GetKernel(int i) const { return m_kernel[size_t(i)]; }

    static constexpr int kTapsPerPhase = 500;

private:
    void Kernel(bool flush);
    void SizeRings(int samples);
    int InputAvailable() const;
    int OutputAvailable() const;

    std::vector<float> m_in;
    int m_inRead = 0;
    int m_inWrite = 0;
    std::vector<float> m_out;
    int m_outRead = 0;
    int m_outWrite = 0;
    int m_sizedFor = 0; // samples of the largest block the rings hold
    bool m_pending = false;
    int m_M = 1;
    int m_L = 1;
    std::vector<float> m_kernel;
    int m_phase = 0;
    int m_T = 0;
    void (CAudioConverter::*m_kernelRoutine)(bool) = &CAudioConverter::Kernel;
};

} // namespace zenolo
