#include "dsp/engine/LinearSmoother.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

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
