#include "dsp/engine/SampleDelay.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <random>

using namespace nimbrel;

// The delay against the framework's non-interpolating DelayLine, sample for sample, through a
// random script of inputs on either channel (one channel may run ahead of the other), delay
// changes that reach into the kept history, the longest delay and resets.
TEST (SampleDelay, GivesTheFrameworksDelayLineSampleForSample)
{
    constexpr int maximumDelay = 96;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> expected { maximumDelay };
    expected.prepare ({ 48000.0, 512, 2 });
    SampleDelay delay { maximumDelay };
    delay.prepare();

    std::mt19937 random (5);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::uniform_int_distribution<int> action (0, 99), delays (0, maximumDelay);

    for (int step = 0; step < 40000; ++step)
    {
        const int a = action (random);
        if (a == 0)
        {
            const int samples = step % 3 == 0 ? maximumDelay : delays (random);
            expected.setDelay ((float) samples);
            delay.setDelay (samples);
        }
        else if (a == 1 && step % 7 == 0)
        {
            expected.reset();
            delay.reset();
        }

        const int channel = a < 90 ? step % 2 : 0;
        const float input = unit (random);
        expected.pushSample (channel, input);
        ASSERT_EQ (delay.process (channel, input), expected.popSample (channel)) << "step " << step;
    }
}
