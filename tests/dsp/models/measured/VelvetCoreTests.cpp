/*
 * Checks VelvetCore first through its static curves and maps, then by running audio through
 * prepared cores. The audio tests set the controls, call prepare, then pass signals through
 * runVelvet, which cuts them into blocks and returns both channels for measuring by peak, sample
 * position or step size. The core keeps its state between runs, so two consecutive runs on one
 * core act as a single continuous signal; the crossfade and silence tests rely on this.
 */
#include "dsp/models/measured/VelvetCore.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace nimbrel;

namespace
{
/** Runs the core over two channels in blocks; returns both. */
std::array<std::vector<float>, 2> runVelvet (VelvetCore& core, std::vector<float> left, std::vector<float> right, int block = 256)
{
    // The length comes from left alone, so right must be at least as long. Both are by-value
    // copies, so in-place processing leaves the caller's signals intact.
    for (size_t start = 0; start < left.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, left.size() - start);
        float* pointers[2] = { left.data() + start, right.data() + start };
        core.process (pointers, 2, n);
    }
    // Named parameters inside braces would be copied without the moves.
    return { std::move (left), std::move (right) };
}

// Skipping the samples before from keeps start-up and settling out of the level; a from at or past
// the end gives 0.
double peakOf (const std::vector<float>& signal, size_t from)
{
    double peak = 0.0;
    for (size_t i = from; i < signal.size(); ++i)
        peak = std::max (peak, (double) std::abs (signal[i]));
    return peak;
}
} // namespace

TEST (VelvetCore, GainReductionCurve)
{
    const double t = VelvetCore::thresholdDb;
    EXPECT_EQ (VelvetCore::gainReductionDb (t), 0.0);
    EXPECT_NEAR (VelvetCore::gainReductionDb (t + 1.0), 0.25, 1e-12);
    EXPECT_NEAR (VelvetCore::gainReductionDb (t + 7.0), 2.9, 1e-12);
    EXPECT_NEAR (VelvetCore::gainReductionDb (t + 20.0), 12.7, 1e-12); // v = 10, about +15.2 dB
    // Pins the threshold itself at about -4.82 dB, since the checks above are only relative to it.
    EXPECT_NEAR (t + 20.0, 15.18, 0.01);
    // Beyond the last point the last segment carries on: 0.8 dB per dB.
    EXPECT_NEAR (VelvetCore::gainReductionDb (t + 30.0) - VelvetCore::gainReductionDb (t + 20.0), 8.0, 1e-12);
}

TEST (VelvetCore, TangentCeilingAndMaps)
{
    EXPECT_DOUBLE_EQ (VelvetCore::shape (100.0), 2.412275613064038);
    EXPECT_DOUBLE_EQ (VelvetCore::shape (-100.0), -2.412275613064038);
    // Near zero the curve has a slope of one: at 0.01 it may deviate by at most 1e-7.
    EXPECT_NEAR (VelvetCore::shape (0.01), 0.01, 1e-7);

    EXPECT_DOUBLE_EQ (VelvetCore::driveMap (0.0f), -16.235706990893863);
    EXPECT_DOUBLE_EQ (VelvetCore::trimMap (0.0f), 15.751452036673905);
    EXPECT_NEAR (VelvetCore::driveMap (1.0f), 43.7 - 16.235706990893863, 1e-12);
    EXPECT_NEAR (VelvetCore::trimMap (1.0f), -27.0 + 15.751452036673905, 1e-12);
}

TEST (VelvetCore, ChoosesItsRateEntryAndKeeps110SamplesOfLatency)
{
    // 60 kHz shares the 48 kHz entry and 384 kHz that of 192 kHz. The phase length differs between
    // entries, yet the latency must not.
    const struct
    {
        double rate;
        int entry, phaseLength;
    } cases[] = { { 44100.0, 0, 352 }, { 48000.0, 1, 384 }, { 60000.0, 1, 384 }, { 96000.0, 3, 640 }, { 192000.0, 5, 1184 }, { 384000.0, 5, 1184 } };

    for (const auto& c : cases)
    {
        VelvetCore core;
        core.prepare (c.rate, 256, 2);
        ASSERT_TRUE (core.isPrepared());
        EXPECT_EQ (core.getRateEntry(), c.entry) << c.rate;
        EXPECT_EQ (core.getPhaseLength(), c.phaseLength) << c.rate;

        std::vector<float> impulse (2048, 0.0f);
        impulse[100] = 0.05f;
        const auto out = runVelvet (core, impulse, impulse)[0];
        const auto peak = std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        // The impulse enters at sample 100, so a latency of 110 puts the peak at 210. Magnitudes
        // are compared, so its polarity doesn't matter.
        EXPECT_EQ (std::distance (out.begin(), peak), 210) << c.rate;
    }
}

TEST (VelvetCore, GainReductionIsStereoLinked)
{
    // A loud left channel and a quiet right one: the right channel is reduced by as much as the
    // left, so its level relative to an unlinked quiet run drops by the reduction.
    const auto loud = test::makeSine (19200, 500.0, 48000.0, 0.9);
    const auto quiet = test::makeSine (19200, 500.0, 48000.0, 0.01);
    const std::vector<float> silence (loud.size(), 0.0f);

    VelvetCore linked, alone;
    for (auto* core : { &linked, &alone })
    {
        core->setSaturation (0.6f);
        core->prepare (48000.0, 256, 2);
    }

    const auto together = runVelvet (linked, loud, quiet);
    const auto quietAlone = runVelvet (alone, silence, quiet);

    // Sample 9600 is 200 ms in, half-way through the run, so the onset is not measured.
    const double reduced = peakOf (together[1], 9600);
    const double unreduced = peakOf (quietAlone[1], 9600);
    ASSERT_GT (unreduced, 0.002);
    // A 3 dB drop is a factor of about 0.708, so the linked peak must stay below roughly 71 % of
    // the unlinked one.
    EXPECT_LT (reduced, unreduced * std::pow (10.0, -3.0 / 20.0)); // several dB of reduction from the other channel

    // With a silent partner the quiet channel is not reduced at all: same level as the linear gain.
    VelvetCore single;
    single.setSaturation (0.6f);
    single.prepare (48000.0, 256, 2);
    const auto quietBoth = runVelvet (single, quiet, quiet);
    EXPECT_NEAR (peakOf (quietBoth[1], 9600), unreduced, 1e-6);
}

TEST (VelvetCore, CrossfadeHandsThePostStageOverWithoutAStep)
{
    // Leaving RAW under a steady tone: the Clean post stage starts from the RAW one's states, so
    // the output moves smoothly between the two forms.
    const auto input = test::makeSine (24000, 220.0, 48000.0, 0.7);
    VelvetCore core;
    core.setSaturation (0.7f);
    core.setRaw (true);
    core.prepare (48000.0, 64, 2);

    auto head = runVelvet (core, std::vector<float> (input.begin(), input.begin() + 12000),
                           std::vector<float> (input.begin(), input.begin() + 12000), 64)[0];
    core.setRaw (false);
    auto tail = runVelvet (core, std::vector<float> (input.begin() + 12000, input.end()), std::vector<float> (input.begin() + 12000, input.end()), 64)[0];
    // The blend must have reached exactly 0 within the 12000-sample tail; otherwise the step check
    // below would cover only part of the fade.
    EXPECT_EQ (core.getBlend().blend, 0.0);
    EXPECT_TRUE (core.getBlend().cleanActive);

    // Joining the runs also measures the step across the switch, between samples 11999 and 12000.
    head.insert (head.end(), tail.begin(), tail.end());
    double largestStep = 0.0, largestStepBefore = 0.0;
    for (size_t i = 6000; i < head.size(); ++i)
    {
        // The conditional picks which maximum to update: steps before sample 12000 set the RAW
        // baseline, later ones cover the fade and the Clean form.
        const double step = std::abs (head[i] - head[i - 1]);
        (i < 12000 ? largestStepBefore : largestStep) = std::max (i < 12000 ? largestStepBefore : largestStep, step);
    }
    EXPECT_LT (largestStep, 1.2 * largestStepBefore);
}

TEST (VelvetCore, SilenceDecaysToExactZerosAndNonFiniteInputIsSafe)
{
    VelvetCore core;
    core.setSaturation (1.0f);
    core.prepare (48000.0, 512, 2);

    auto noise = test::makeNoise (9600, 1.0f, 5);
    // Sample 0 is hit too, so the core meets a NaN before any valid input.
    for (size_t i = 0; i < noise.size(); i += 101)
        noise[i] = std::numeric_limits<float>::quiet_NaN();
    const auto loud = runVelvet (core, noise, noise, 512)[0];
    for (float sample : loud)
        ASSERT_TRUE (std::isfinite (sample));

    const auto silence = runVelvet (core, std::vector<float> (48000 * 5, 0.0f), std::vector<float> (48000 * 5, 0.0f), 512)[0];
    // Only the last 100 ms of the five seconds is checked, and against exact zero, so a tiny
    // lingering tail would fail.
    for (size_t i = silence.size() - 4800; i < silence.size(); ++i)
        ASSERT_EQ (silence[i], 0.0f) << i;
}
