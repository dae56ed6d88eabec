#include "dsp/filters/FirstOrderRuns.h"

#include "support/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nimbrel
{
namespace
{
// Two chains through runs of every length a caller may pass (whole and partial groups of four),
// solved many samples at a time, against the recursion one sample at a time; the two-lane form
// (for processors whose registers hold two doubles) gives the four-lane form's values bit for bit.
template <bool after>
void expectRunsSolveTheRecursion (double p)
{
    const auto first = test::makeNoise (3000, 1.0f, 7), second = test::makeNoise (3000, 20.0f, 8);
    double solved[2] = { 0.25, -3.0 }, stepped[2] = { 0.25, -3.0 }, solvedInPairs[2] = { 0.25, -3.0 };
    // Rounding grows with the largest state so far (large where p is near 1).
    double scale[2] = { 1.0, 1.0 };
    size_t at = 0;
    for (int length = 1; at < first.size(); length = length % firstOrderRunMax + 1)
    {
        const int m = (int) std::min ((size_t) length, first.size() - at);
        alignas (64) double runs[2][firstOrderRunMax + 4] {};
        for (int i = 0; i < m; ++i)
        {
            runs[0][i] = first[at + (size_t) i];
            runs[1][i] = second[at + (size_t) i];
        }
        alignas (64) double runsInPairs[2][firstOrderRunMax + 4];
        std::copy (&runs[0][0], &runs[0][0] + 2 * (firstOrderRunMax + 4), &runsInPairs[0][0]);
        double* chains[2] = { runs[0], runs[1] };
        solveFirstOrderRuns<2, after> (chains, m, solved, p);
        double* chainsInPairs[2] = { runsInPairs[0], runsInPairs[1] };
        solveFirstOrderRuns<2, after, 2> (chainsInPairs, m, solvedInPairs, p);
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_TRUE (std::equal (runs[c], runs[c] + m, runsInPairs[c])) << "run of " << m << ", p " << p;
            ASSERT_EQ (solved[c], solvedInPairs[c]);
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < m; ++i)
            {
                const double before = stepped[c];
                stepped[c] = p * stepped[c] + (c == 0 ? first : second)[at + (size_t) i];
                scale[c] = std::max (scale[c], std::abs (stepped[c]));
                const double expected = after ? stepped[c] : before;
                ASSERT_NEAR (runs[c][i], expected, 1e-13 * scale[c]) << "run of " << m << ", sample " << i << ", p " << p;
            }
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (solved[c], stepped[c], 1e-13 * scale[c]);
        at += (size_t) m;
    }
}

TEST (FirstOrderRuns, SolveTheRecursionOverRunsOfEveryLength)
{
    for (const double p : { 0.0, 0.5, 0.9999345, -0.7 })
    {
        expectRunsSolveTheRecursion<false> (p);
        expectRunsSolveTheRecursion<true> (p);
    }
}

// The lowpass in its recursion form, solved over runs, is the framework's TPT lowpass (which
// computes in single precision) up to that precision.
TEST (FirstOrderRuns, LowpassIsTheFrameworksFirstOrderLowpass)
{
    juce::dsp::FirstOrderTPTFilter<float> framework;
    framework.prepare ({ 705600.0, 64, 1 });
    framework.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
    framework.setCutoffFrequency (7000.0f);
    FirstOrderLowpass lowpass;
    lowpass.prepare (705600.0, 7000.0f);

    const auto noise = test::makeNoise (5000, 1.0f, 31);
    double state[1] {};
    for (size_t at = 0; at < noise.size(); at += 37)
    {
        const int m = (int) std::min<size_t> (37, noise.size() - at);
        alignas (64) double states[firstOrderRunMax + 4] {};
        for (int i = 0; i < m; ++i)
            states[i] = lowpass.feed * noise[at + (size_t) i];
        double* chains[1] = { states };
        solveFirstOrderRuns<1, false> (chains, m, state, lowpass.pole);
        for (int i = 0; i < m; ++i)
        {
            const double x = noise[at + (size_t) i];
            ASSERT_NEAR (lowpass.g * x + lowpass.keep * states[i], framework.processSample (0, (float) x), 2e-6) << at + (size_t) i;
        }
    }
}
} // namespace
} // namespace nimbrel
