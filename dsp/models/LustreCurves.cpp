/*
 * Evaluates a static saturation curve with no memory between samples. process reduces the input to
 * a magnitude, has nodeValue evaluate the neighbouring saturation nodes, blends them linearly and
 * restores the sign.
 */
#include "LustreCurves.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

using namespace LustreTables;

float LustreCurves::nodeValue (int node, float a) const noexcept
{
    if (set == setA && a <= polynomialLimit)
    {
        const float* c = smallSignalPolynomial[node];
        const float z = a / polynomialLimit;
        const float z2 = z * z;
        // Horner's scheme in z squared; the final factor z keeps the polynomial odd, so zero gives
        // zero.
        float sum = c[numPolynomialTerms - 1];
        for (int i = numPolynomialTerms - 2; i >= 0; --i)
            sum = sum * z2 + c[i];
        return z * sum;
    }

    const CurveNode& curve = (set == setA ? curveSetA : curveSetB)[node];

    if (a >= tailStart)
        return curve.values[numBreakpoints - 1] + (a - tailStart) * curve.tailSlope;

    // Cubic Hermite segment between the breakpoints around a.
    const int i = (int) (std::upper_bound (breakpoints, breakpoints + numBreakpoints, a) - breakpoints);
    // Breakpoint i is the first strictly above a, so a value exactly on a breakpoint has v = 0 and
    // returns its stored value.
    const float h = breakpoints[i] - breakpoints[i - 1];
    const float v = (a - breakpoints[i - 1]) / h;
    const float v2 = v * v;
    const float v3 = v2 * v;
    return (2.0f * v3 - 3.0f * v2 + 1.0f) * curve.values[i - 1] + (v3 - 2.0f * v2 + v) * h * curve.slopes[i - 1]
           + (3.0f * v2 - 2.0f * v3) * curve.values[i] + (v3 - v2) * h * curve.slopes[i];
}

float LustreCurves::process (float x, float s) const noexcept
{
    // Tested first because clamp passes NaN through, and converting NaN to int is undefined.
    if (! std::isfinite (x) || ! std::isfinite (s))
        return 0.0f;

    const float a = std::abs (std::clamp (x, -8.0f, 8.0f));
    const float position = 4.0f * std::clamp (s, 0.0f, 1.0f);
    const int lower = (int) position;
    // With five nodes, s = 0.6 blends nodes 2 and 3 at fraction 0.4; s = 1 stays on node 4.
    const int upper = std::min (lower + 1, numCurveNodes - 1);
    const float fraction = position - (float) lower;

    const float low = nodeValue (lower, a);
    const float result = lower == upper ? low : low + (nodeValue (upper, a) - low) * fraction;
    return std::copysign (std::abs (result), x);
}

} // namespace nimbrel
