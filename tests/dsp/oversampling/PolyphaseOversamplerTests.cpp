#include "dsp/oversampling/PolyphaseOversampler.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace nimbrel;

namespace
{
int indexOfPeak (const std::vector<float>& samples)
{
    return (int) std::distance (samples.begin(), std::max_element (samples.begin(), samples.end(), [] (float a, float b)
                                                                   { return std::abs (a) < std::abs (b); }));
}

struct Round
{
    std::vector<float> oversampled, host;
};

/** Runs a mono signal through up and down in blocks; collects both rates. */
Round runThrough (PolyphaseOversampler& oversampler, std::vector<float> input, int blockSize)
{
    Round result;
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.size() - start);
        float* channel = input.data() + start;
        float* const* up = oversampler.processSamplesUp (&channel, 1, n);
        result.oversampled.insert (result.oversampled.end(), up[0], up[0] + 16 * n);
        oversampler.processSamplesDown (&channel, 1, n);
        result.host.insert (result.host.end(), channel, channel + n);
    }
    return result;
}
} // namespace

TEST (PolyphaseOversampler, PrototypeIsLinearPhaseWithEveryPhaseSummingToOne)
{
    const auto h = PolyphaseOversampler::designPrototype();
    ASSERT_EQ (h.size(), 993u);

    for (size_t n = 0; n < h.size() / 2; ++n)
        EXPECT_NEAR (h[n], h[h.size() - 1 - n], 1e-15) << n;

    for (int phase = 0; phase < 16; ++phase)
    {
        double sum = 0.0;
        for (size_t n = (size_t) phase; n < h.size(); n += 16)
            sum += h[n];
        EXPECT_NEAR (sum, 1.0, 1e-14) << phase;
    }

    EXPECT_EQ (indexOfPeak (std::vector<float> (h.begin(), h.end())), 496);
}

TEST (PolyphaseOversampler, TablesHoldTheReversedPhasesAndScaledDecimator)
{
    PolyphaseOversampler oversampler;
    oversampler.prepare (2, 32);
    const auto h = PolyphaseOversampler::designPrototype();
    const auto& up = oversampler.getUpTable();
    const auto& down = oversampler.getDownTable();

    ASSERT_EQ (up.size(), 16u * 64u);
    EXPECT_EQ (up[0], 0.0f); // row 0 has 63 taps
    for (int phase = 1; phase < 16; ++phase)
    {
        EXPECT_EQ (up[(size_t) (phase * 64)], 0.0f);
        EXPECT_EQ (up[(size_t) (phase * 64 + 1)], 0.0f);
    }
    EXPECT_FLOAT_EQ (up[(size_t) (5 * 64 + 63)], (float) h[5]);
    EXPECT_FLOAT_EQ (up[(size_t) (5 * 64 + 63 - 10)], (float) h[5 + 160]);

    ASSERT_EQ (down.size(), 1024u);
    for (int slot = 0; slot <= 30; ++slot)
        EXPECT_EQ (down[(size_t) slot], 0.0f);
    EXPECT_FLOAT_EQ (down[1023], (float) (h[0] / 16));
    EXPECT_FLOAT_EQ (down[1023 - 496], (float) (h[496] / 16));
}

TEST (PolyphaseOversampler, ImpulsePeaksAtTheSplitLatency)
{
    PolyphaseOversampler oversampler;
    oversampler.prepare (1, 64);

    std::vector<float> impulse (256, 0.0f);
    impulse[0] = 1.0f;
    const auto result = runThrough (oversampler, impulse, 64);

    EXPECT_EQ (indexOfPeak (result.oversampled), 496); // 31 host samples on the way up
    EXPECT_EQ (indexOfPeak (result.host), 62);         // 62 in total
    EXPECT_NEAR (result.host[62], 1.0f, 0.03f); // the band edge near host Nyquist is rolled off
}

TEST (PolyphaseOversampler, DcPassesExactlyThroughEveryPhase)
{
    PolyphaseOversampler oversampler;
    oversampler.prepare (1, 100);

    const auto result = runThrough (oversampler, std::vector<float> (400, 1.0f), 100);

    // Once the 64-tap history is filled every phase interpolates exactly 1, and once the
    // decimator's window is full the host rate gets exactly 1 back.
    for (size_t i = 16 * 64; i < result.oversampled.size(); ++i)
        ASSERT_NEAR (result.oversampled[i], 1.0f, 2e-6f) << i;
    for (size_t i = 130; i < result.host.size(); ++i)
        ASSERT_NEAR (result.host[i], 1.0f, 2e-6f) << i;
}

// Host sample k is the dot product of the 1024 reversed, scaled taps with the oversampled window
// whose newest sample is 16 k, whatever the kernel skips or how it lines the window up.
TEST (PolyphaseOversampler, DecimationIsTheTapsDotTheWindow)
{
    PolyphaseOversampler oversampler;
    oversampler.prepare (1, 45);
    const auto result = runThrough (oversampler, test::makeNoise (700, 0.9f, 5), 45);
    const auto& taps = oversampler.getDownTable();

    for (size_t k = 0; k < result.host.size(); ++k)
    {
        double expected = 0.0;
        for (int j = 0; j < PolyphaseOversampler::downTaps; ++j)
        {
            const long sample = 16 * (long) k - (PolyphaseOversampler::downTaps - 1) + j;
            if (sample >= 0)
                expected += (double) taps[(size_t) j] * result.oversampled[(size_t) sample];
        }
        ASSERT_NEAR (result.host[k], expected, 2e-6) << k;
    }
}

TEST (PolyphaseOversampler, BlockSizeDoesNotChangeTheOutput)
{
    const auto input = test::makeNoise (1000, 0.8f);
    PolyphaseOversampler a, b;
    a.prepare (1, 1000);
    b.prepare (1, 37);
    const auto whole = runThrough (a, input, 1000).host;
    const auto pieces = runThrough (b, input, 37).host;
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_NEAR (whole[i], pieces[i], 1e-6f) << i; // only the order of accumulation may differ
}

TEST (PolyphaseOversampler, EmptyBlocksAndResetLeaveCleanHistories)
{
    PolyphaseOversampler oversampler;
    oversampler.prepare (2, 16);

    std::vector<float> left (16, 0.0f), right (16, 0.0f);
    float* channels[] = { left.data(), right.data() };

    // Fill the histories with something, then a zero-length block must change nothing.
    std::fill (left.begin(), left.end(), 0.5f);
    oversampler.processSamplesUp (channels, 2, 16);
    oversampler.processSamplesDown (channels, 2, 16);
    oversampler.processSamplesUp (channels, 2, 0);
    oversampler.processSamplesDown (channels, 2, 0);
    std::fill (left.begin(), left.end(), 0.5f);
    oversampler.processSamplesUp (channels, 2, 16);
    oversampler.processSamplesDown (channels, 2, 16);
    EXPECT_NE (left[15], 0.0f);

    oversampler.reset();
    std::fill (left.begin(), left.end(), 0.0f);
    oversampler.processSamplesUp (channels, 2, 16);
    oversampler.processSamplesDown (channels, 2, 16);
    for (float sample : left)
        EXPECT_EQ (sample, 0.0f);

    // A block longer than prepared is clamped, never overruns.
    std::vector<float> longBlock (64, 1.0f);
    float* longChannel = longBlock.data();
    oversampler.processSamplesUp (&longChannel, 1, 64);
    oversampler.processSamplesDown (&longChannel, 1, 64);
    EXPECT_EQ (longBlock[20], 1.0f); // untouched beyond the prepared 16
}
