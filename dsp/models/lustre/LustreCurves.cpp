#include "LustreCurves.h"

#include "../../core/Float16.h"
#include "../../core/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nimbrel
{

namespace
{
using Int16 = int32_t __attribute__ ((vector_size (64)));

using namespace LustreTables;

// A table of up to sixteen entries as one vector, so that a lookup for sixteen lanes is a single
// permute (one instruction with AVX-512, two with AVX2).
struct Table16
{
    alignas (64) float entries[16] {};

    __attribute__ ((always_inline)) Float16 at (Int16 index) const noexcept
    {
#if defined(__clang__)
        // Clang has no variable permute builtin: lane by lane (sanitizer and fuzzing builds).
        Float16 values;
        for (int lane = 0; lane < 16; ++lane)
            values[lane] = entries[index[lane] & 15];
        return values;
#else
        return __builtin_shuffle (load16 (entries), index);
#endif
    }
};

// Every table the curves look up, padded to sixteen entries; built once when the library loads.
struct CurveTables
{
    Table16 breakpoints;
    Table16 values[2][numCurveNodes], slopes[2][numCurveNodes]; // set A, set B

    CurveTables() noexcept
    {
        std::copy (LustreTables::breakpoints, LustreTables::breakpoints + numBreakpoints, breakpoints.entries);
        for (int node = 0; node < numCurveNodes; ++node)
            for (int set = 0; set < 2; ++set)
            {
                const CurveNode& curve = (set == 0 ? curveSetA : curveSetB)[node];
                std::copy (curve.values, curve.values + numBreakpoints, values[set][node].entries);
                std::copy (curve.slopes, curve.slopes + numBreakpoints, slopes[set][node].entries);
            }
    }
};

const CurveTables curveTables;

__attribute__ ((always_inline)) inline Float16 select (Int16 mask, Float16 yes, Float16 no) noexcept { return mask ? yes : no; }

/** Where sixteen inputs fall on the breakpoint grid, as LustreCurves::locate finds it. */
struct Positions
{
    Float16 x, magnitude;
    Int16 finite, smallSignal, tail, segment;
    Float16 hermite[4];
};

__attribute__ ((always_inline)) inline Positions locateSixteen (Float16 input, const Table16& breakpointTable) noexcept
{
    Positions p;
    p.finite = (input - input) == 0.0f;
    const Float16 clamped = input < -8.0f ? Float16 {} - 8.0f : (input > 8.0f ? Float16 {} + 8.0f : input);
    p.x = select (p.finite, clamped, Float16 {});
    p.magnitude = p.x < 0.0f ? -p.x : p.x;

    Int16 count {};
    for (int k = 0; k < numBreakpoints; ++k)
        count -= p.magnitude >= breakpoints[k]; // true is -1
    p.segment = count;
    p.smallSignal = p.magnitude <= polynomialLimit;
    p.tail = p.magnitude >= tailStart;

    // Lanes outside the spline compute a harmless segment; their result is never selected.
    const Int16 inside = count < 1 ? Int16 {} + 1 : (count > numBreakpoints - 1 ? Int16 {} + (numBreakpoints - 1) : count);
    p.segment = inside;
    const Float16 upper = breakpointTable.at (inside);
    const Float16 lower = breakpointTable.at (inside - 1);
    const Float16 h = upper - lower;
    const Float16 v = (p.magnitude - lower) / h;
    const Float16 v2 = v * v;
    const Float16 v3 = v2 * v;
    p.hermite[0] = 2.0f * v3 - 3.0f * v2 + 1.0f;
    p.hermite[1] = (v3 - 2.0f * v2 + v) * h;
    p.hermite[2] = 3.0f * v2 - 2.0f * v3;
    p.hermite[3] = (v3 - v2) * h;
    return p;
}

/** A curve for sixteen lanes from its tables, the value at its last breakpoint and slope beyond,
    and (set A) its small-signal polynomial, as LustreCurves::nodeValue computes a node's. */
__attribute__ ((always_inline)) inline Float16 curveSixteen (const Positions& p, const Table16& values, const Table16& slopes, float lastValue,
                                                             float tailSlope, const float* polynomial) noexcept
{
    const Int16 i = p.segment;
    const Float16 hermite = p.hermite[0] * values.at (i - 1) + p.hermite[1] * slopes.at (i - 1) + p.hermite[2] * values.at (i)
                            + p.hermite[3] * slopes.at (i);
    const Float16 line = lastValue + (p.magnitude - tailStart) * tailSlope;
    Float16 value = select (p.tail, line, hermite);

    if (polynomial != nullptr)
    {
        const Float16 z = p.magnitude / polynomialLimit;
        const Float16 z2 = z * z;
        Float16 sum = Float16 {} + polynomial[numPolynomialTerms - 1];
        for (int k = numPolynomialTerms - 2; k >= 0; --k)
            sum = sum * z2 + polynomial[k];
        value = select (p.smallSignal, z * sum, value);
    }

    return value;
}

/** One node of one set for sixteen lanes. */
__attribute__ ((always_inline)) inline Float16 nodeValueSixteen (const Positions& p, int set, int node) noexcept
{
    const CurveNode& curve = (set == 0 ? curveSetA : curveSetB)[node];
    return curveSixteen (p, curveTables.values[set][node], curveTables.slopes[set][node], curve.values[numBreakpoints - 1], curve.tailSlope,
                         set == 0 ? smallSignalPolynomial[node] : nullptr);
}

/** Both sets for sixteen lanes whose saturations all lie on the node pair (lower, upper). */
__attribute__ ((always_inline)) inline void bothSetsSixteen (const Positions& p, int lower, int upper, Float16 fraction, Float16& setA,
                                                             Float16& setB) noexcept
{
    const Float16 lowA = nodeValueSixteen (p, 0, lower);
    const Float16 lowB = nodeValueSixteen (p, 1, lower);

    if (lower == upper)
    {
        setA = lowA;
        setB = lowB;
        return;
    }

    setA = lowA + (nodeValueSixteen (p, 0, upper) - lowA) * fraction;
    setB = lowB + (nodeValueSixteen (p, 1, upper) - lowB) * fraction;
}

/** One set's curve at one saturation, its tables interpolated entry by entry between the two
    nodes around it. A Hermite segment and the tail are linear in the tables, and the polynomial in
    its coefficients, so this is the interpolated curve (up to rounding; exact at a node). */
struct HeldCurve
{
    Table16 values, slopes;
    float lastValue = 0.0f, tailSlope = 0.0f;
    float polynomial[numPolynomialTerms] {};
    bool hasPolynomial = false;

    void interpolate (int set, int lower, int upper, float fraction) noexcept
    {
        const auto between = [fraction] (float low, float high) { return low + (high - low) * fraction; };
        const auto tables = [fraction] (const Table16& low, const Table16& high, Table16& out) __attribute__ ((always_inline))
        { store16 (out.entries, load16 (low.entries) + (load16 (high.entries) - load16 (low.entries)) * fraction); };
        tables (curveTables.values[set][lower], curveTables.values[set][upper], values);
        tables (curveTables.slopes[set][lower], curveTables.slopes[set][upper], slopes);
        const CurveNode& low = (set == 0 ? curveSetA : curveSetB)[lower];
        const CurveNode& high = (set == 0 ? curveSetA : curveSetB)[upper];
        lastValue = between (low.values[numBreakpoints - 1], high.values[numBreakpoints - 1]);
        tailSlope = between (low.tailSlope, high.tailSlope);
        hasPolynomial = set == 0;
        if (hasPolynomial)
            for (int k = 0; k < numPolynomialTerms; ++k)
                polynomial[k] = between (smallSignalPolynomial[lower][k], smallSignalPolynomial[upper][k]);
    }

    /** The curve for sixteen lanes. */
    __attribute__ ((always_inline)) Float16 at (const Positions& p) const noexcept
    {
        return curveSixteen (p, values, slopes, lastValue, tailSlope, hasPolynomial ? polynomial : nullptr);
    }
};

/** Sixteen samples from a run, a short last group padded with zeros. */
__attribute__ ((always_inline)) inline Float16 loadGroup (const float* source, int count) noexcept
{
    if (count == 16)
        return load16 (source);
    Float16 values {};
    for (int i = 0; i < count; ++i)
        values[i] = source[i];
    return values;
}

/** The first `count` lanes back into a run. */
__attribute__ ((always_inline)) inline void storeGroup (float* destination, Float16 values, int count) noexcept
{
    if (count == 16)
        store16 (destination, values);
    else
        for (int i = 0; i < count; ++i)
            destination[i] = values[i];
}

/** The magnitude of y with the sign of x. */
__attribute__ ((always_inline)) inline Float16 withSignOf (Float16 y, Float16 x) noexcept
{
    return (Float16) (((Int16) y & 0x7fffffff) | ((Int16) x & (int32_t) 0x80000000));
}
} // namespace

NIMBREL_TARGET_CLONES
void LustreCurves::processBothRun (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept
{
    const Table16& breakpointTable = curveTables.breakpoints;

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
        const NodePair nodes = nodesFor (s[0]);
        HeldCurve curves[2];
        for (int set = 0; set < 2; ++set)
            curves[set].interpolate (set, nodes.lower, nodes.upper, nodes.fraction);

        for (int start = 0; start < n; start += 16)
        {
            const int count = std::min (16, n - start);
            const Positions p = locateSixteen (loadGroup (x + start, count), breakpointTable);
            storeGroup (setAOut + start, select (p.finite, withSignOf (curves[0].at (p), p.x), Float16 {}), count);
            storeGroup (setBOut + start, select (p.finite, withSignOf (curves[1].at (p), p.x), Float16 {}), count);
        }
        return;
    }

    for (int start = 0; start < n; start += 16)
    {
        // A short last group is padded with silence; its extra lanes are not written back.
        const int count = std::min (16, n - start);
        const Float16 input = loadGroup (x + start, count), control = loadGroup (s + start, count);

        const Positions p = locateSixteen (input, breakpointTable);

        // Saturation as two neighbouring nodes and the fraction between them, as nodesFor finds it.
        const Int16 validControl = (control - control) == 0.0f;
        const Float16 clampedControl = control < 0.0f ? Float16 {} : (control > 1.0f ? Float16 {} + 1.0f : control);
        const Float16 position = select (validControl, 4.0f * clampedControl, Float16 {});
        const Int16 lowerNodes = __builtin_convertvector (position, Int16);
        const Float16 fraction = position - __builtin_convertvector (lowerNodes, Float16);

        // Each node pair present among the lanes in turn: almost always just one.
        const int firstLower = lowerNodes[0];
        const Int16 laneIndex { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
        const Int16 onFirstPair = (lowerNodes == firstLower && validControl != 0) || laneIndex >= count;
        bool uniform = true;
        for (int lane = 0; lane < 16; ++lane)
            uniform = uniform && onFirstPair[lane] != 0;

        Float16 setA {}, setB {};
        if (uniform)
        {
            bothSetsSixteen (p, firstLower, std::min (firstLower + 1, numCurveNodes - 1), fraction, setA, setB);
        }
        else
        {
            for (int lower = 0; lower < numCurveNodes; ++lower)
            {
                const Int16 onPair = lowerNodes == lower;
                bool any = false;
                for (int i = 0; i < count; ++i)
                    any = any || onPair[i] != 0;
                if (! any)
                    continue;

                Float16 a, b;
                bothSetsSixteen (p, lower, std::min (lower + 1, numCurveNodes - 1), fraction, a, b);
                setA = select (onPair, a, setA);
                setB = select (onPair, b, setB);
            }
        }

        const Int16 valid = p.finite & validControl;
        setA = select (valid, withSignOf (setA, p.x), Float16 {});
        setB = select (valid, withSignOf (setB, p.x), Float16 {});

        storeGroup (setAOut + start, setA, count);
        storeGroup (setBOut + start, setB, count);
    }
}

} // namespace nimbrel
