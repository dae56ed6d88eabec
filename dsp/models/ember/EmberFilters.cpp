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

void EmberLowpass::prepare (double rate, float cutoffHz) noexcept
{
    const auto t = (float) std::tan (3.141592653589793 * (double) cutoffHz / rate);
    g = (double) (t / (1.0f + t));
    keep = 1.0 - g;
    pole = 1.0 - 2.0 * g;
    feed = 2.0 * g;
}

namespace
{
using Double4 = double __attribute__ ((vector_size (32)));

constexpr int maxRun = EmberClippedRun::maxRun;
constexpr int groupsMax = maxRun / 4;


/** Solves s' = p s + f over samples [0, m) of `Chains` sequences at once, in place: each f[c] holds
    the inputs and becomes the state before each sample (or, with `after`, the state after it);
    state[c] goes from the state before the first sample to the state after the last. Each group
    of four samples is solved from a zero state on its own (all groups at once), then the states
    between groups follow one multiply-add per group, then every group adds what its starting
    state contributes. The arrays hold zeros from m up to a whole group of four. */
template <int Chains, bool after>
__attribute__ ((always_inline)) inline void solveRecursions (double* const (&f)[Chains], int m, double (&state)[Chains], double p) noexcept
{
    const double p2 = p * p, p3 = p2 * p, p4 = p2 * p2;
    const double power[4] = { p, p2, p3, p4 };
    const Double4 powers { p, p2, p3, p4 };
    const Double4 zero {};
    const int groups = (m + 3) / 4;

    // Each group's solution from a zero state, and its last sample's (kept apart, so that the
    // serial step below reads what was written as a scalar).
    double tails[Chains][groupsMax];
    const int last = (m - 1) % 4;
    for (int c = 0; c < Chains; ++c)
        for (int g = 0; g < groups; ++g)
        {
            Double4 t = loadVector<Double4> (f[c] + 4 * g);
            t += p * __builtin_shufflevector (t, zero, 4, 0, 1, 2);
            t += p2 * __builtin_shufflevector (t, zero, 4, 5, 0, 1);
            storeVector (f[c] + 4 * g, t);
            tails[c][g] = t[3];
        }
    if (last != 3)
        for (int c = 0; c < Chains; ++c)
            tails[c][groups - 1] = f[c][4 * (groups - 1) + last];

    // The states between groups: the only serial part, one multiply-add per group.
    double carries[Chains][groupsMax];
    for (int g = 0; g < groups - 1; ++g)
        for (int c = 0; c < Chains; ++c)
        {
            carries[c][g] = state[c];
            state[c] = p4 * state[c] + tails[c][g];
        }
    for (int c = 0; c < Chains; ++c)
    {
        carries[c][groups - 1] = state[c];
        state[c] = power[last] * state[c] + tails[c][groups - 1];
    }

    for (int c = 0; c < Chains; ++c)
        for (int g = 0; g < groups; ++g)
        {
            const Double4 start = zero + carries[c][g];
            const Double4 solved = loadVector<Double4> (f[c] + 4 * g) + powers * start;
            if constexpr (after)
                storeVector (f[c] + 4 * g, solved);
            else
                storeVector (f[c] + 4 * g, __builtin_shufflevector (solved, start, 4, 0, 1, 2));
        }
}

/** Samples [from, from + m) of every channel. */
template <int Channels>
__attribute__ ((always_inline)) inline void filterSegment (const EmberLowpass& tone, const EmberLowpass& split, double dcPole,
                                                           const EmberClippedRun* clipped, const float* gain, int from, int m,
                                                           EmberFilterStates* states, float* const* outputs) noexcept
{
    if (m <= 0)
        return;
    constexpr int padded = maxRun + 4;
    alignas (64) double toneStates[Channels][padded], bands[Channels][padded], splitStates[2 * Channels][padded], dc[Channels][padded];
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
    solveRecursions<Channels, false> (toneChains, m, toneState, tone.pole);

    double state[2 * Channels];
    double* splitChains[2 * Channels];
    for (int c = 0; c < Channels; ++c)
    {
        states[c].tone = toneState[c];
        const auto& run = clipped[c];
        for (int i = 0; i < m; ++i)
        {
            const double t = run.toneInput[from + i];
            const double y1 = (double) run.first[from + i] + (t - (tone.g * t + tone.keep * toneStates[c][i]));
            bands[c][i] = y1;
            splitStates[c][i] = split.feed * y1;
            splitStates[Channels + c][i] = split.feed * (double) run.second[from + i];
        }
        padWithZeros (splitStates[c]);
        padWithZeros (splitStates[Channels + c]);
        splitChains[c] = splitStates[c];
        splitChains[Channels + c] = splitStates[Channels + c];
        state[c] = states[c].low;
        state[Channels + c] = states[c].high;
    }

    // The 7 kHz split of both families, then the DC blocker's input: the step in the difference.
    solveRecursions<2 * Channels, false> (splitChains, m, state, split.pole);
    double* dcChains[Channels];
    double dcState[Channels];
    for (int c = 0; c < Channels; ++c)
    {
        states[c].low = state[c];
        states[c].high = state[Channels + c];
        const auto& run = clipped[c];
        for (int i = 0; i < m; ++i)
        {
            const double y2 = run.second[from + i];
            const double low = split.g * bands[c][i] + split.keep * splitStates[c][i];
            const double high = split.g * y2 + split.keep * splitStates[Channels + c][i];
            bands[c][i] = ((y2 + low) - high) * (double) gain[from + i] - (double) run.x[from + i];
        }
        dc[c][0] = bands[c][0] - states[c].dcInput;
        for (int i = 1; i < m; ++i)
            dc[c][i] = bands[c][i] - bands[c][i - 1];
        padWithZeros (dc[c]);
        states[c].dcInput = bands[c][m - 1];
        dcChains[c] = dc[c];
        dcState[c] = states[c].dcOutput;
    }
    solveRecursions<Channels, true> (dcChains, m, dcState, dcPole);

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

template <int Channels>
__attribute__ ((always_inline)) inline void filterRun (const EmberLowpass& tone, const EmberLowpass& split, double dcPole,
                                                       const EmberClippedRun* clipped, const float* gain, int n, int flushAt,
                                                       EmberFilterStates* states, float* const* outputs) noexcept
{
    const int firstPart = flushAt >= 0 && flushAt < n ? flushAt + 1 : n;
    filterSegment<Channels> (tone, split, dcPole, clipped, gain, 0, firstPart, states, outputs);
    if (flushAt >= 0 && flushAt < n)
        for (int c = 0; c < Channels; ++c)
        {
            auto& s = states[c];
            clearVanishedPair (s.tone, s.tone);
            clearVanishedPair (s.low, s.low);
            clearVanishedPair (s.high, s.high);
            clearVanishedPair (s.dcInput, s.dcOutput);
        }
    filterSegment<Channels> (tone, split, dcPole, clipped, gain, firstPart, n - firstPart, states, outputs);
}
} // namespace

NIMBREL_TARGET_CLONES
void emberFilterRun (const EmberLowpass& tone, const EmberLowpass& split, double dcPole, const EmberClippedRun* clipped, const float* gain,
                     int numChannels, int n, int flushAt, EmberFilterStates* states, float* const* outputs) noexcept
{
    n = std::clamp (n, 0, maxRun);
    if (numChannels >= 2)
        filterRun<2> (tone, split, dcPole, clipped, gain, n, flushAt, states, outputs);
    else if (numChannels == 1)
        filterRun<1> (tone, split, dcPole, clipped, gain, n, flushAt, states, outputs);
}

} // namespace nimbrel
