// First-order recursions solved a register of doubles (a group of samples) at a time, for kernels
// compiled once per instruction set (PerInstructionSet.h): a kernel includes this inside its own
// namespace, so that the helpers are compiled for its set (registerBits says which). Needs
// Float16.h, FirstOrderRuns.h, <immintrin.h> and <type_traits> in scope; no guard, by design.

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

/** A run of n samples in at most two segments, segment (wholeGroups, from, count), the second after
    sample `flushAt` when it lies in the run, with clear() (which clears vanished states) between
    them. wholeGroups is std::true_type when the segment is a whole number of groups (every run the
    engine hands over), so that the segment's loads need no padding. (Here, in each set's kernel:
    lambdas compiled for an instruction set can only be inlined into code compiled for it.) */
template <typename Segment, typename Clear>
__attribute__ ((always_inline)) inline void runAroundFlush (int n, int flushAt, Segment&& segment, Clear&& clear) noexcept
{
    const auto inGroups = [&segment] (int from, int m) __attribute__ ((always_inline))
    {
        if (m % groupSize == 0)
            segment (std::true_type {}, from, m);
        else
            segment (std::false_type {}, from, m);
    };
    const bool flushes = flushAt >= 0 && flushAt < n;
    const int firstPart = flushes ? flushAt + 1 : n;
    inGroups (0, firstPart);
    if (flushes)
        clear();
    inGroups (firstPart, n - firstPart);
}
