#pragma once

#include "../../data/LustreTables.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

/** Each node curve's cubic Hermite segments as cubics in the fraction v of the way along the
    segment: p(i-1) + v (h m(i-1) + v (c2 + v c3)) with c2 = 3 (p(i) - p(i-1)) - h (2 m(i-1) + m(i))
    and c3 = 2 (p(i-1) - p(i)) + h (m(i-1) + m(i)), the Hermite form's polynomial (coefficients
    worked out in double). Entry i of coefficient k is segment i's, the one from breakpoint i - 1 to
    breakpoint i (1..11); a curve then takes three multiply-adds and no basis weights. Entry 12 is
    the tail beyond the last breakpoint, the line through its value there with its slope, as a
    "segment" of width 1 (v is the distance past the breakpoint): the vector code then takes the
    tail like any segment. Padded to sixteen entries, so that a lookup for a vector of lanes is a
    permute. */
struct LustreSegmentCubics
{
    static constexpr int numCoefficients = 4;
    struct Table
    {
        alignas (64) float entries[16] {};
    };
    Table coefficients[2][LustreTables::numCurveNodes][numCoefficients]; // set A, set B
    /** Entry i: 1 / (b(i) - b(i-1)), the segment's width's reciprocal (a multiply where the
        fraction along it took a division); 1 for the tail's. */
    Table inverseWidths;
    /** 1 / the small-signal polynomial's limit, likewise. */
    static constexpr float inversePolynomialLimit = 1.0f / LustreTables::polynomialLimit;

    LustreSegmentCubics() noexcept;
};

extern const LustreSegmentCubics lustreSegmentCubics;

/** A segment's cubic at fraction v, from its four coefficients. */
template <typename T>
__attribute__ ((always_inline)) inline T segmentCubic (T c0, T c1, T c2, T c3, T v) noexcept
{
    return c0 + v * (c1 + v * (c2 + v * c3));
}

/** One of Lustre's two measured static transfer curves (set A: the body, with its small-signal
    polynomial; set B: the top band), interpolated between five saturation nodes. Odd: the output
    takes the sign of the input. Stateless. */
class LustreCurves
{
public:
    enum Set
    {
        setA,
        setB
    };

    /** Where an input falls on the breakpoint grid. Both sets share the grid, so one lookup
        serves every curve evaluated for the same input. */
    struct Position
    {
        float x = 0.0f;       // the input, held to +-8 (0 when not finite)
        float magnitude = 0.0f;
        int segment = 0;      // breakpoints at or below the magnitude (1..11 inside the spline)
        float fraction = 0.0f; // of the way along that segment
        bool finite = true;
        bool smallSignal = false; // at or below set A's polynomial limit
        bool tail = false;        // at or above the last breakpoint
    };

    /** Saturation s as two neighbouring nodes and the fraction between them. */
    struct NodePair
    {
        int lower = 0, upper = 0;
        float fraction = 0.0f;
        bool valid = true; // false for a non-finite s
    };

    static NodePair nodesFor (float s) noexcept;

    explicit LustreCurves (Set setToUse) noexcept : set (setToUse) {}

    static Position locate (float x) noexcept;

    /** Whether breakpoints 1 to 10 lie one in each binade from [2^-10, 2^-9) up to [0.5, 1), with
        breakpoint 11 in the last of them, as the vector code's lookup of a magnitude's segment
        assumes. */
    static bool breakpointsOnePerBinade() noexcept
    {
        for (int k = 1; k < LustreTables::numBreakpoints; ++k)
        {
            const int binade = std::min (k, LustreTables::numBreakpoints - 2) - 11;
            const float at = LustreTables::breakpoints[k];
            if (! (at >= std::ldexp (1.0f, binade) && at < std::ldexp (1.0f, binade + 1)))
                return false;
        }
        return true;
    }

    /** The curve at input x for saturation s (both clamped; 0 for non-finite values). */
    float process (float x, float s) const noexcept { return process (locate (x), s); }
    float process (const Position& position, float s) const noexcept { return process (position, nodesFor (s)); }
    float process (const Position& position, const NodePair& nodes) const noexcept;

    /** Both sets over a run of n samples, each with its own saturation: set A to setAOut, set B
        to setBOut, sixteen samples at a time in vector code, each the value process gives. */
    static void processBothRun (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept;

    /** The curve of one node at input magnitude a. */
    float nodeValue (int node, float magnitude) const noexcept { return nodeValue (node, locate (magnitude)); }
    float nodeValue (int node, const Position& position) const noexcept;

private:
    Set set;
};

// Defined here so the engine's per-sample loop can inline the curves.

inline LustreCurves::Position LustreCurves::locate (float x) noexcept
{
    Position p;
    p.finite = std::isfinite (x);
    p.x = p.finite ? std::clamp (x, -8.0f, 8.0f) : 0.0f;
    p.magnitude = std::abs (p.x);

    // Breakpoints at or below the magnitude, counted without branches.
    int count = 0;
    for (int k = 0; k < LustreTables::numBreakpoints; ++k)
        count += p.magnitude >= LustreTables::breakpoints[k] ? 1 : 0;
    p.segment = count;
    p.smallSignal = p.magnitude <= LustreTables::polynomialLimit;
    p.tail = p.magnitude >= LustreTables::tailStart;

    if (count >= 1 && count < LustreTables::numBreakpoints)
    {
        const float lower = LustreTables::breakpoints[count - 1];
        p.fraction = (p.magnitude - lower) * lustreSegmentCubics.inverseWidths.entries[count];
    }

    return p;
}

inline float LustreCurves::nodeValue (int node, const Position& p) const noexcept
{
    const float a = p.magnitude;

    if (set == setA && p.smallSignal)
    {
        const float* c = LustreTables::smallSignalPolynomial[node];
        const float z = a * LustreSegmentCubics::inversePolynomialLimit;
        const float z2 = z * z;
        float sum = c[LustreTables::numPolynomialTerms - 1];
        for (int i = LustreTables::numPolynomialTerms - 2; i >= 0; --i)
            sum = sum * z2 + c[i];
        return z * sum;
    }

    const LustreTables::CurveNode& curve = (set == setA ? LustreTables::curveSetA : LustreTables::curveSetB)[node];

    if (p.tail)
        return curve.values[LustreTables::numBreakpoints - 1] + (a - LustreTables::tailStart) * curve.tailSlope;

    // The cubic Hermite segment between the breakpoints around a.
    const auto& c = lustreSegmentCubics.coefficients[set][node];
    const int i = p.segment;
    return segmentCubic (c[0].entries[i], c[1].entries[i], c[2].entries[i], c[3].entries[i], p.fraction);
}

inline LustreCurves::NodePair LustreCurves::nodesFor (float s) noexcept
{
    NodePair nodes;
    nodes.valid = std::isfinite (s);
    const float position = nodes.valid ? 4.0f * std::clamp (s, 0.0f, 1.0f) : 0.0f;
    nodes.lower = (int) position;
    nodes.upper = std::min (nodes.lower + 1, LustreTables::numCurveNodes - 1);
    nodes.fraction = position - (float) nodes.lower;
    return nodes;
}

inline float LustreCurves::process (const Position& p, const NodePair& nodes) const noexcept
{
    if (! p.finite || ! nodes.valid)
        return 0.0f;

    const float low = nodeValue (nodes.lower, p);
    const float result = nodes.lower == nodes.upper ? low : low + (nodeValue (nodes.upper, p) - low) * nodes.fraction;
    return std::copysign (std::abs (result), p.x);
}

} // namespace nimbrel
