#pragma once

#include "../../data/LustreTables.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

/** The cubic Hermite basis at a magnitude between breakpoints `lower` and `lower + h`: the weights
    of p(i-1), h m(i-1), p(i) and h m(i). For one value or a vector of lanes. */
template <typename T>
__attribute__ ((always_inline)) inline void hermiteBasis (T magnitude, T lower, T h, T (&weights)[4]) noexcept
{
    const T v = (magnitude - lower) / h;
    const T v2 = v * v;
    const T v3 = v2 * v;
    weights[0] = 2.0f * v3 - 3.0f * v2 + 1.0f;
    weights[1] = (v3 - 2.0f * v2 + v) * h;
    weights[2] = 3.0f * v2 - 2.0f * v3;
    weights[3] = (v3 - v2) * h;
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
        float hermite[4] {};  // basis weights of p(i-1), h m(i-1), p(i), h m(i)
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
        hermiteBasis (p.magnitude, lower, LustreTables::breakpoints[count] - lower, p.hermite);
    }

    return p;
}

inline float LustreCurves::nodeValue (int node, const Position& p) const noexcept
{
    const float a = p.magnitude;

    if (set == setA && p.smallSignal)
    {
        const float* c = LustreTables::smallSignalPolynomial[node];
        const float z = a / LustreTables::polynomialLimit;
        const float z2 = z * z;
        float sum = c[LustreTables::numPolynomialTerms - 1];
        for (int i = LustreTables::numPolynomialTerms - 2; i >= 0; --i)
            sum = sum * z2 + c[i];
        return z * sum;
    }

    const LustreTables::CurveNode& curve = (set == setA ? LustreTables::curveSetA : LustreTables::curveSetB)[node];

    if (p.tail)
        return curve.values[LustreTables::numBreakpoints - 1] + (a - LustreTables::tailStart) * curve.tailSlope;

    // Cubic Hermite segment between the LustreTables::breakpoints around a.
    const int i = p.segment;
    return p.hermite[0] * curve.values[i - 1] + p.hermite[1] * curve.slopes[i - 1] + p.hermite[2] * curve.values[i]
           + p.hermite[3] * curve.slopes[i];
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
