// Lustre's curves for a group of lanes at a time: included by LustreCurves.cpp once per
// instruction set through PerInstructionSet.h, so that every helper is compiled for the set it runs
// on (a mask-producing comparison in a helper compiled for the baseline went lane by lane even
// inside the AVX-512 version). Needs Table16, breakpointTable and LustreTables in scope; no guard,
// by design.

// The curves run a group of lanes at a time, F the widest float vector of the instruction set's
// registers (sixteen lanes with AVX-512, eight with AVX2, four on the baseline), each lane with
// the same arithmetic at every width.

/** Entries of a table for a group of lanes. */
template <typename F>
__attribute__ ((always_inline)) inline F lookUp (const Table16& table, IntsLike<F> index) noexcept
{
#if ! defined(__clang__)
    if constexpr (lanesOf<F> == 16)
        return __builtin_shuffle (loadVector<F> (table.entries), index);
    else if constexpr (lanesOf<F> == 8)
        return __builtin_shuffle (loadVector<F> (table.entries), loadVector<F> (table.entries + 8), index);
#endif
    // Lane by lane where there is no variable permute of floats: SSE2, and Clang, which has no
    // builtin for one (sanitizer and fuzzing builds).
    F values;
    for (int lane = 0; lane < lanesOf<F>; ++lane)
        values[lane] = table.entries[index[lane] & 15];
    return values;
}

template <typename F>
__attribute__ ((always_inline)) inline F select (IntsLike<F> mask, F yes, F no) noexcept { return mask ? yes : no; }

#include "../../core/AnyLaneSet.h"

/** Where a group of inputs falls on the breakpoint grid, as LustreCurves::locate finds it. */
template <typename F>
struct Positions
{
    F x, magnitude;
    IntsLike<F> finite, smallSignal, segment; // segment 12: the tail
    F fraction; // of the way along the segment
};

template <typename F>
__attribute__ ((always_inline)) inline Positions<F> locateGroup (F input, const Table16& breakpointTable) noexcept
{
    using I = IntsLike<F>;
    Positions<F> p;
    p.finite = (input - input) == 0.0f;
    const F clamped = input < -8.0f ? F {} - 8.0f : (input > 8.0f ? F {} + 8.0f : input);
    p.x = select (p.finite, clamped, F {});
    p.magnitude = p.x < 0.0f ? -p.x : p.x;

    // The number of breakpoints at or below the magnitude, from its binary exponent: breakpoints
    // 1 to 10 lie one in each binade from [2^-10, 2^-9) up to [0.5, 1), and breakpoint 11 in the last
    // of them too (LustreCurves::breakpointsOnePerBinade). With the exponent e held to -11 .. -1,
    // e + 11 breakpoints lie below the magnitude's binade (from 2^-11 down, only the zero), and the
    // count adds the binade's own breakpoint and breakpoint 11 where the magnitude reaches them: a
    // lookup and two comparisons where a search over the breakpoints took four of each. (From 1 up,
    // the last binade's two breakpoints are both reached: all twelve.)
    const I exponent = (((I) p.magnitude >> 23) & 0xff) - 127;
    const I below = (exponent < -11 ? I {} - 11 : (exponent > -1 ? I {} - 1 : exponent)) + 11;
    I count = below;
    count = p.magnitude >= lookUp<F> (breakpointTable, below) ? count + 1 : count;
    count = p.magnitude >= breakpoints[numBreakpoints - 1] ? count + 1 : count;
    p.smallSignal = p.magnitude <= polynomialLimit;

    // From the last breakpoint up (all twelve reached), the tail's entry; a count of zero (below
    // the zero breakpoint) cannot occur for a magnitude, but is held to segment 1 all the same.
    const I inside = count < 1 ? I {} + 1 : count;
    p.segment = inside;
    const F lower = lookUp<F> (breakpointTable, inside - 1);
    p.fraction = (p.magnitude - lower) * lookUp<F> (lustreSegmentCubics.inverseWidths, inside);
    return p;
}

using Cubics = Table16[LustreSegmentCubics::numCoefficients];

/** A curve for a group of lanes from its segments' cubics (the tail's among them) and (set A) its
    small-signal polynomial, as LustreCurves::nodeValue computes a node's. */
template <typename F>
__attribute__ ((always_inline)) inline F curveAt (const Positions<F>& p, const Cubics& cubics, const float* polynomial) noexcept
{
    const IntsLike<F> i = p.segment;
    F value = segmentCubic (lookUp<F> (cubics[0], i), lookUp<F> (cubics[1], i), lookUp<F> (cubics[2], i), lookUp<F> (cubics[3], i),
                            p.fraction);

    // The small-signal polynomial only where a lane takes it: most groups lie wholly above it.
    if (polynomial != nullptr && anyLaneSet (p.smallSignal))
    {
        const F z = p.magnitude * LustreSegmentCubics::inversePolynomialLimit;
        const F z2 = z * z;
        F sum = F {} + polynomial[numPolynomialTerms - 1];
        for (int k = numPolynomialTerms - 2; k >= 0; --k)
            sum = sum * z2 + polynomial[k];
        value = select (p.smallSignal, z * sum, value);
    }

    return value;
}

/** One node of one set for a group of lanes. */
template <typename F>
__attribute__ ((always_inline)) inline F nodeValueAt (const Positions<F>& p, int set, int node) noexcept
{
    return curveAt (p, lustreSegmentCubics.coefficients[set][node], set == 0 ? smallSignalPolynomial[node] : nullptr);
}

/** Both sets for a group of lanes whose saturations all lie on the node pair (lower, upper). */
template <typename F>
__attribute__ ((always_inline)) inline void bothSetsAt (const Positions<F>& p, int lower, int upper, F fraction, F& setA, F& setB) noexcept
{
    const F lowA = nodeValueAt (p, 0, lower);
    const F lowB = nodeValueAt (p, 1, lower);

    if (lower == upper)
    {
        setA = lowA;
        setB = lowB;
        return;
    }

    setA = lowA + (nodeValueAt (p, 0, upper) - lowA) * fraction;
    setB = lowB + (nodeValueAt (p, 1, upper) - lowB) * fraction;
}

/** One set's curve at one saturation, its tables interpolated entry by entry between the two
    nodes around it. A segment's cubic and the tail are linear in their coefficients, and so is the
    polynomial, so this is the interpolated curve (up to rounding; exact at a node). */
struct HeldCurve
{
    Cubics cubics;
    float polynomial[numPolynomialTerms] {};
    bool hasPolynomial = false;

    __attribute__ ((always_inline)) void interpolate (int set, int lower, int upper, float fraction) noexcept
    {
        const auto between = [fraction] (float low, float high) __attribute__ ((always_inline)) { return low + (high - low) * fraction; };
        const auto tables = [&between] (const Table16& low, const Table16& high, Table16& out) __attribute__ ((always_inline))
        {
            for (int k = 0; k < 16; ++k)
                out.entries[k] = between (low.entries[k], high.entries[k]);
        };
        for (int k = 0; k < LustreSegmentCubics::numCoefficients; ++k)
            tables (lustreSegmentCubics.coefficients[set][lower][k], lustreSegmentCubics.coefficients[set][upper][k], cubics[k]);
        hasPolynomial = set == 0;
        if (hasPolynomial)
            for (int k = 0; k < numPolynomialTerms; ++k)
                polynomial[k] = between (smallSignalPolynomial[lower][k], smallSignalPolynomial[upper][k]);
    }

    /** The curve for a group of lanes. */
    template <typename F>
    __attribute__ ((always_inline)) F at (const Positions<F>& p) const noexcept
    {
        return curveAt (p, cubics, hasPolynomial ? polynomial : nullptr);
    }
};

/** The first `count` lanes back into a run. */
template <typename F>
__attribute__ ((always_inline)) inline void storeGroup (float* destination, F values, int count) noexcept
{
    if (count == lanesOf<F>)
        storeVector (destination, values);
    else
        for (int i = 0; i < count; ++i)
            destination[i] = values[i];
}

/** The magnitude of y with the sign of x. */
template <typename F>
__attribute__ ((always_inline)) inline F withSignOf (F y, F x) noexcept
{
    using I = IntsLike<F>;
    return (F) (((I) y & 0x7fffffff) | ((I) x & (int32_t) 0x80000000));
}

template <typename F>
__attribute__ ((always_inline)) inline void processBothRunWith (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept
{
    using I = IntsLike<F>;
    constexpr int lanes = lanesOf<F>;

    // A run at one saturation (the usual case: the control holds) evaluates each set once per
    // sample, on tables interpolated for that saturation once per run, instead of at both nodes.
    // (Counted rather than and-ed together sample by sample, so that the check vectorises instead
    // of waiting on each sample's answer in turn.)
    int moved = 0;
    for (int i = 1; i < n; ++i)
        moved += s[i] != s[0];
    const bool held = n > 0 && std::isfinite (s[0]) && moved == 0;
    if (held)
    {
        const LustreCurves::NodePair nodes = LustreCurves::nodesFor (s[0]);
        HeldCurve curves[2];
        for (int set = 0; set < 2; ++set)
            curves[set].interpolate (set, nodes.lower, nodes.upper, nodes.fraction);

        for (int start = 0; start < n; start += lanes)
        {
            const int count = std::min (lanes, n - start);
            const Positions<F> p = locateGroup (loadPadded<F> (x + start, count, 0.0f), breakpointTable);
            storeGroup (setAOut + start, select (p.finite, withSignOf (curves[0].at (p), p.x), F {}), count);
            storeGroup (setBOut + start, select (p.finite, withSignOf (curves[1].at (p), p.x), F {}), count);
        }
        return;
    }

    // A moving control that stays between the same two nodes over the whole run (the usual case
    // under automation) evaluates those two nodes for every group, in a loop of its own.
    // Node k's pair holds saturations from k / 4 up to (k + 1) / 4 (4 s is exact, so comparing s
    // finds the node nodesFor finds). A control that is not finite gives silence whichever pair
    // its lane takes. (Two plain comparisons added up, so that the count vectorises.)
    const int firstLower = LustreCurves::nodesFor (s[0]).lower;
    const float infinity = std::numeric_limits<float>::infinity();
    const float from = firstLower == 0 ? -infinity : 0.25f * (float) firstLower;
    const float below = firstLower == numCurveNodes - 1 ? infinity : 0.25f * (float) (firstLower + 1);
    int elsewhere = 0;
    for (int i = 0; i < n; ++i)
        elsewhere += (int) (s[i] < from) + (int) (s[i] >= below);

    // Saturation as two neighbouring nodes and the fraction between them, as nodesFor finds it.
    struct Controls
    {
        I valid, lowerNodes;
        F fraction;
    };
    const auto controlsAt = [] (F control) __attribute__ ((always_inline))
    {
        Controls c;
        c.valid = (control - control) == 0.0f;
        const F clampedControl = control < 0.0f ? F {} : (control > 1.0f ? F {} + 1.0f : control);
        const F position = select (c.valid, 4.0f * clampedControl, F {});
        c.lowerNodes = __builtin_convertvector (position, I);
        c.fraction = position - __builtin_convertvector (c.lowerNodes, F);
        return c;
    };
    const auto storeBoth = [&] (int start, int count, const Positions<F>& p, I validControl, F setA, F setB) __attribute__ ((always_inline))
    {
        const I valid = p.finite & validControl;
        storeGroup (setAOut + start, select (valid, withSignOf (setA, p.x), F {}), count);
        storeGroup (setBOut + start, select (valid, withSignOf (setB, p.x), F {}), count);
    };

    if (elsewhere == 0)
    {
        const int upper = std::min (firstLower + 1, numCurveNodes - 1);
        for (int start = 0; start < n; start += lanes)
        {
            const int count = std::min (lanes, n - start);
            const Positions<F> p = locateGroup (loadPadded<F> (x + start, count, 0.0f), breakpointTable);
            const Controls c = controlsAt (loadPadded<F> (s + start, count, 0.0f));
            F setA, setB;
            bothSetsAt (p, firstLower, upper, c.fraction, setA, setB);
            storeBoth (start, count, p, c.valid, setA, setB);
        }
        return;
    }

    for (int start = 0; start < n; start += lanes)
    {
        // A short last group is padded with silence; its extra lanes are not written back.
        const int count = std::min (lanes, n - start);
        const Positions<F> p = locateGroup (loadPadded<F> (x + start, count, 0.0f), breakpointTable);
        const Controls c = controlsAt (loadPadded<F> (s + start, count, 0.0f));
        const I lowerNodes = c.lowerNodes;
        const F fraction = c.fraction;

        // Each node pair present among the lanes in turn.
        F setA {}, setB {};
        for (int lower = 0; lower < numCurveNodes; ++lower)
        {
            const I onPair = lowerNodes == lower;
            bool any = false;
            for (int i = 0; i < count; ++i)
                any = any || onPair[i] != 0;
            if (! any)
                continue;

            F a, b;
            bothSetsAt (p, lower, std::min (lower + 1, numCurveNodes - 1), fraction, a, b);
            setA = select (onPair, a, setA);
            setB = select (onPair, b, setB);
        }

        storeBoth (start, count, p, c.valid, setA, setB);
    }
}

