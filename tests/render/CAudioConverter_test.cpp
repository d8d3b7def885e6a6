// The sample-rate converter: its factors per input rate, its kernel, the frames one block of
// 44100 Hz sound yields, clipping at full scale, and rings that hold what the low rates and odd
// block sizes give (AddressSanitizer watches them).
#include "render/CAudioConverter.h"

#include "platform/ui/MessageBox.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zenolo;

namespace {

AudioFormat Stereo(uint32_t rate)
{
    AudioFormat f;
    f.samplesPerSec = rate;
    f.avgBytesPerSec = rate * 4;
    return f;
}

// Feeds blocks of `frames` stereo frames of the generator and counts the frames that come out.
template<class Generator>
int Convert(CAudioConverter &converter, int blocks, int frames, Generator next,
            std::vector<int16_t> *out = nullptr)
{
    int total = 0;
    for (int b = 0; b < blocks; ++b) {
        MediaSample sample(size_t(frames) * 4);
        auto *data = reinterpret_cast<int16_t *>(sample.GetPointer());
        for (int i = 0; i < frames * 2; ++i)
            data[i] = next();
        sample.SetActualDataLength(frames * 4);
        bool pending;
        do {
            pending = converter.Process(sample, false);
            total += sample.GetActualDataLength() / 4;
            if (out)
                out->insert(out->end(), data, data + sample.GetActualDataLength() / 2);
        } while (pending);
    }
    return total;
}

} // namespace

struct FactorCase
{
    uint32_t rate;
    int m, l;
};

class CAudioConverterFactors : public testing::TestWithParam<FactorCase>
{};

TEST_P(CAudioConverterFactors, RateGivesItsFactors)
{
    MessageBoxRecorder boxes;
    const FactorCase c = GetParam();
    CAudioConverter converter(Stereo(c.rate));
    EXPECT_EQ(converter.GetDownFactor(), c.m);
    EXPECT_EQ(converter.GetUpFactor(), c.l);
    EXPECT_EQ(converter.GetKernelLength(), 500 * c.l + 1);
    // K / L + 4 rounded down to a multiple of four: 505 -> 504 when L is 1, else 504 itself.
    EXPECT_EQ(converter.GetTapsPerOutput(), 504);
    if (c.m == 1) {
        auto shown = boxes.boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].text.find(L"The samplerate 44000 is unsupported and cannot be upsampled."),
                  std::wstring::npos);
    } else {
        EXPECT_TRUE(boxes.boxes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CAudioConverterFactors,
                         testing::Values(FactorCase{44100, 147, 160}, FactorCase{32000, 2, 3},
                                         FactorCase{22050, 147, 320}, FactorCase{11000, 11, 48},
                                         FactorCase{44000, 1, 1}));

TEST(CAudioConverter, KernelIsAnUnwindowedSinc)
{
    CAudioConverter converter(Stereo(44100));
    const int K = converter.GetKernelLength();
    EXPECT_EQ(K, 80001);
    EXPECT_FLOAT_EQ(converter.GetKernel(K / 2), 1.0f);
    EXPECT_NEAR(converter.GetKernel(K / 2 + 160), 0.0f, 1e-5); // a zero every L taps
    EXPECT_NEAR(converter.GetKernel(K / 2 + 80), std::sin(3.1415927f / 2) / (3.1415927f / 2), 1e-5);
}

TEST(CAudioConverter, A44100BlockYieldsAbout4800FramesPerSecondOfInput)
{
    CAudioConverter converter(Stereo(44100));
    int phase = 0;
    auto sine = [&] {
        const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * (phase / 2) / 44100.0));
        ++phase;
        return v;
    };
    // Ten blocks of 4410 frames: 48000 frames less the kernel's start-up of 504 input frames.
    const int out = Convert(converter, 10, 4410, sine);
    const int expected = int((44100 - 504) * 48000LL / 44100);
    EXPECT_NEAR(out, expected, 200);
}

TEST(CAudioConverter, FullScaleOvershootIsClippedNotWrapped)
{
    CAudioConverter converter(Stereo(32000));
    // Full-scale positive sound: the truncated sinc overshoots 1.0 at its start; a wrapped
    // sample would come out negative.
    auto top = [] { return int16_t(32767); };
    std::vector<int16_t> out;
    Convert(converter, 20, 800, top, &out);
    ASSERT_FALSE(out.empty());
    int atTop = 0;
    for (int16_t v : out) {
        EXPECT_GE(v, 0);
        atTop += v == 32767;
    }
    EXPECT_GT(atTop, 0);
}

TEST(CAudioConverter, LowRatesAndOddBlocksStayInsideTheRings)
{
    const std::pair<int, int> cases[] = {{126, 40}, {150, 40}, {167, 40}, {1, 600}, {4000, 3}};
    for (auto [frames, blocks] : cases) {
        CAudioConverter converter(Stereo(11000));
        int i = 0;
        auto ramp = [&] { return int16_t((i++ * 37) % 20000 - 10000); };
        const int out = Convert(converter, blocks, frames, ramp);
        EXPECT_GT(out, 0) << frames;
    }
    // Blocks that grow after the first.
    CAudioConverter converter(Stereo(22050));
    int i = 0;
    auto ramp = [&] { return int16_t((i++ * 13) % 20000 - 10000); };
    Convert(converter, 3, 100, ramp);
    EXPECT_GT(Convert(converter, 3, 5000, ramp), 0);
}
