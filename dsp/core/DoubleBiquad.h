#pragma once

#include "VectorMagnitude.h"

#include <cmath>
#include <limits>

namespace nimbrel
{

/** A biquad in double precision, transposed direct form II; a0 = 1. */
struct DoubleBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    double process (double x, double* state) const noexcept
    {
        const double y = b0 * x + state[0];
        state[0] = b1 * x - a1 * y + state[1];
        state[1] = b2 * x - a2 * y;
        return y;
    }
};

/** A DoubleBiquad's form for recurrences that many samples run through: its output substituted
    into the states' updates, z1' = c1 x + z2 - a1 z1 and z2' = c2 x - a2 z1 with c1 = b1 - a1 b0
    and c2 = b2 - a2 b0. The same states and outputs up to rounding in double, but a sample's
    states no longer wait on its output: z1 reaches the next z1 through one multiply-add, and z2
    through another (the product with z1 is formed first, so that it is the one fused into z2's
    sum). C is double or a vector of per-lane coefficients, V a vector of lanes' states. */
template <typename C>
struct SubstitutedBiquad
{
    C b0, c1, c2, a1, minusA2;

    template <typename V>
    __attribute__ ((always_inline)) V step (V x, V& z1, V& z2) const noexcept
    {
        // (The states' updates first, then the output from the old z1, which takes its place:
        // in this order no register needs copying to keep z1 alive.)
        const V z = z1;
        const V fromState = minusA2 * z;
        const V nextZ2 = fromState + c2 * x;
        z1 = (c1 * x + z2) - a1 * z;
        z2 = nextZ2;
        return b0 * x + z;
    }
};

/** The substituted form of a biquad, its coefficients as C (double, or a vector of lanes that all
    take them). */
template <typename C = double>
inline SubstitutedBiquad<C> substituted (const DoubleBiquad& f) noexcept
{
    return { C {} + f.b0, C {} + (f.b1 - f.a1 * f.b0), C {} + (f.b2 - f.a2 * f.b0), C {} + f.a1, C {} - f.a2 };
}

/** Clears a value that has decayed below 1e-30 or is not finite, so silence becomes exact zeros
    and an overflow cannot persist. */
inline void flushFilterState (double& value) noexcept
{
    if (! (std::abs (value) >= 1.0e-30) || ! std::isfinite (value))
        value = 0.0;
}

/** The same for the two states of one biquad, cleared together: both once both are below 1e-30,
    both as soon as either is not finite. Clearing one of them alone would restart the section
    from a state its poles never produce, and for sections with two close poles near 1 (the
    measured low shelves) that state grows for thousands of samples before it decays again: the
    section would cycle around 1e-28 forever instead of falling silent. */
inline void flushSectionState (double* state) noexcept
{
    if (! std::isfinite (state[0]) || ! std::isfinite (state[1])
        || (std::abs (state[0]) < 1.0e-30 && std::abs (state[1]) < 1.0e-30))
    {
        state[0] = 0.0;
        state[1] = 0.0;
    }
}

/** Four doubles as one value (two SSE or one AVX register). */
using Double4 = double __attribute__ ((vector_size (32)));

/** flushSectionState for several sections at once: lane i of z1 and z2 (double vectors, e.g.
    Double4) holds one section's states. */
template <typename DoubleVector>
__attribute__ ((always_inline)) inline void flushSectionStates (DoubleVector& z1, DoubleVector& z2) noexcept
{
    // (The magnitudes by their sign bits, one instruction each. A NaN stays a NaN.)
    const DoubleVector a1 = magnitudeOf (z1), a2 = magnitudeOf (z2);
    // Not finite: the magnitude is not below the largest double (NaN compares false).
    const auto finite = (a1 <= std::numeric_limits<double>::max()) & (a2 <= std::numeric_limits<double>::max());
    const auto vanished = (a1 < 1.0e-30) & (a2 < 1.0e-30);
    const auto clear = ~finite | vanished;
    z1 = clear ? DoubleVector {} : z1;
    z2 = clear ? DoubleVector {} : z2;
}

} // namespace nimbrel
