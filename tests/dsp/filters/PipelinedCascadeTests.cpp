#include "dsp/filters/PipelinedCascade.h"
#include "dsp/models/measured/ReferenceFrame.h" // the measured tone sections, as test material

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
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

/** Noise in both channels through the one-step cascade (exactTones (start, h): the three tone
    sections of host sample h of the chunk that starts at host sample `start`) and through `pipelined (start, hostSamples, inputs, output)`, in chunks of 16,
    secondChunk, 7, 16, 3, 12 and 5 host samples over and over. Returns the largest difference
    relative to the peak over both channels, having checked that the noise came through. */
template <typename ExactTones, typename Pipelined>
double largestRelativeDifference (const std::array<DoubleBiquad, 6>& cascade, int totalHost, int secondChunk, ExactTones&& exactTones,
                                  Pipelined&& pipelined)
{
    const auto left = test::makeNoise (4 * totalHost, 0.8f, 51);
    const auto right = test::makeNoise (4 * totalHost, 0.5f, 52);

    OneStepCascade reference;
    std::vector<double> expected[2], actual[2];
    const int chunks[] = { 16, secondChunk, 7, 16, 3, 12, 5 };

    for (int start = 0, k = 0; start < totalHost; start += chunks[k % 7], ++k)
    {
        const int hostSamples = std::min (chunks[k % 7], totalHost - start);
        const float* inputs[2] = { left.data() + 4 * start, right.data() + 4 * start };
        reference.run (cascade, [&] (int h) { return exactTones (start, h); }, inputs, hostSamples, expected);
        pipelined (start, hostSamples, inputs, [&] (int, double l, double r) {
            actual[0].push_back (l);
            actual[1].push_back (r);
        });
    }

    double relative = 0.0;
    for (int j = 0; j < 2; ++j)
    {
        EXPECT_EQ (actual[j].size(), expected[j].size());
        double largest = 0.0, peak = 0.0;
        for (size_t n = 0; n < std::min (actual[j].size(), expected[j].size()); ++n)
        {
            largest = std::max (largest, std::abs (actual[j][n] - expected[j][n]));
            peak = std::max (peak, std::abs (expected[j][n]));
        }
        EXPECT_GT (peak, 0.1);
        relative = std::max (relative, largest / peak);
    }
    return relative;
}

const double f4 = 192000.0;
const std::array<DoubleBiquad, 6> fixedCascade { matchedPeakingSection (90.0, 0.7, 6.0, f4), matchedPeakingSection (900.0, 1.2, -4.0, f4),
                                                 matchedPeakingSection (9000.0, 0.9, 3.0, f4), DoubleBiquad {}, DoubleBiquad {},
                                                 DoubleBiquad {} };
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

    for (const bool ramp : { true, false })
    {
        // Held tones: those of the chunk's first host sample throughout.
        const auto tonesOf = [&] (int start, int h) { return tones.data() + 3 * (size_t) (start + (ramp ? h : 0)); };
        std::array<double, 12> left {}, right {};

        const double difference = largestRelativeDifference (fixedCascade, totalHost, 1, tonesOf, [&] (int start, int hostSamples, auto inputs, auto output) {
            const auto tonesAt = [&] (int h) { return tonesOf (start, h); };
            if (ramp)
                runStereoCascadePipelined<true> (left, right, fixedCascade, tonesAt, inputs, hostSamples, output);
            else
                runStereoCascadePipelined<false> (left, right, fixedCascade, tonesAt, inputs, hostSamples, output);
        });
        EXPECT_LE (difference, 1e-11) << "ramp " << ramp;
    }
}

// The cascade with tone sections along quadratics, fitted through the exact sections of the first,
// a middle and the last host sample of a span (one chunk, or the eight chunks of 16 that a ramp's
// batch covers), against the one-step cascade with every host sample's exact sections, while the
// tones' gains ramp along lines in dB, faster than any model's (2 dB in 20 ms at 44.1 kHz; the
// measured tones move by at most 1.25 dB). Over a chunk the quadratics stay within 1e-10 of the
// peak (3e-11 here), over a batch within 5e-8 (2e-8), three orders below the models' differential
// bounds; straight lines through a chunk's ends would be out by 2e-7, and lanes that took a
// neighbouring host sample's coefficients, or chunks that took the span's sections from the wrong
// origin, by far more. The quadratics' direct-form sections meet the exact ones at the nodes.
TEST (PipelinedCascade, ToneQuadraticsStandForTheExactSectionsOfALinearRamp)
{
    const int totalHost = 2000;
    const double perHostSample = 2.0 / 882.0;
    const double frequencies[3] = { 53.0, 736.0, 4545.0 }, qualities[3] = { 0.7, 1.39, 0.97 }, directions[3] = { 1.0, 1.0, -1.0 };
    const auto exactAt = [&] (int h, int k) { return matchedPeakingSection (frequencies[k], qualities[k], directions[k] * perHostSample * h, f4); };

    std::vector<DoubleBiquad> tones (3 * (size_t) totalHost);
    for (int h = 0; h < totalHost; ++h)
        for (int k = 0; k < 3; ++k)
            tones[3 * (size_t) h + (size_t) k] = exactAt (h, k);
    const auto tonesOf = [&] (int start, int h) { return tones.data() + 3 * (size_t) (start + h); };

    const struct
    {
        int span;
        double bound;
    } cases[] = { { 16, 1e-10 }, { 128, 5e-8 } };

    for (const auto& c : cases)
    {
        std::array<double, 12> left {}, right {};
        ToneQuadratics quadratics;
        int spanStart = -c.span;

        const double difference = largestRelativeDifference (fixedCascade, totalHost, 4, tonesOf, [&] (int start, int hostSamples, auto inputs, auto output) {
            if (hostSamples < 3)
            {
                runStereoCascadePipelined<true> (left, right, fixedCascade, [&] (int h) { return tonesOf (start, h); }, inputs, hostSamples, output);
                return;
            }
            // A new span where this chunk would run past the last one: through its first, a
            // middle and its last host sample.
            if (start + hostSamples > spanStart + c.span)
            {
                spanStart = start;
                const int length = std::min (c.span, totalHost - start), e = length - 1, m = e / 2;
                DoubleBiquad first[3], middle[3], last[3];
                for (int k = 0; k < 3; ++k)
                {
                    first[k] = exactAt (start, k);
                    middle[k] = exactAt (start + m, k);
                    last[k] = exactAt (start + e, k);
                }
                quadratics = ToneQuadratics::through (first, middle, last, m, e);
                for (size_t k = 0; k < 3; ++k)
                    for (const int node : { 0, m, e })
                    {
                        const auto fitted = quadratics.sectionAt (k, node), exact = exactAt (start + node, (int) k);
                        for (const auto [x, y] : { std::pair { fitted.b0, exact.b0 }, { fitted.b1, exact.b1 }, { fitted.b2, exact.b2 },
                                                   { fitted.a1, exact.a1 }, { fitted.a2, exact.a2 } })
                            EXPECT_NEAR (x, y, 1e-14) << "span " << c.span << ", tone " << k << ", node " << node;
                    }
            }
            runStereoCascadePipelined (left, right, fixedCascade, quadratics, start - spanStart, inputs, hostSamples, output);
        });
        EXPECT_LE (difference, c.bound) << "span " << c.span;
    }
}

} // namespace nimbrel
