#pragma once

// Host-rate stages run a run at a time against their one-sample versions.

#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace nimbrel::test
{
inline constexpr int runMaterialLength = 12000;

/** Three channels of noise that falls silent halfway (so that states vanish and are cleared), with
    non-finite samples at different places in each channel, and a control that sweeps past every
    node, beyond 1, and is not finite now and then. */
struct RunMaterial
{
    std::vector<float> channels[3];
    std::vector<float> controls;

    RunMaterial()
    {
        constexpr float nan = std::numeric_limits<float>::quiet_NaN(), infinity = std::numeric_limits<float>::infinity();
        for (int channel = 0; channel < 3; ++channel)
        {
            channels[channel] = makeNoise (runMaterialLength, 0.7f, 11u + (unsigned) channel);
            std::fill (channels[channel].begin() + runMaterialLength / 2, channels[channel].end(), 0.0f);
            for (int i = 100 + 37 * channel; i < runMaterialLength; i += 1009)
                channels[channel][(size_t) i] = i % 2 == 0 ? nan : -infinity;
        }
        for (int i = 0; i < runMaterialLength; ++i)
        {
            const float sweep = 1.2f * std::abs (std::sin (0.0007f * (float) i));
            controls.push_back (i % 997 == 5 ? nan : (i % 1500 < 300 ? 0.25f * (float) ((i / 1500) % 5) : sweep));
        }
    }
};

inline bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (a)) == 0; }

/** Runs `runWise` over the material in runs of varying length and channel count (1, 2 and 3, the third
    beyond the chains), and `sampleWise` sample by sample over the same calls; every output
    must match bit for bit. */
template <typename RunWise, typename SampleWise>
void expectRunsMatchSamples (RunWise&& runWise, SampleWise&& sampleWise)
{
    const RunMaterial material;
    std::vector<float> runs[3] = { material.channels[0], material.channels[1], material.channels[2] };
    std::vector<float> samples[3] = { material.channels[0], material.channels[1], material.channels[2] };
    const int runLengths[] = { 64, 1, 7, 200, 33, 64, 500 };
    const int channelCounts[] = { 2, 2, 1, 3, 2, 1, 2 };

    int step = 0;
    for (int start = 0, n = 0; start < runMaterialLength; start += n, ++step)
    {
        n = std::min (runLengths[step % 7], runMaterialLength - start);
        const int channels = channelCounts[step % 7];
        float* pointers[3] = { runs[0].data() + start, runs[1].data() + start, runs[2].data() + start };
        runWise (pointers, channels, material.controls.data() + start, n);
        for (int i = start; i < start + n; ++i)
            for (int channel = 0; channel < channels; ++channel)
                samples[channel][(size_t) i] = sampleWise (channel, samples[channel][(size_t) i], material.controls[(size_t) i]);
    }

    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < runMaterialLength; ++i)
            ASSERT_TRUE (sameBits (runs[channel][(size_t) i], samples[channel][(size_t) i]))
                << "channel " << channel << ", sample " << i << ": " << runs[channel][(size_t) i] << " instead of " << samples[channel][(size_t) i];
}
} // namespace nimbrel::test
