#include "dsp/filters/ToneNodeChains.h"

#include "support/HostRateRuns.h"

#include <gtest/gtest.h>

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
