#pragma once

#include <vector>

namespace nimbrel
{

/** Zeroth-order modified Bessel function of the first kind (power series), for Kaiser windows. */
double besselI0 (double x);

/** Kaiser-windowed sinc lowpass of `count` taps.
    @param cutoff  fraction of the sample rate the filter runs at (0.125 = one eighth of it)
    @param beta    Kaiser window shape
    @param gain    DC gain the taps are scaled to
*/
std::vector<double> designKaiserLowpass (int count, double cutoff, double beta, double gain);

/** Splits a prototype into `phases` rows of `length` taps, each row reversed so that a dot product
    against a history window whose newest sample is last yields the convolution. Rows are stored
    one after another; slots no tap reaches stay zero.
*/
std::vector<double> splitPolyphase (const double* taps, int numTaps, int phases, int length);

/** Single-precision multiply-accumulate of n products. The order of accumulation is free, so the
    loop is vectorised; the CPU's widest instruction set is chosen at run time.
*/
float dotProduct (const float* coefficients, const float* samples, int n) noexcept;

/** dotProduct of the same coefficients with four windows, window k from samples + k stride, into
    out[0 .. 3]: each result as dotProduct gives it, the coefficients loaded once for the four. */
void dotProductsOfFour (const float* coefficients, const float* samples, int stride, int n, float* out) noexcept;

} // namespace nimbrel
