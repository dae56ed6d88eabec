/*
 * Drives the cut filter through its public calls and checks response, fade timing, cutoff limits
 * and sample equality. The first tests use a small mono wrapper at 48 kHz that keeps filter state
 * from one process call to the next, so their results depend on the order of setters and on how
 * many samples have already run. The last two feed the same noise and settings to two set-ups side
 * by side, a reference filter or a separate pair of filters, and demand identical samples.
 */
#include "dsp/filters/CutFilter.h"
#include "reference/ReferenceCutFilter.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace
{
// The tests count fades in samples at this rate: 5 ms is 240 samples, so the indexes 239, 240, 479
// and 480 below must move if it changes. The expected cutoff limit of 22800 is 0.475 times this
// value.
constexpr double rate = 48000.0;

struct Filter
{
    Filter (int kind, int slope, float cutoff)
    {
        filter.prepare ({ rate, 8192, 1 }, kind, slope);
        filter.setCutoff (cutoff);
    }

    // Takes the samples by value and filters that copy in place, so the caller's input stays
    // available for comparison. blockSize must be positive, or the loop would not advance, and
    // should stay within the 8192 the filter was prepared for.
    std::vector<float> process (std::vector<float> samples, bool enabled, int blockSize = 8192)
    {
        for (size_t start = 0; start < samples.size(); start += (size_t) blockSize)
        {
            float* channel = samples.data() + start;
            // The last block may be short: 2000 samples in blocks of 64 give 31 full blocks and
            // one of 16.
            const auto n = std::min ((size_t) blockSize, samples.size() - start);
            filter.process (juce::dsp::AudioBlock<float> (&channel, 1, n), enabled);
        }
        return samples;
    }

    /** Steady-state gain in dB at one frequency. */
    double gainDb (double frequency)
    {
        // One Filter is measured at several frequencies in a row; without the reset, the ringing
        // of the previous sine would leak into the next measurement.
        filter.reset();
        const int n = 8192;
        // Runs 2 * n samples and measures the second half, so the start-up transient has died
        // away. The level is not divided by the input's, so it is a gain on the understanding that
        // the sine has amplitude 1.
        const auto output = process (test::makeSine (2 * n, frequency, rate), true);
        return 20.0 * std::log10 (test::measureAmplitude (output.data() + n, n, frequency, rate));
    }

    CutFilter filter;
};
} // namespace

TEST (CutFilter, ResponsesAreButterworthMinusThreeDbAtCutoffWithSixDbPerOrder)
{
    const struct
    {
        int kind, slope;
        float cutoff;
        double stopA, stopB; // one octave apart, deep in the stopband
        double expectedDbPerOctave;
    } cases[] = {
        { CutFilter::lowCut, 0, 2000.0f, 62.5, 125.0, 6.0 },
        { CutFilter::lowCut, 1, 2000.0f, 62.5, 125.0, 12.0 },
        { CutFilter::lowCut, 2, 2000.0f, 62.5, 125.0, 24.0 },
        // Low enough that the bilinear transform's warping towards Nyquist stays small.
        { CutFilter::highCut, 0, 150.0f, 1200.0, 2400.0, 6.0 },
        { CutFilter::highCut, 1, 150.0f, 1200.0, 2400.0, 12.0 },
        { CutFilter::highCut, 2, 150.0f, 1200.0, 2400.0, 24.0 },
    };

    for (const auto& c : cases)
    {
        Filter f (c.kind, c.slope, c.cutoff);
        // At cutoff a Butterworth response of any order has half the power, and 10 * log10 (0.5)
        // is -3.01 dB.
        EXPECT_NEAR (f.gainDb (c.cutoff), -3.01, 0.05) << c.kind << "/" << c.slope;
        // The absolute value lets one expectation serve both kinds: a low cut rises from stopA to
        // stopB, a high cut falls.
        const double perOctave = std::abs (f.gainDb (c.stopB) - f.gainDb (c.stopA));
        EXPECT_NEAR (perOctave, c.expectedDbPerOctave, 0.6) << c.kind << "/" << c.slope;
        // Everywhere else the response is the Butterworth magnitude on the bilinear-warped
        // frequency axis (what a TPT filter at tan (pi fc / fs) realises).
        const int order = 1 << c.slope;
        // Slopes 0, 1 and 2 give orders 1, 2 and 4, hence 6, 12 and 24 dB per octave. For the
        // first-order high cut at 150 Hz, 1200 Hz has a warped ratio of about 8.02, which gives
        // about -18.1 dB.
        const auto butterworthDb = [&] (double frequency)
        {
            double ratio = std::tan (test::pi * frequency / rate) / std::tan (test::pi * c.cutoff / rate);
            // A low cut is the mirror image of a high cut around the cutoff, so the inverted ratio
            // lets the same formula serve both.
            if (c.kind == CutFilter::lowCut)
                ratio = 1.0 / ratio;
            return -10.0 * std::log10 (1.0 + std::pow (ratio, 2 * order));
        };
        // The third frequency lies three octaves into the passband: 16000 Hz for the low cuts,
        // 18.75 Hz for the high cuts.
        for (double frequency : { c.stopA, c.stopB, c.kind == CutFilter::lowCut ? c.cutoff * 8.0 : c.cutoff / 8.0 })
            EXPECT_NEAR (f.gainDb (frequency), butterworthDb (frequency), 0.02) << c.kind << "/" << c.slope << " at " << frequency;
    }
}

TEST (CutFilter, SlopeChangeCrossfadesOneStepAtATimeThenMatchesTheNewSlopeExactly)
{
    Filter moving (CutFilter::lowCut, 0, 500.0f);
    Filter reference (CutFilter::lowCut, 2, 500.0f);
    const auto input = test::makeNoise (1000, 0.5f, 4);

    moving.filter.setSlope (2);
    std::vector<float> output;
    for (int i = 0; i < 1000; ++i)
    {
        // Feeding single samples lets the slope and crossfade state be checked at exact positions.
        // After index i, i + 1 samples have been processed.
        const auto sample = moving.process ({ input[(size_t) i] }, true);
        output.push_back (sample[0]);

        if (i == 239) // 6 -> 12 took exactly 240 samples (5 ms at 48 kHz)
        {
            EXPECT_EQ (moving.filter.getCurrentSlope(), 1);
            EXPECT_FALSE (moving.filter.isCrossfading());
        }
        if (i == 240) // 12 -> 24 starts on the very next sample
            EXPECT_TRUE (moving.filter.isCrossfading());
        if (i == 479)
        {
            EXPECT_EQ (moving.filter.getCurrentSlope(), 2);
            EXPECT_FALSE (moving.filter.isCrossfading());
        }
    }

    // Every slope ran all along, so after the crossfades the output is the 24 dB/oct output.
    const auto expected = reference.process (input, true);
    // Two steps of 240 samples, 0 to 1 and 1 to 2, end at index 479, so the comparison starts at
    // 480.
    for (size_t i = 480; i < input.size(); ++i)
        ASSERT_NEAR (output[i], expected[i], 1e-6f) << i;
}

TEST (CutFilter, ReversingDuringACrossfadeFinishesTheRunningStepFirst)
{
    Filter f (CutFilter::highCut, 0, 2000.0f);
    f.filter.setSlope (2);
    // Stops 100 samples into the 240-sample step from 0 to 1, so the next request arrives while
    // that step is running.
    f.process (std::vector<float> (100, 0.1f), true);
    f.filter.setSlope (0);
    // The target follows the request at once, while the current slope changes when a step
    // completes.
    EXPECT_EQ (f.filter.getTargetSlope(), 0);

    // 100 + 140 samples complete the first step. Had the reversal cancelled it, the current slope
    // would still be 0 here.
    f.process (std::vector<float> (140, 0.1f), true);
    EXPECT_EQ (f.filter.getCurrentSlope(), 1); // 0 -> 1 completed at sample 240
    f.process (std::vector<float> (240, 0.1f), true);
    EXPECT_EQ (f.filter.getCurrentSlope(), 0); // then 1 -> 0
    EXPECT_FALSE (f.filter.isCrossfading());
}

TEST (CutFilter, DisabledFilterPassesTheInputExactlyAfterItsFade)
{
    Filter f (CutFilter::lowCut, 2, 1000.0f);
    // Gets the filter running while enabled, so that switching it off below starts a fade; the
    // first block after prepare would have none.
    f.process (test::makeNoise (1000, 0.5f, 1), true);

    const auto input = test::makeNoise (2000, 0.5f, 2);
    const auto output = f.process (input, false, 64);

    EXPECT_NE (output[10], input[10]); // still fading out
    // The fade covers indexes 0 to 239 and ends inside the fourth block of 64. From there the
    // comparison is exact, because a disabled filter must hand the input through unchanged.
    for (size_t i = 240; i < input.size(); ++i)
        ASSERT_EQ (output[i], input[i]) << i;
}

TEST (CutFilter, EnablingInTheFirstBlockAfterPrepareHasNoFade)
{
    Filter f (CutFilter::highCut, 0, 1000.0f);
    // A bare framework lowpass has no fade, so agreement from sample 0 shows that the enabled
    // filter starts at full effect.
    juce::dsp::FirstOrderTPTFilter<float> plain;
    plain.prepare ({ rate, 8192, 1 });
    plain.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
    plain.setCutoffFrequency (1000.0f);

    const auto input = test::makeNoise (256, 0.5f, 3);
    const auto output = f.process (input, true);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (output[i], plain.processSample (0, input[i]), 1e-6f) << i;
}

TEST (CutFilter, CutoffIsHeldInsideTheUsableRange)
{
    // 30000 Hz lies above the Nyquist frequency of 24000 Hz, so the request has to be pulled down.
    Filter f (CutFilter::highCut, 0, 30000.0f);
    EXPECT_FLOAT_EQ (f.filter.getCutoff(), 22800.0f);
    // NaN compares false with every number, so it needs its own check: it must end up at the lower
    // limit instead of reaching the coefficients.
    f.filter.setCutoff (std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ (f.filter.getCutoff(), 1.0f);
    f.filter.setSlope (9); // out of range means 24 dB/oct
    EXPECT_EQ (f.filter.getTargetSlope(), 2);
}

// The inline filter arithmetic against the framework's filters it replaced: both kinds, every
// slope, slope changes and switching on and off mid-signal, cutoff moves, mono and stereo, odd
// block sizes. The same operations in the same precisions give the same samples.
TEST (CutFilter, InlineSectionsComputeWhatTheFrameworkFiltersCompute)
{
    for (const int kind : { CutFilter::lowCut, CutFilter::highCut })
        for (const int channels : { 1, 2 })
            for (const double rate : { 44100.0, 96000.0 })
            {
                CutFilter fast;
                reference::CutFilter slow;
                const juce::dsp::ProcessSpec spec { rate, 512, (juce::uint32) channels };
                fast.prepare (spec, kind, 0);
                slow.prepare (spec, kind, 0);

                const int length = 20000;
                juce::AudioBuffer<float> expected (2, length);
                for (int channel = 0; channel < 2; ++channel)
                {
                    const auto noise = test::makeNoise (length, 0.8f, 5u + (unsigned) channel);
                    expected.copyFrom (channel, 0, noise.data(), length);
                }
                // Copied after the noise is written and before any filtering, since both filters
                // work in place and must start from the same input.
                juce::AudioBuffer<float> actual (expected);

                const int blocks[] = { 1, 7, 64, 333, 512 };
                int step = 0;
                for (int start = 0; start < length; ++step)
                {
                    const int n = std::min (blocks[step % 5], length - start);
                    // Moves the cutoff on every block: the low cut climbs from 40 to 325 Hz and
                    // the high cut drops from 16000 to 10300 Hz, then the 20-step pattern repeats.
                    const float cutoff = kind == CutFilter::lowCut ? 40.0f + 15.0f * (float) (step % 20) : 16000.0f - 300.0f * (float) (step % 20);
                    // Holds a slope for 30 blocks: steps 0 to 29 use slope 0, 30 to 59 slope 1, 60
                    // to 89 slope 2, then 0 again.
                    const int slope = (step / 30) % 3;
                    const bool enabled = (step / 45) % 4 != 3;
                    fast.setCutoff (cutoff);
                    slow.setCutoff (cutoff);
                    fast.setSlope (slope);
                    slow.setSlope (slope);

                    float* fastChannels[2] = { actual.getWritePointer (0, start), actual.getWritePointer (1, start) };
                    float* slowChannels[2] = { expected.getWritePointer (0, start), expected.getWritePointer (1, start) };
                    fast.process (juce::dsp::AudioBlock<float> (fastChannels, (size_t) channels, (size_t) n), enabled);
                    slow.process (juce::dsp::AudioBlock<float> (slowChannels, (size_t) channels, (size_t) n), enabled);
                    start += n;
                }

                // In the mono runs the second channel is left out of the blocks, so there is
                // nothing filtered to compare in it.
                for (int channel = 0; channel < channels; ++channel)
                    for (int i = 0; i < length; ++i)
                        ASSERT_EQ (actual.getSample (channel, i), expected.getSample (channel, i))
                            << "kind " << kind << ", " << channels << " channels at " << rate << ", sample " << i;
            }
}

// The low and high cut run in one loop compute what they compute one block after the other, bit
// for bit: stereo and mono (where the second channel's states from an earlier stereo block must
// stay as they are), through slope changes and switch fades started between blocks.
TEST (CutFilter, TwoFiltersInSeriesComputeWhatEachComputesInTurn)
{
    // Both pairs must be set up identically, because any difference in the settings would show up
    // as a sample mismatch.
    const auto makePair = [] (CutFilter& low, CutFilter& high)
    {
        low.prepare ({ rate, 512, 2 }, CutFilter::lowCut, 1);
        high.prepare ({ rate, 512, 2 }, CutFilter::highCut, 2);
        low.setCutoff (180.0f);
        high.setCutoff (6000.0f);
    };
    CutFilter lowInTurn, highInTurn, lowInSeries, highInSeries;
    makePair (lowInTurn, highInTurn);
    makePair (lowInSeries, highInSeries);

    const auto left = test::makeNoise (20000, 1.0f, 51), right = test::makeNoise (20000, 0.5f, 52);
    std::vector<float> turn[2] = { left, right }, series[2] = { left, right };
    const int blockSizes[] = { 512, 37, 1, 300, 128 };
    size_t start = 0;
    for (int block = 0; start < left.size(); ++block)
    {
        const auto n = std::min ((size_t) blockSizes[block % 5], left.size() - start);
        // Blocks 3, 10, 17 and so on are mono. As 7 and 5 share no factor, the mono blocks work
        // their way through the different block sizes.
        const int channels = block % 7 == 3 ? 1 : 2;
        const bool lowOn = block % 11 != 5, highOn = block % 13 < 9;
        if (block % 9 == 4)
            for (auto* f : { &lowInTurn, &lowInSeries })
                f->setSlope (block % 3);
        // Block 7 asks for slope 2, which the high cut already has; block 17 asks for 0 and block
        // 27 for 1. Both high cuts get the request before the same block, so their crossfades stay
        // aligned.
        if (block % 10 == 7)
            for (auto* f : { &highInTurn, &highInSeries })
                f->setSlope ((block + 1) % 3);

        float* inTurn[2] = { turn[0].data() + start, turn[1].data() + start };
        float* inSeries[2] = { series[0].data() + start, series[1].data() + start };
        const juce::dsp::AudioBlock<float> turnBlock (inTurn, (size_t) channels, n), seriesBlock (inSeries, (size_t) channels, n);
        // Low cut first, then high cut on its output, in place; the combined call below takes its
        // filters in the same order.
        lowInTurn.process (turnBlock, lowOn);
        highInTurn.process (turnBlock, highOn);
        CutFilter::processInSeries (lowInSeries, lowOn, highInSeries, highOn, seriesBlock);
        start += n;
    }

    // The second channel is compared throughout: mono blocks leave its samples as input noise in
    // both versions, and a state disturbed there would show in the next stereo block.
    for (int channel = 0; channel < 2; ++channel)
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_EQ (series[channel][i], turn[channel][i]) << "channel " << channel << ", sample " << i;
}
