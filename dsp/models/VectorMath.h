#pragma once

#include <array>

namespace nimbrel
{

/** ln cosh v for eight values at once (the four 16x phases of two channels): |v| +
    log1p(exp(-2|v|)) - ln 2, without overflow for any finite v. The antiderivative of tanh, for
    antiderivative anti-aliasing. Vectorised across the lanes; its error stays within a few units
    in the last place of the result, far below what the anti-aliasing difference quotient resolves. */
std::array<double, 8> logCoshOfEight (const std::array<double, 8>& v) noexcept;

/** ceiling * tanh(v / ceiling), in place, for `count` values (a multiple of 4), as (1 - e) / (1 + e)
    with e = exp(-2|x|): absolute error within a few units in the last place of the ceiling. */
void scaledTanhInPlace (double* values, int count, double ceiling) noexcept;

/** Double-precision dot product of n taps against n samples, in four interleaved partial sums
    (vectorised; the order of accumulation is free). */
double dotProductDouble (const double* taps, const double* samples, int n) noexcept;

/** Four dot products of ten taps against the same ten samples: `tapMajor` holds, for each of the
    ten samples, the four rows' taps side by side. */
std::array<double, 4> fourDotProductsOfTen (const double* tapMajor, const double* samples) noexcept;

} // namespace nimbrel
