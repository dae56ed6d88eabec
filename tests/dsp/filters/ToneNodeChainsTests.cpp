#include "dsp/filters/ToneNodeChains.h"

#include "support/HostRateRuns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

using namespace nimbrel;

// The run-wise chains compute what the one-sample chains compute, bit for bit: both channels
// stepping together, mono runs (which must leave the second channel's states alone), a channel
// beyond the chains, non-finite samples (silence, states untouched), controls on and between the
// nodes, beyond 1 and not finite, and states that vanish in silence; unprepared chains too.
TEST (ToneNodeChains, RunsComputeWhatSamplesCompute)
{
    for (const bool prepared : { true, false })
    {
        SCOPED_TRACE (prepared ? "prepared" : "unprepared");
        ToneNodeChains runWise, sampleWise;
        if (prepared)
            for (auto* chains : { &runWise, &sampleWise })
                chains->prepare (48000.0, { 3100.0, 0.63, { 0.4, -0.2, -0.74, -1.39, -1.5 } }, { 8600.0, 1.2, { 0.07, 0.18, 0.24, 0.56, 0.94 } });

        test::expectRunsMatchSamples ([&] (float* const* c, int channels, const float* controls, int n) { runWise.processRun (c, channels, controls, n); },
                                      [&] (int channel, float x, float control) { return sampleWise.process (channel, x, control); });
        EXPECT_EQ (runWise.isSilent(), sampleWise.isSilent());
    }
}

// States driven out of range by finite but enormous input are cleared on the flush cadence: within
// one interval of silence the chains are silent again and give exact zeros, in both paths.
TEST (ToneNodeChains, StatesOutOfRangeAreClearedWithinAFlushInterval)
{
    for (const bool runWise : { false, true })
    {
        SCOPED_TRACE (runWise ? "run" : "one sample");
        ToneNodeChains chains;
        chains.prepare (48000.0, { 3100.0, 0.63, { 0.4, -0.2, -0.74, -1.39, -1.5 } }, { 8600.0, 1.2, { 0.07, 0.18, 0.24, 0.56, 0.94 } });
        constexpr float huge = std::numeric_limits<float>::max();
        float left[2 + FlushCadence::interval] = { huge, -huge }, right[2 + FlushCadence::interval] = { -huge, huge };
        const std::vector<float> controls (std::size (left), 0.6f);
        if (runWise)
        {
            float* channels[] = { left, right };
            chains.processRun (channels, 2, controls.data(), (int) std::size (left));
        }
        else
            for (size_t i = 0; i < std::size (left); ++i)
            {
                left[i] = chains.process (0, left[i], controls[i]);
                right[i] = chains.process (1, right[i], controls[i]);
            }

        EXPECT_FALSE (std::isfinite (left[2] + right[2])); // the states had overflowed
        EXPECT_TRUE (chains.isSilent());
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (chains.process (channel, 0.0f, 0.6f), 0.0f);
    }
}
