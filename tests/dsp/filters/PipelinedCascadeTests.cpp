#include "dsp/filters/PipelinedCascade.h"
#include "dsp/models/measured/ReferenceFrame.h" // the measured tone sections, as test material

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace nimbrel
{
namespace
{
// The cascade as the one-step code runs it: per host sample its six sections (three fixed, the
// three tones of that host sample), then four steps through all six in turn, both channels.
struct OneStepCascade
{
    std::array<std::array<double, 12>, 2> states {};

    template <typename ToneSections>
    void run (const std::array<DoubleBiquad, 6>& cascade, ToneSections&& tones, const float* const* inputs, int hostSamples,
              std::vector<double> (&out)[2])
    {
        for (int h = 0; h < hostSamples; ++h)
        {
            const DoubleBiquad* tone = tones (h);
            const std::array<DoubleBiquad, 6> sections { cascade[0], cascade[1], cascade[2], tone[0], tone[1], tone[2] };
            for (int n = 4 * h; n < 4 * h + 4; ++n)
                for (int j = 0; j < 2; ++j)
                {
                    double y = inputs[j][n];
                    for (size_t k = 0; k < 6; ++k)
                        y = sections[k].process (y, states[(size_t) j].data() + 2 * k);
                    out[j].push_back (y);
                }
        }
    }
};
} // namespace

// The pipelined stereo cascade (section s on step n - s) against the one-step cascade: fixed
// sections, tone sections that change with every host sample (each lane must take the tones of
// its own step's host sample, not its neighbour's), held tones, chunks of every length up to 16
// host samples. Both run in double precision, so they agree to rounding (the pipelined cascade
// substitutes each section's output into its states' updates, which rounds differently; through
// the 90 Hz section's poles near 1 that stays within 1e-11 of the peak, where a tone taken one
// host sample off is out by 3e-3).
TEST (PipelinedCascade, ComputesWhatTheOneStepCascadeComputes)
{
    const double f4 = 192000.0;
    const std::array<DoubleBiquad, 6> cascade { matchedPeakingSection (90.0, 0.7, 6.0, f4), matchedPeakingSection (900.0, 1.2, -4.0, f4),
                                                matchedPeakingSection (9000.0, 0.9, 3.0, f4), DoubleBiquad {}, DoubleBiquad {},
                                                DoubleBiquad {} };
    const int totalHost = 2000;
    // Tones that move a long way every host sample, so that a section one host sample off shows.
    std::vector<DoubleBiquad> tones (3 * (size_t) totalHost);
    for (int h = 0; h < totalHost; ++h)
    {
        const double phase = 0.05 * h;
        tones[3 * (size_t) h] = matchedPeakingSection (200.0, 0.8, 9.0 * std::sin (phase), f4);
        tones[3 * (size_t) h + 1] = matchedPeakingSection (2500.0, 1.5, -9.0 * std::cos (phase), f4);
        tones[3 * (size_t) h + 2] = matchedPeakingSection (12000.0, 0.6, 6.0 * std::sin (2.0 * phase), f4);
    }

    const auto left = test::makeNoise (4 * totalHost, 0.8f, 51);
    const auto right = test::makeNoise (4 * totalHost, 0.5f, 52);

    for (const bool ramp : { true, false })
    {
        OneStepCascade reference;
        std::array<double, 12> pipelinedLeft {}, pipelinedRight {};
        std::vector<double> expected[2], actual[2];
        const int chunks[] = { 16, 1, 7, 16, 3, 12, 5 };

        for (int start = 0, k = 0; start < totalHost; start += chunks[k % 7], ++k)
        {
            const int hostSamples = std::min (chunks[k % 7], totalHost - start);
            const float* inputs[2] = { left.data() + 4 * start, right.data() + 4 * start };
            // Held tones: those of the chunk's first host sample throughout.
            const auto tonesAt = [&] (int h) { return tones.data() + 3 * (size_t) (start + (ramp ? h : 0)); };

            reference.run (cascade, tonesAt, inputs, hostSamples, expected);
            const auto output = [&] (int, double l, double r)
            {
                actual[0].push_back (l);
                actual[1].push_back (r);
            };
            if (ramp)
                runStereoCascadePipelined<true> (pipelinedLeft, pipelinedRight, cascade, tonesAt, inputs, hostSamples, output);
            else
                runStereoCascadePipelined<false> (pipelinedLeft, pipelinedRight, cascade, tonesAt, inputs, hostSamples, output);
        }

        for (int j = 0; j < 2; ++j)
        {
            ASSERT_EQ (actual[j].size(), expected[j].size());
            double largest = 0.0, peak = 0.0;
            for (size_t n = 0; n < expected[j].size(); ++n)
            {
                largest = std::max (largest, std::abs (actual[j][n] - expected[j][n]));
                peak = std::max (peak, std::abs (expected[j][n]));
            }
            EXPECT_GT (peak, 0.1) << "ramp " << ramp;
            EXPECT_LE (largest, 1e-11 * peak) << "ramp " << ramp << ", channel " << j;
        }
    }
}

} // namespace nimbrel
