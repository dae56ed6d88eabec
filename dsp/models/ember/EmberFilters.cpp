#include "EmberFilters.h"

#include "../../core/Float16.h"
#include "../../core/FlushCadence.h"
#include "../../core/SampleChecks.h"
#include "../../core/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel
{

namespace
{
constexpr int maxRun = EmberClippedRun::maxRun;
static_assert (maxRun <= firstOrderRunMax);

/** Samples [from, from + m) of every channel. */
template <int Channels, int lanes>
__attribute__ ((always_inline)) inline void filterSegment (const FirstOrderLowpass& tone, const FirstOrderLowpass& split, double dcPole,
                                                           const EmberClippedRun* clipped, const float* gain, int from, int m,
                                                           EmberFilterStates* states, float* const* outputs) noexcept
{
    if (m <= 0)
        return;
    constexpr int padded = maxRun + 4;
    alignas (64) double toneStates[Channels][padded], bands[Channels][padded], splitStates[Channels][padded], dc[Channels][padded];
    const int end = (m + 3) / 4 * 4;
    const auto padWithZeros = [m, end] (double* values) __attribute__ ((always_inline))
    {
        for (int i = m; i < end; ++i)
            values[i] = 0.0;
    };

    // The tone blend's lowpass, and the first family's band input y1 = first + (t - lowpass (t)).
    double toneState[Channels];
    double* toneChains[Channels];
    for (int c = 0; c < Channels; ++c)
    {
        const float* toneInput = clipped[c].toneInput + from;
        for (int i = 0; i < m; ++i)
            toneStates[c][i] = tone.feed * (double) toneInput[i];
        padWithZeros (toneStates[c]);
        toneChains[c] = toneStates[c];
        toneState[c] = states[c].tone;
    }
    solveFirstOrderRuns<Channels, false, lanes> (toneChains, m, toneState, tone.pole);

    // The 7 kHz split of the difference between the families.
    double state[Channels];
    double* splitChains[Channels];
    for (int c = 0; c < Channels; ++c)
    {
        states[c].tone = toneState[c];
        const auto& run = clipped[c];
        for (int i = 0; i < m; ++i)
        {
            const double t = run.toneInput[from + i];
            const double y1 = (double) run.first[from + i] + (t - (tone.g * t + tone.keep * toneStates[c][i]));
            bands[c][i] = y1 - (double) run.second[from + i];
            splitStates[c][i] = split.feed * bands[c][i];
        }
        padWithZeros (splitStates[c]);
        splitChains[c] = splitStates[c];
        state[c] = states[c].split;
    }
    solveFirstOrderRuns<Channels, false, lanes> (splitChains, m, state, split.pole);

    // Then the DC blocker's input: the step in the difference from the input.
    double* dcChains[Channels];
    double dcState[Channels];
    for (int c = 0; c < Channels; ++c)
    {
        states[c].split = state[c];
        const auto& run = clipped[c];
        for (int i = 0; i < m; ++i)
        {
            const double low = split.g * bands[c][i] + split.keep * splitStates[c][i];
            bands[c][i] = ((double) run.second[from + i] + low) * (double) gain[from + i] - (double) run.x[from + i];
        }
        dc[c][0] = bands[c][0] - states[c].dcInput;
        for (int i = 1; i < m; ++i)
            dc[c][i] = bands[c][i] - bands[c][i - 1];
        padWithZeros (dc[c]);
        states[c].dcInput = bands[c][m - 1];
        dcChains[c] = dc[c];
        dcState[c] = states[c].dcOutput;
    }
    solveFirstOrderRuns<Channels, true, lanes> (dcChains, m, dcState, dcPole);

    for (int c = 0; c < Channels; ++c)
    {
        states[c].dcOutput = dcState[c];
        const float* x = clipped[c].x + from;
        float* out = outputs[c] + from;
        for (int i = 0; i < m; ++i)
        {
            const float result = (float) ((double) x[i] + dc[c][i]);
            const float held = result < -8.0f ? -8.0f : (8.0f < result ? 8.0f : result);
            out[i] = isNonFinite (result) ? 0.0f : held;
        }
    }
}

template <int Channels, int lanes>
__attribute__ ((always_inline)) inline void filterRun (const FirstOrderLowpass& tone, const FirstOrderLowpass& split, double dcPole,
                                                       const EmberClippedRun* clipped, const float* gain, int n, int flushAt,
                                                       EmberFilterStates* states, float* const* outputs) noexcept
{
    runAroundFlush (
        n, flushAt,
        [&] (int from, int m) __attribute__ ((always_inline))
        { filterSegment<Channels, lanes> (tone, split, dcPole, clipped, gain, from, m, states, outputs); },
        [&] () __attribute__ ((always_inline))
        {
            for (int c = 0; c < Channels; ++c)
            {
                auto& s = states[c];
                clearVanishedPair (s.tone, s.tone);
                clearVanishedPair (s.split, s.split);
                clearVanishedPair (s.dcInput, s.dcOutput);
            }
        });
}

// One version per instruction set, for the solver's vector width.
#define NIMBREL_EMBER_FILTER_VERSION(version, V)                                                                                  \
    version void filterRunVersion (const FirstOrderLowpass& tone, const FirstOrderLowpass& split, double dcPole,                  \
                                   const EmberClippedRun* clipped, const float* gain, int numChannels, int n, int flushAt,        \
                                   EmberFilterStates* states, float* const* outputs) noexcept                                     \
    {                                                                                                                             \
        constexpr int lanes = firstOrderLanesFor<V>;                                                                              \
        if (numChannels >= 2)                                                                                                     \
            filterRun<2, lanes> (tone, split, dcPole, clipped, gain, n, flushAt, states, outputs);                                \
        else if (numChannels == 1)                                                                                                \
            filterRun<1, lanes> (tone, split, dcPole, clipped, gain, n, flushAt, states, outputs);                                \
    }
NIMBREL_FLOAT_VERSIONS (NIMBREL_EMBER_FILTER_VERSION)
#undef NIMBREL_EMBER_FILTER_VERSION
} // namespace

void emberFilterRun (const FirstOrderLowpass& tone, const FirstOrderLowpass& split, double dcPole, const EmberClippedRun* clipped, const float* gain,
                     int numChannels, int n, int flushAt, EmberFilterStates* states, float* const* outputs) noexcept
{
    filterRunVersion (tone, split, dcPole, clipped, gain, numChannels, std::clamp (n, 0, maxRun), flushAt, states, outputs);
}

} // namespace nimbrel
