#include "dsp/core/Float16.h"
#include "dsp/core/TargetClones.h"
#include "dsp/filters/FirstOrderRuns.h"

#include "support/Signals.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace nimbrel
{
namespace
{
#define NIMBREL_KERNEL "tests/dsp/filters/FirstOrderGroupsTestKernel.h"
#include "dsp/core/PerInstructionSet.h"

using Solver = void (*) (const double*, int, double&, double, bool, double*) noexcept;

/** The group solver of every instruction set this build carries and this processor runs. */
std::vector<std::pair<const char*, Solver>> solvers()
{
    std::vector<std::pair<const char*, Solver>> result { { "baseline", baseline::solveRun } };
    __builtin_cpu_init();
#if defined(NIMBREL_VERSIONS_BUILT_V3)
    if (__builtin_cpu_supports ("x86-64-v3"))
        result.push_back ({ "AVX2", v3::solveRun });
#endif
#if defined(NIMBREL_VERSIONS_BUILT_V4)
    if (__builtin_cpu_supports ("x86-64-v4"))
        result.push_back ({ "AVX-512", v4::solveRun });
#endif
    return result;
}

// Runs of every length a caller may pass (whole and partial groups, with runs starting anywhere
// in the stream), solved a group at a time on every instruction set, against the recursion one
// sample at a time.
TEST (FirstOrderGroups, SolveTheRecursionOverRunsOfEveryLength)
{
    const auto input = test::makeNoise (3000, 20.0f, 7);
    for (const auto& [name, solve] : solvers())
        for (const double p : { 0.0, 0.5, 0.9999345, -0.7 })
            for (const bool after : { false, true })
            {
                double solved = 0.25, stepped = 0.25;
                double scale = 1.0; // rounding grows with the largest state so far (large where p is near 1)
                size_t at = 0;
                for (int length = 1; at < input.size(); length = length % firstOrderRunMax + 1)
                {
                    const int m = (int) std::min ((size_t) length, input.size() - at);
                    double u[firstOrderRunMax], out[firstOrderRunMax];
                    for (int i = 0; i < m; ++i)
                        u[i] = input[at + (size_t) i];
                    solve (u, m, solved, p, after, out);
                    for (int i = 0; i < m; ++i)
                    {
                        const double before = stepped;
                        stepped = p * stepped + u[i];
                        scale = std::max (scale, std::abs (stepped));
                        ASSERT_NEAR (out[i], after ? stepped : before, 1e-13 * scale)
                            << name << ": run of " << m << ", sample " << i << ", p " << p << (after ? ", after" : ", before");
                    }
                    ASSERT_NEAR (solved, stepped, 1e-13 * scale) << name << ": run of " << m << ", p " << p;
                    at += (size_t) m;
                }
            }
}

// The lowpass in its recursion form, solved over runs, is the framework's TPT lowpass (which
// computes in single precision) up to that precision.
TEST (FirstOrderGroups, LowpassIsTheFrameworksFirstOrderLowpass)
{
    FirstOrderLowpass lowpass;
    lowpass.prepare (705600.0, 7000.0f);
    const auto noise = test::makeNoise (5000, 1.0f, 31);
    for (const auto& [name, solve] : solvers())
    {
        juce::dsp::FirstOrderTPTFilter<float> framework;
        framework.prepare ({ 705600.0, 64, 1 });
        framework.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
        framework.setCutoffFrequency (7000.0f);

        double state = 0.0;
        for (size_t at = 0; at < noise.size(); at += 37)
        {
            const int m = (int) std::min<size_t> (37, noise.size() - at);
            double u[firstOrderRunMax], states[firstOrderRunMax];
            for (int i = 0; i < m; ++i)
                u[i] = lowpass.feed * noise[at + (size_t) i];
            solve (u, m, state, lowpass.pole, false, states);
            for (int i = 0; i < m; ++i)
            {
                const double x = noise[at + (size_t) i];
                ASSERT_NEAR (lowpass.g * x + lowpass.keep * states[i], framework.processSample (0, (float) x), 2e-6) << name << ", " << at + (size_t) i;
            }
        }
    }
}
} // namespace
} // namespace nimbrel
