#include "dsp/engine/LinearSmoother.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace nimbrel;

// The smoother against the framework's linear SmoothedValue, bit for bit, through a random script
// of new targets (mid-ramp, repeated, with no ramp length), runs of every length across the end
// of a ramp, single values, skips and jumps.
TEST (LinearSmoother, GivesTheFrameworksValuesBitForBit)
{
    for (const int rampLength : { 0, 1, 7, 480, 5000 })
    {
        SCOPED_TRACE (rampLength);
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> expected;
        LinearSmoother smoother;
        expected.reset (rampLength);
        smoother.reset (rampLength);
        expected.setCurrentAndTargetValue (0.3f);
        smoother.setCurrentAndTargetValue (0.3f);

        std::mt19937 random ((unsigned) rampLength + 1);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<int> action (0, 9), length (0, 700);
        std::vector<float> run;

        for (int step = 0; step < 3000; ++step)
        {
            const int a = action (random);
            if (a <= 2)
            {
                const float target = a == 2 ? expected.getTargetValue() : unit (random);
                expected.setTargetValue (target);
                smoother.setTargetValue (target);
            }
            else if (a <= 6)
            {
                run.assign ((size_t) length (random), -1.0f);
                smoother.nextValues (run.data(), (int) run.size());
                for (size_t i = 0; i < run.size(); ++i)
                    ASSERT_EQ (run[i], expected.getNextValue()) << "value " << i << " of a run of " << run.size() << " at step " << step;
            }
            else if (a == 7)
            {
                ASSERT_EQ (smoother.getNextValue(), expected.getNextValue()) << step;
            }
            else if (a == 8)
            {
                const int n = length (random) / 4;
                ASSERT_EQ (smoother.skip (n), expected.skip (n)) << step;
            }
            else if (step % 50 == 9)
            {
                const float value = unit (random);
                expected.setCurrentAndTargetValue (value);
                smoother.setCurrentAndTargetValue (value);
            }

            ASSERT_EQ (smoother.isSmoothing(), expected.isSmoothing()) << step;
            ASSERT_EQ (smoother.getCurrentValue(), expected.getCurrentValue()) << step;
            ASSERT_EQ (smoother.getTargetValue(), expected.getTargetValue()) << step;
        }
    }
}

// Long runs are handed out a stretch at a time from a fixed increment; these ramps are the ones
// where that could part from the framework's one-by-one sums: across many powers of two, down to
// zero and through it, into subnormal values, with steps too small to move the value, and with
// steps exactly halfway between two representable increments (which round to even, so the
// increment alternates).
TEST (LinearSmoother, LongRunsMatchTheFrameworkAcrossPowersOfTwoZeroAndTies)
{
    const float spacing = std::ldexp (1.0f, -24);                 // between floats in [0.5, 1)
    const float tieStep = 1.5f * spacing;                         // halfway between two multiples of it
    struct Ramp
    {
        float from, to;
        int length;
    };
    const Ramp ramps[] = {
        { 0.3f, 0.7f, 15360 },          // the engine's case: one saturation to another over 20 ms at 16x
        { 0.999f, 0.001f, 30000 },      // down through ten binades
        { 1.0f, 0.0f, 7681 },           // down to zero
        { 0.0f, 1.0f, 7681 },           // up from zero
        { -0.25f, 0.5f, 9000 },         // through zero
        { 0.5f, -0.75f, 9000 },
        { 1.0e-37f, 0.0f, 4096 },       // through the subnormals
        { 0.7f, 0.7f + 1.0e-7f, 5000 }, // steps far below the spacing: the value stays until the end
        { 0.5f + spacing, 0.5f + spacing + 4096.0f * tieStep, 4096 }, // from an odd multiple: the ties alternate
        { 0.75f + spacing, 0.75f + spacing - 4096.0f * tieStep, 4096 },
        { 0.5f + 1000.0f * spacing, 0.5f - 1600.0f * spacing, 2000 }, // 1.3 spacings a step down onto 0.5 and past it
        { 1.5f, 1.0e6f, 65536 },
    };

    for (const auto& ramp : ramps)
        for (const int runLength : { 3, 64, 1000, 70000 })
        {
            SCOPED_TRACE (testing::Message() << ramp.from << " to " << ramp.to << " in " << ramp.length << ", runs of " << runLength);
            juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> expected;
            LinearSmoother smoother;
            expected.reset (ramp.length);
            smoother.reset (ramp.length);
            expected.setCurrentAndTargetValue (ramp.from);
            smoother.setCurrentAndTargetValue (ramp.from);
            expected.setTargetValue (ramp.to);
            smoother.setTargetValue (ramp.to);

            std::vector<float> run ((size_t) runLength);
            for (int done = 0; done < ramp.length + runLength; done += runLength)
            {
                smoother.nextValues (run.data(), runLength);
                for (int i = 0; i < runLength; ++i)
                {
                    const float value = expected.getNextValue();
                    ASSERT_EQ (std::memcmp (&run[(size_t) i], &value, sizeof (value)), 0)
                        << "step " << done + i << ": " << run[(size_t) i] << " instead of " << value;
                }
            }
            EXPECT_EQ (smoother.getCurrentValue(), ramp.to);
        }
}
