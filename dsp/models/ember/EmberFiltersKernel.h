// Ember's filters after the clippers, a register of doubles (a group of samples) at a time (see
// FirstOrderGroupsKernel.h): included by EmberFilters.cpp once per instruction set through
// PerInstructionSet.h, so that every helper is compiled for the set it runs on. Needs Float16.h,
// FlushCadence.h, <immintrin.h>, EmberClippedRun and EmberFilterStates in scope; no guard, by design.

#include "../../filters/FirstOrderGroupsKernel.h"

/** Samples [from, from + m) of every channel (m at most EmberClippedRun::maxRun), stage by stage
    over the run's groups: within a stage the groups are independent, so the processor overlaps
    them (one group through every filter in turn would be one long chain of dependent steps). */
template <int Channels, bool wholeGroups>
__attribute__ ((always_inline)) inline void filterSegmentWith (const FirstOrderLowpass& toneFilter, const FirstOrderLowpass& splitFilter,
                                                               double dcPole, const EmberClippedRun* clipped, const float* gain, int from,
                                                               int m, EmberFilterStates* states, float* const* outputs) noexcept
{
    if (m <= 0)
        return;
    constexpr int maxGroups = EmberClippedRun::maxRun / groupSize;
    const int groups = (m + groupSize - 1) / groupSize, lastValid = wholeGroups ? groupSize : m - (groups - 1) * groupSize;
    const bool partial = lastValid < groupSize;
    const auto valid = [=] (int g) { return wholeGroups || g != groups - 1 ? groupSize : lastValid; };
    const auto load = [&] (const float* run, int g) __attribute__ ((always_inline))
    { return loadGroup (run + from + g * groupSize, valid (g)); };

    const GroupRecursion tone (toneFilter.pole), split (splitFilter.pole), dc (dcPole);
    alignas (64) GroupDoubles solved[Channels][maxGroups], starts[Channels][maxGroups], bands[Channels][maxGroups];
    // Inputs a later stage reads again, kept as doubles rather than converted twice.
    alignas (64) GroupDoubles kept[Channels][maxGroups];

    // The tone blend's lowpass.
    for (int c = 0; c < Channels; ++c)
        for (int g = 0; g < groups; ++g)
        {
            kept[c][g] = load (clipped[c].toneInput, g);
            solved[c][g] = tone.fromZero (toneFilter.feed * kept[c][g]);
        }
    for (int c = 0; c < Channels; ++c)
        states[c].tone = tone.startsOf (solved[c], groups, states[c].tone, starts[c]);

    // The first family's band input y1 = first + (t - lowpass (t)), less the second family's, and
    // its 7 kHz split.
    for (int c = 0; c < Channels; ++c)
        for (int g = 0; g < groups; ++g)
        {
            const GroupDoubles t = kept[c][g], toneStates = tone.statesBefore (solved[c][g], starts[c][g]);
            if constexpr (! wholeGroups)
                if (partial && g == groups - 1)
                    states[c].tone = toneStates[lastValid]; // the state after the last sample: the padding does not reach it
            kept[c][g] = load (clipped[c].second, g);
            bands[c][g] = load (clipped[c].first, g) + (t - (toneFilter.g * t + toneFilter.keep * toneStates)) - kept[c][g];
            solved[c][g] = split.fromZero (splitFilter.feed * bands[c][g]);
        }
    for (int c = 0; c < Channels; ++c)
        states[c].split = split.startsOf (solved[c], groups, states[c].split, starts[c]);

    // The high band of the second family plus the low band of the difference, scaled by the gain,
    // as a difference from the input, and the steps in it that the DC blocker takes.
    GroupDoubles gains[maxGroups];
    for (int g = 0; g < groups; ++g)
        gains[g] = load (gain, g);
    for (int c = 0; c < Channels; ++c)
    {
        GroupDoubles previous = GroupDoubles {} + states[c].dcInput;
        for (int g = 0; g < groups; ++g)
        {
            const GroupDoubles splitStates = split.statesBefore (solved[c][g], starts[c][g]);
            if constexpr (! wholeGroups)
                if (partial && g == groups - 1)
                    states[c].split = splitStates[lastValid];
            const GroupDoubles low = splitFilter.g * bands[c][g] + splitFilter.keep * splitStates;
            const GroupDoubles second = kept[c][g];
            kept[c][g] = load (clipped[c].x, g);
            const GroupDoubles difference = (second + low) * gains[g] - kept[c][g];
            solved[c][g] = dc.fromZero (difference - shiftedUp<1> (difference, previous));
            previous = difference;
        }
        states[c].dcInput = previous[lastValid - 1];
    }
    for (int c = 0; c < Channels; ++c)
        states[c].dcOutput = dc.startsOf (solved[c], groups, states[c].dcOutput, starts[c]);

    for (int c = 0; c < Channels; ++c)
        for (int g = 0; g < groups; ++g)
        {
            const GroupDoubles blocked = dc.statesAfter (solved[c][g], starts[c][g]);
            const GroupFloats result = __builtin_convertvector (kept[c][g] + blocked, GroupFloats);
            const GroupFloats held = result < -8.0f ? GroupFloats {} - 8.0f : (8.0f < result ? GroupFloats {} + 8.0f : result);
            const GroupFloats finite = (result - result) == 0.0f ? held : GroupFloats {}; // infinity and NaN give NaN
            float* out = outputs[c] + from + g * groupSize;
            if (valid (g) == groupSize)
            {
                storeVector (out, finite);
            }
            else
            {
                for (int lane = 0; lane < lastValid; ++lane)
                    out[lane] = finite[lane];
                states[c].dcOutput = blocked[lastValid - 1];
            }
        }
}

/** A run of n samples of every channel, the vanished states cleared after sample flushAt. */
template <int Channels>
__attribute__ ((always_inline)) inline void filterRunWith (const FirstOrderLowpass& tone, const FirstOrderLowpass& split, double dcPole,
                                                           const EmberClippedRun* clipped, const float* gain, int n, int flushAt,
                                                           EmberFilterStates* states, float* const* outputs) noexcept
{
    runAroundFlush (
        n, flushAt,
        [&] (auto wholeGroups, int from, int m) __attribute__ ((always_inline))
        { filterSegmentWith<Channels, decltype (wholeGroups)::value> (tone, split, dcPole, clipped, gain, from, m, states, outputs); },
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
