// Ember's filters after the clippers, a register of doubles (a group of samples) at a time: included
// by EmberFilters.cpp once per instruction set through PerInstructionSet.h, so that every helper is
// compiled for the set it runs on (registerBits says which). Needs Float16.h, FlushCadence.h,
// <immintrin.h>, EmberClippedRun and EmberFilterStates in scope; no guard, by design.

/** The samples in a group: as many doubles as a register holds (eight with AVX-512, four with
    AVX, two with SSE). */
constexpr int groupSize = registerBits / 64;
using GroupDoubles = double __attribute__ ((vector_size (registerBits / 8)));
using GroupFloats = float __attribute__ ((vector_size (registerBits / 16)));

/** v moved up k lanes, the lanes left free taken from the top of `below`. */
template <int k, typename V>
__attribute__ ((always_inline)) inline V shiftedUp (V v, V below) noexcept
{
    if constexpr (groupSize == 8)
    {
        if constexpr (k == 1)
            return __builtin_shufflevector (v, below, 15, 0, 1, 2, 3, 4, 5, 6);
        else if constexpr (k == 2)
            return __builtin_shufflevector (v, below, 14, 15, 0, 1, 2, 3, 4, 5);
        else
            return __builtin_shufflevector (v, below, 12, 13, 14, 15, 0, 1, 2, 3);
    }
    else if constexpr (groupSize == 4)
    {
        if constexpr (k == 1)
            return __builtin_shufflevector (v, below, 7, 0, 1, 2);
        else
            return __builtin_shufflevector (v, below, 6, 7, 0, 1);
    }
    else
    {
        return __builtin_shufflevector (v, below, 3, 0);
    }
}

/** The last lane of v in every lane. */
template <typename V>
__attribute__ ((always_inline)) inline V lastInEveryLane (V v) noexcept
{
    if constexpr (groupSize == 8)
        return __builtin_shufflevector (v, v, 7, 7, 7, 7, 7, 7, 7, 7);
    else if constexpr (groupSize == 4)
        return __builtin_shufflevector (v, v, 3, 3, 3, 3);
    else
        return __builtin_shufflevector (v, v, 1, 1);
}

/** A group's samples from floats, those from index `valid` on as zeros (and not read). */
template <typename Floats = GroupFloats> // (a template, so that only this set's conversion is compiled)
__attribute__ ((always_inline)) inline GroupDoubles loadGroup (const float* source, int valid) noexcept
{
    if (valid == groupSize)
    {
        // (the conversion named: GCC 12 splits a generic one of eight lanes in two)
        const auto floats = loadVector<Floats> (source);
        if constexpr (groupSize == 8)
            return (GroupDoubles) _mm512_maskz_cvtps_pd ((__mmask8) 0xFF, (__m256) floats); // (the full mask: GCC 12 warns of the plain form)
        else if constexpr (groupSize == 4)
            return (GroupDoubles) _mm256_cvtps_pd ((__m128) floats);
        else
            return __builtin_convertvector (floats, GroupDoubles);
    }
    GroupDoubles values {};
    for (int lane = 0; lane < valid; ++lane)
        values[lane] = source[lane];
    return values;
}

/** A first-order recursion s' = p s + u over the groups of a run: each group solved from a zero
    state on its own, in log2 (groupSize) steps that each add what the samples some lanes earlier
    left (every group at once), then the states between groups, one multiply-add per group (the
    only serial step), then what each group's starting state contributes. */
struct GroupRecursion
{
    double p = 0.0, p2 = 0.0, p4 = 0.0, pGroup = 0.0, pPair = 0.0;
    GroupDoubles after {}, before {}; // p^(i + 1) and p^i in lane i

    __attribute__ ((always_inline)) explicit GroupRecursion (double pole) noexcept
        : p (pole), p2 (pole * pole), p4 (p2 * p2)
    {
        double power = 1.0;
        for (int lane = 0; lane < groupSize; ++lane)
        {
            before[lane] = power;
            power *= pole;
            after[lane] = power;
        }
        pGroup = power;
        pPair = power * power;
    }

    /** The states after each sample of a group, from a zero state before it. */
    __attribute__ ((always_inline)) GroupDoubles fromZero (GroupDoubles u) const noexcept
    {
        constexpr GroupDoubles zero {};
        u += p * shiftedUp<1> (u, zero);
        if constexpr (groupSize >= 4)
            u += p2 * shiftedUp<2> (u, zero);
        if constexpr (groupSize >= 8)
            u += p4 * shiftedUp<4> (u, zero);
        return u;
    }

    /** Each group's starting state (in every lane) from fromZero's states of the groups, given
        the state before the first; returns the state after the last group. The states step two
        groups at a time (the serial chain half as long), the one between from the pair's first. */
    __attribute__ ((always_inline)) double startsOf (const GroupDoubles* fromZeros, int groups, double initial, GroupDoubles* starts) const noexcept
    {
        GroupDoubles state = GroupDoubles {} + initial;
        int g = 0;
        for (; g + 1 < groups; g += 2)
        {
            const GroupDoubles first = lastInEveryLane (fromZeros[g]), second = lastInEveryLane (fromZeros[g + 1]);
            starts[g] = state;
            starts[g + 1] = pGroup * state + first;
            state = pPair * state + (pGroup * first + second);
        }
        if (g < groups)
        {
            starts[g] = state;
            state = pGroup * state + lastInEveryLane (fromZeros[g]);
        }
        // Kept a pass of its own: GCC would otherwise fuse the stages into one loop over the
        // groups (it does with AVX2), which leaves each group one long chain of dependent steps.
        __asm__ volatile ("" ::: "memory");
        return state[0];
    }

    __attribute__ ((always_inline)) GroupDoubles statesBefore (GroupDoubles fromZeroStates, GroupDoubles start) const noexcept
    {
        return shiftedUp<1> (fromZeroStates, GroupDoubles {}) + before * start;
    }

    __attribute__ ((always_inline)) GroupDoubles statesAfter (GroupDoubles fromZeroStates, GroupDoubles start) const noexcept
    {
        return fromZeroStates + after * start;
    }
};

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
    const auto valid = [groups, lastValid] (int g) { return wholeGroups || g != groups - 1 ? groupSize : lastValid; };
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
    const auto segment = [&] (int from, int m) __attribute__ ((always_inline))
    {
        // (runs from the engine are whole groups: their loads need no padding)
        if (m % groupSize == 0)
            filterSegmentWith<Channels, true> (tone, split, dcPole, clipped, gain, from, m, states, outputs);
        else
            filterSegmentWith<Channels, false> (tone, split, dcPole, clipped, gain, from, m, states, outputs);
    };
    const bool flushes = flushesIn (n, flushAt);
    const int firstPart = flushes ? flushAt + 1 : n;
    segment (0, firstPart);
    if (flushes)
        for (int c = 0; c < Channels; ++c)
        {
            auto& s = states[c];
            clearVanishedPair (s.tone, s.tone);
            clearVanishedPair (s.split, s.split);
            clearVanishedPair (s.dcInput, s.dcOutput);
        }
    segment (firstPart, n - firstPart);
}
