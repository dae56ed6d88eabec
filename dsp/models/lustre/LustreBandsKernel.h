// Lustre's bands after its curves, a register of doubles (a group of samples) at a time (see
// FirstOrderGroupsKernel.h): included by LustreModel.cpp once per instruction set through
// PerInstructionSet.h, so that every helper is compiled for the set it runs on. Needs Float16.h,
// FlushCadence.h, FirstOrderRuns.h and <immintrin.h> in scope; no guard, by design.

#include "../../filters/FirstOrderGroupsKernel.h"

/** Samples [from, from + m) of every channel (m at most firstOrderRunMax): the top band plus the
    low band of the body (the split's lowpass of b - t; with the lowpass F linear, t + F (b - t) is
    what F (b) + t - F (t) would give with one recursion instead of two), plus the colour. With
    `wholeGroups` m is a whole number of groups. */
template <int Channels, bool wholeGroups>
__attribute__ ((always_inline)) inline void bandSegmentWith (const FirstOrderLowpass& lowpass, const float* const* b, const float* const* t,
                                                             const float* const* colour, int from, int m, double* states,
                                                             float* const* outputs) noexcept
{
    if (m <= 0)
        return;
    constexpr int maxGroups = firstOrderRunMax / groupSize;
    const int groups = (m + groupSize - 1) / groupSize, lastValid = wholeGroups ? groupSize : m - (groups - 1) * groupSize;
    const auto valid = [=] (int g) { return wholeGroups || g != groups - 1 ? groupSize : lastValid; };
    const auto load = [&] (const float* run, int g) __attribute__ ((always_inline))
    { return loadGroup (run + from + g * groupSize, valid (g)); };

    const GroupRecursion split (lowpass.pole);
    alignas (64) GroupDoubles differences[Channels][maxGroups], solved[Channels][maxGroups], starts[Channels][maxGroups];
    for (int c = 0; c < Channels; ++c)
        for (int g = 0; g < groups; ++g)
        {
            differences[c][g] = load (b[c], g) - load (t[c], g);
            solved[c][g] = split.fromZero (lowpass.feed * differences[c][g]);
        }
    for (int c = 0; c < Channels; ++c)
        states[c] = split.startsOf (solved[c], groups, states[c], starts[c]);

    for (int c = 0; c < Channels; ++c)
        for (int g = 0; g < groups; ++g)
        {
            const GroupDoubles splitStates = split.statesBefore (solved[c][g], starts[c][g]);
            const GroupDoubles low = lowpass.g * differences[c][g] + lowpass.keep * splitStates;
            const GroupFloats result = __builtin_convertvector (load (t[c], g) + low, GroupFloats);
            float* out = outputs[c] + from + g * groupSize;
            if (valid (g) == groupSize)
            {
                storeVector (out, result + loadVector<GroupFloats> (colour[c] + from + g * groupSize));
            }
            else
            {
                for (int lane = 0; lane < lastValid; ++lane)
                    out[lane] = result[lane] + colour[c][from + g * groupSize + lane];
                if constexpr (! wholeGroups)
                    states[c] = splitStates[lastValid]; // the state after the last sample: the padding does not reach it
            }
        }
}

/** A run of n samples of every channel, the vanished states cleared after sample flushAt. */
template <int Channels>
__attribute__ ((always_inline)) inline void bandRunWith (const FirstOrderLowpass& lowpass, const float* const* b, const float* const* t,
                                                         const float* const* colour, int n, int flushAt, double* states,
                                                         float* const* outputs) noexcept
{
    runAroundFlush (
        n, flushAt,
        [&] (auto wholeGroups, int from, int m) __attribute__ ((always_inline))
        { bandSegmentWith<Channels, decltype (wholeGroups)::value> (lowpass, b, t, colour, from, m, states, outputs); },
        [&] () __attribute__ ((always_inline))
        {
            for (int c = 0; c < Channels; ++c)
                clearVanishedPair (states[c], states[c]);
        });
}
