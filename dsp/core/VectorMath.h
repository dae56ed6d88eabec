#pragma once

#include "DoubleBiquad.h"

#include <array>

namespace nimbrel
{

// Vector kernels of the measured models, compiled for baseline x86-64 with AVX2 and AVX-512
// clones chosen at run time. Counts marked "a multiple of 4" are whole 4x steps of 16x samples.

/** ln cosh v for `count` values (a multiple of 4): |v| + log1p(exp(-2|v|)) - ln 2, without
    overflow for any finite v. The antiderivative of tanh, for antiderivative anti-aliasing: its
    error stays below 1e-12 (relative where |result| > 1), so the difference quotient, which
    divides by steps of at least 1e-5, is off by at most 2e-7. */
void logCoshRun (const double* v, double* out, int count) noexcept;

/** First-order antiderivative anti-aliasing of tanh over a run: for m in 0 .. count - 1 (a multiple
    of 4), with the previous input v[m] and antiderivative a[m] and the current ones v[m + 1] and
    a[m + 1], out[m] = (a[m + 1] - a[m]) / (v[m + 1] - v[m]), the mean of tanh between the two
    inputs, or tanh of their midpoint where they are within 1e-5 of each other. */
void antiderivativeTanhRun (const double* v, const double* a, double* out, int count) noexcept;

/** ceiling * tanh(v / ceiling), in place, for `count` values (a multiple of 4), as (1 - e) / (1 + e)
    with e = exp(-2|x|): absolute error within a few units in the last place of the ceiling. */
void scaledTanhInPlace (double* values, int count, double ceiling) noexcept;

/** Natural logarithms of `count` positive, finite, normal values (a multiple of 4). */
void naturalLogRun (const double* in, double* out, int count) noexcept;

/** e^x in place for `count` values (a multiple of 4) in [-708, 0]. */
void expNonPositiveRun (double* values, int count) noexcept;

/** out[r] = the dot product of `length` taps (a multiple of 8) with samples[4 r ..], for `count`
    outputs: a decimation by four. */
void decimateRun (const double* taps, int length, const double* samples, int count, double* out) noexcept;

/** For each of `count` steps r, four dot products of ten taps against samples[r .. r + 9]:
    `tapMajor` holds, for each of the ten samples, the four rows' taps side by side; the four
    results go to out[4 r .. 4 r + 3]. */
void fourPhaseInterpolation (const double* tapMajor, const double* samples, int count, double* out) noexcept;

/** Single-precision dot products of four rows (each `length` long, a multiple of 16, one after
    another) against the same `length` samples. */
std::array<float, 4> fourRowDotProducts (const float* rows, const float* samples, int length) noexcept;

/** out[k - 1] = start + k increment for k = 1 .. n: the values of a line, each computed on its
    own (a smoother's stretch of equal steps). Where every k increment and every sum is exact, the
    same values as the running sum; the clones may fuse the multiply and the add. */
void lineValues (float* out, float start, float increment, int n) noexcept;

/** Sections kept as five arrays, one per coefficient: section k is b0[k], b1[k], b2[k], a1[k], a2[k]. */
struct SectionArrays
{
    double *b0, *b1, *b2, *a1, *a2;

    DoubleBiquad at (int k) const noexcept { return { b0[k], b1[k], b2[k], a1[k], a2[k] }; }
    void set (int k, const DoubleBiquad& section) const noexcept
    {
        b0[k] = section.b0;
        b1[k] = section.b1;
        b2[k] = section.b2;
        a1[k] = section.a1;
        a2[k] = section.a2;
    }
};

/** Matched peaking sections, as matchedPeakingSection gives them (w[k] = 2 pi frequency / f4,
    inverseQuality[k] = 1 / quality, gainDb[k]) to within a few units in the last place, for
    `count` sections (a multiple of 4), into `sections`. The gain goes through the exponential;
    each pole pair's exp(-d), expm1(-d), sin^2 (v / 2) and cos v come from power series that hold
    for d <= 1 and 0 <= w^2 - d^2 <= 1 (d = c w / 2, v = sqrt(w^2 - d^2)). outside[k] marks the
    sections beyond that range, which the caller must compute with matchedPeakingSection. */
void seriesPeakingSections (const double* w, const double* inverseQuality, const double* gainDb, int count, const SectionArrays& sections,
                            bool* outside) noexcept;

/** out[i] = b1[i] g1 + k0[i] + b2[i] g2 + b3[i] g3 in single precision, for n values (a multiple
    of 16): a kernel moved by three gains. */
void combineKernel (const float* k0, const float* b1, const float* b2, const float* b3, const std::array<double, 3>& gains, float* out,
                    int n) noexcept;

/** fourRowDotProducts for two channels at once: the same rows against `first` and `second`, the
    results to firstOut[0 .. 3] and secondOut[0 .. 3]. */
void fourRowDotProductsOfTwo (const float* rows, const float* first, const float* second, int length, float* firstOut, float* secondOut) noexcept;

/** combineKernel into `rows` (4 rows of `length`) and fourRowDotProductsOfTwo with the moved
    rows, in one pass: each moved value is used as it is made instead of read back. */
void movedKernelDotProductsOfTwo (const float* k0, const float* b1, const float* b2, const float* b3, const std::array<double, 3>& gains,
                                  float* rows, const float* first, const float* second, int length, float* firstOut, float* secondOut) noexcept;

/** out[i] = b1[i] g1 + b2[i] g2 + b3[i] g3 in single precision, for n values (a multiple of 16):
    how far combineKernel's kernel moves when the gains move by g1, g2 and g3. */
void combineSensitivities (const float* b1, const float* b2, const float* b3, const std::array<double, 3>& gains, float* out, int n) noexcept;

/** The kernel start[i] + position slope[i] (4 rows of `length`) and its fourRowDotProductsOfTwo,
    in one pass; the kernel is stored into `rows` unless that is null. A kernel whose gains move
    in equal steps moves on a line: this places it on the line with one multiply-add a value. */
void lineKernelDotProductsOfTwo (const float* start, const float* slope, float position, float* rows, const float* first, const float* second,
                                 int length, float* firstOut, float* secondOut) noexcept;

/** lineKernelDotProductsOfTwo of two host samples, at `position` with the windows firstA and
    secondA and at position + 1 with firstB and secondB, in one pass: the same values to the bit as
    the two calls, the first's results to firstOut[0 .. 3] and secondOut[0 .. 3], the second's to
    firstOut[4 .. 7] and secondOut[4 .. 7]; `rows` (unless null) takes the second's kernel. */
void lineKernelDotProductsOfTwoAtTwo (const float* start, const float* slope, float position, float* rows, const float* firstA,
                                      const float* secondA, const float* firstB, const float* secondB, int length, float* firstOut,
                                      float* secondOut) noexcept;

} // namespace nimbrel
