#include "dsp/models/ember/EmberStage.h"
#include "dsp/models/ember/EmberToneStage.h"

#include "reference/ReferenceEmberStage.h"
#include "support/HostRateRuns.h"
#include "support/Runs.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <limits>

using namespace nimbrel;

namespace
{
/** Runs the stage over a mono signal in runs of the engine's length, with one control throughout. */
std::vector<float> runMono (EmberStage& stage, std::vector<float> signal, float s)
{
    const std::vector<float> controls (EmberStage::maxRun, s);
    for (size_t start = 0; start < signal.size(); start += EmberStage::maxRun)
    {
        float* channel = signal.data() + start;
        stage.processRun (&channel, 1, controls.data(), (int) std::min<size_t> (EmberStage::maxRun, signal.size() - start));
    }
    return signal;
}

float runOne (EmberStage& stage, float x, float s)
{
    float* channel = &x;
    stage.processRun (&channel, 1, &s, 1);
    return x;
}
} // namespace

TEST (Ember, ShapedSaturation)
{
    EXPECT_EQ (emberShapedSaturation (0.0f), 0.0f);
    EXPECT_EQ (emberShapedSaturation (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (emberShapedSaturation (0.5f), 0.425f);
    EXPECT_EQ (emberShapedSaturation (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (emberShapedSaturation (3.0f), 1.0f);
}

TEST (EmberStage, LoudEnvelopeAtFullSaturationReducesGainTo072875)
{
    EmberStage stage;
    stage.prepare (768000.0, 8192, 2);
    for (int i = 0; i < 768000; ++i) // a second of peaks at 8, far beyond the 8 ms attack
        stage.updateEnvelope (8.0f, 1.0f);
    EXPECT_NEAR (stage.getGainReduction(), 0.72875f, 1e-5f);

    for (int i = 0; i < 768000; ++i)
        stage.updateEnvelope (0.0f, 1.0f);
    EXPECT_EQ (stage.getGainReduction(), 1.0f); // released below 0.25: no reduction

    stage.updateEnvelope (8.0f, 0.0f);
    EXPECT_EQ (stage.getGainReduction(), 1.0f); // k = 0: never any reduction
}

TEST (EmberStage, NoSaturationPassesTheInput)
{
    EmberStage stage;
    stage.prepare (768000.0, 8192, 2);
    const auto input = test::makeNoise (20000, 0.9f, 8);
    const auto output = runMono (stage, input, 0.0f);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (output[i], input[i], 1e-6f) << i;
}

TEST (EmberStage, SaturationAddsHarmonicsAndStaysBounded)
{
    EmberStage stage;
    stage.prepare (768000.0, 8192, 1);
    const auto sine = test::makeSine (76800, 1000.0, 768000.0, 0.8);
    const auto out = runMono (stage, sine, 1.0f);
    const float* settled = out.data() + 38400;
    const double fundamental = test::measureAmplitude (settled, 38400, 1000.0, 768000.0);
    const double second = test::measureAmplitude (settled, 38400, 2000.0, 768000.0);
    const double third = test::measureAmplitude (settled, 38400, 3000.0, 768000.0);
    EXPECT_GT (second / fundamental, 1.0e-3); // the asymmetric term makes even harmonics
    EXPECT_GT (third / fundamental, 1.0e-3);
    for (float y : out)
        ASSERT_LE (std::abs (y), 8.0f);

    // A channel beyond the prepared count passes.
    float left = 0.5f, right = 0.5f, control = 1.0f;
    float* frame[] = { &left, &right };
    stage.processRun (frame, 2, &control, 1);
    EXPECT_NE (left, 0.5f);
    EXPECT_EQ (right, 0.5f);

    // A non-finite input is taken as silence, a non-finite control as 0.
    EmberStage a, b;
    a.prepare (768000.0, 64, 1);
    b.prepare (768000.0, 64, 1);
    EXPECT_EQ (runOne (a, std::numeric_limits<float>::infinity(), 1.0f), runOne (b, 0.0f, 1.0f));
    EXPECT_EQ (runOne (a, 0.25f, std::numeric_limits<float>::quiet_NaN()), runOne (b, 0.25f, 0.0f));
}

TEST (EmberToneStage, FlatAtZeroAndFullPresenceAtOne)
{
    EmberToneStage flat;
    flat.prepare (48000.0);
    const auto noise = test::makeNoise (1000, 0.7f, 4);
    for (float x : noise)
        ASSERT_EQ (flat.process (0, x, 0.0f), x); // node 0 has 0 dB sections and no presence

    // s = 1: node 4 plus the full +0.8 dB presence peak at 4800 Hz.
    EmberToneStage full;
    full.prepare (48000.0);
    const double gainDb = test::steadyGainDb ([&] (float x) { return full.process (0, x, 1.0f); }, 4800.0, 48000.0);

    // Expected: node 4's two sections and the presence peak in series.
    const auto responseDb = [] (const BiquadCoefficients& c, double f)
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * test::pi * f / 48000.0);
        const auto h = ((double) c.b0 + (double) c.b1 * z + (double) c.b2 * z * z) / (1.0 + (double) c.a1 * z + (double) c.a2 * z * z);
        return 20.0 * std::log10 (std::abs (h));
    };
    const double expectedDb = responseDb (designPeaking (48000.0, 720.0, 0.55, 1.25), 4800.0)
                              + responseDb (designPeaking (48000.0, 3800.0, 0.75, -0.72), 4800.0)
                              + responseDb (designPeaking (48000.0, 4800.0, 0.6, 0.8), 4800.0);
    EXPECT_NEAR (gainDb, expectedDb, 0.01);
    EXPECT_GT (gainDb, 0.1); // the presence peak outweighs node 4's cut here
}

// The run-wise stage against the first, one-sample-at-a-time version: mono and stereo, held and
// ramping saturation, quiet noise, full-scale sines and overloads held at +-8, runs of every length
// the engine may hand over, and a reset in the middle (as a model switch does). The run-wise stage
// solves its filters in double, a register of samples at a time, where the one-sample stage steps them in
// single precision, and its clippers take inverse square roots from the processor's estimate and
// Newton steps: today they differ by up to 6.6e-7 within +-1 and 3.8e-6 for overloads, the same on
// every instruction-set path.
TEST (EmberStage, RunsComputeWhatTheOneSampleStageComputes)
{
    constexpr double rate = 768000.0;
    constexpr int length = 24000;

    enum class Control { held0, held50, held100, ramp };
    const struct
    {
        const char* signal;
        int channels;
        Control control;
        float tolerance;
    } cases[] = {
        { "noise", 2, Control::held50, 1e-6f },   { "noise", 1, Control::ramp, 1e-6f },    { "sine", 2, Control::held100, 1e-6f },
        { "sine", 1, Control::held50, 1e-6f },    { "sine", 2, Control::ramp, 1e-6f },     { "sine", 2, Control::held0, 1e-6f },
        { "overload", 2, Control::held100, 1e-5f }, { "overload", 1, Control::ramp, 1e-5f }, { "overload", 2, Control::held50, 1e-5f },
    };

    for (const auto& c : cases)
    {
        std::array<std::vector<float>, 2> signals;
        for (int channel = 0; channel < 2; ++channel)
        {
            const std::string kind = c.signal;
            if (kind == "noise")
                signals[channel] = test::makeNoise (length, 0.5f, 3u + (unsigned) channel);
            else if (kind == "sine")
                signals[channel] = test::makeSine (length, 997.0 * (channel + 1), rate, 1.0);
            else // held past the clamp
                signals[channel] = test::makeOverload (length, 700, 9u + (unsigned) channel);
        }
        std::vector<float> controls ((size_t) length);
        for (int i = 0; i < length; ++i)
            controls[(size_t) i] = c.control == Control::held0     ? 0.0f
                                   : c.control == Control::held50  ? 0.5f
                                   : c.control == Control::held100 ? 1.0f
                                                                   : (float) i / length;

        EmberStage fast;
        reference::EmberStage slow;
        fast.prepare (rate, 64, c.channels);
        slow.prepare (rate, 64, c.channels);

        auto expected = signals; // copies: each stage works on its own buffers
        auto actual = signals;
        float largest = 0.0f;
        test::processInRunsResettingHalfway (
            length, EmberStage::maxRun, 7, [&] { fast.reset(), slow.reset(); },
            [&] (int start, int n)
            {
                for (int i = start; i < start + n; ++i)
                {
                    float frame[2] = { expected[0][(size_t) i], expected[1][(size_t) i] };
                    slow.processFrame (frame, c.channels, controls[(size_t) i]);
                    expected[0][(size_t) i] = frame[0];
                    expected[1][(size_t) i] = frame[1];
                }
                float* run[2] = { actual[0].data() + start, actual[1].data() + start };
                fast.processRun (run, c.channels, controls.data() + start, n);
            });

        for (int channel = 0; channel < c.channels; ++channel)
            for (int i = 0; i < length; ++i)
                largest = std::max (largest, std::abs (actual[(size_t) channel][(size_t) i] - expected[(size_t) channel][(size_t) i]));
        EXPECT_LE (largest, c.tolerance) << c.signal << ", " << c.channels << " channels, control " << (int) c.control;
    }
}

// The stage lets go of its envelope once it has decayed far below where it changes the gain, so
// that it falls silent about two seconds after loud input (and the engine can skip it): a burst at
// full saturation, the decay, and a loud burst again give what the one-sample stage, which keeps
// every bit of its envelope, gives within the bounds for signals within +-1 and for overloads.
TEST (EmberStage, LettingGoOfADecayedEnvelopeChangesNoLaterSampleMeasurably)
{
    constexpr double rate = 768000.0;
    constexpr int burst = 40000, decay = (int) (2.2 * rate); // the envelope falls below 1e-7 by then
    for (const bool overload : { false, true })
    {
        auto signal = overload ? test::makeOverload (2 * burst + decay, 700, 5u) : test::makeSine (2 * burst + decay, 997.0, rate, 1.0);
        std::fill (signal.begin() + burst, signal.begin() + burst + decay, 0.0f);

        EmberStage fast;
        reference::EmberStage slow;
        fast.prepare (rate, 64, 1);
        slow.prepare (rate, 64, 1);
        const auto actual = runMono (fast, signal, 1.0f);

        EmberStage gapStage;
        gapStage.prepare (rate, 64, 1);
        runMono (gapStage, std::vector<float> (signal.begin(), signal.begin() + burst + decay), 1.0f);
        EXPECT_TRUE (gapStage.isSilent()) << "the stage is still not silent 2.2 s after loud input";

        float largest = 0.0f;
        for (size_t i = 0; i < signal.size(); ++i)
        {
            float frame[2] = { signal[i], 0.0f };
            slow.processFrame (frame, 1, 1.0f);
            largest = std::max (largest, std::abs (actual[i] - frame[0]));
        }
        EXPECT_LE (largest, overload ? 1e-5f : 1e-6f) << (overload ? "overload" : "sine");
    }
}

// Ember's tone stage the same way: the chains at the shaped saturation, then the presence peak
// blended in by it, which must skip the samples the chains silenced.
TEST (EmberToneStage, RunsComputeWhatSamplesCompute)
{
    EmberToneStage runWise, sampleWise;
    runWise.prepare (48000.0);
    sampleWise.prepare (48000.0);
    test::expectRunsMatchSamples ([&] (float* const* c, int channels, const float* s, int n) { runWise.processRun (c, channels, s, n); },
                                  [&] (int channel, float x, float s) { return sampleWise.process (channel, x, s); });
    EXPECT_TRUE (runWise.isSilent());
    EXPECT_TRUE (sampleWise.isSilent());
}
