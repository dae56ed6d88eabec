/*
 * Holds the vector arithmetic for tanh shaping, its antiderivative log cosh, and the dot products
 * of the filters. Both curves rest on one exponential of a non-positive argument, so large inputs
 * cannot overflow it. For anti-aliased shaping, logCoshRun first fills an array of antiderivatives
 * and antiderivativeTanhRun then turns neighbouring pairs into samples. Several loops handle whole
 * vectors only, so their callers must pass suitable lengths. Data moves through memcpy, so the
 * double arrays need no vector alignment.
 */
#include "VectorMath.h"

#include "../oversampling/Float16.h"
#include "../oversampling/TargetClones.h"

#include <cstdint>

namespace nimbrel
{

namespace
{
using Double4 = double __attribute__ ((vector_size (32)));
using Int4 = int64_t __attribute__ ((vector_size (32)));

constexpr double ln2 = 0.6931471805599453094;
constexpr double ln2High = 0.693147180369123816490;     // ln 2 split so k * ln2High is exact
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double log2e = 1.4426950408889634074;
// Between 2^52 and 2^53 doubles are exactly 1 apart, so the sum has no room for a fraction. The
// extra half keeps negative k in that range as well.
constexpr double roundingShifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer

__attribute__ ((always_inline)) inline Double4 splat (double x) noexcept { return Double4 { x, x, x, x }; }

// e^x for x in [-708, 0]: x = k ln 2 + r with |r| <= ln 2 / 2, e^r by its Taylor series to degree
// 12 (truncation below 2e-16), scaled by 2^k through the exponent bits.
__attribute__ ((always_inline)) inline Double4 expNonPositive (Double4 x) noexcept
{
    const Double4 shifted = x * log2e + roundingShifter;
    // Depends on the order as written: a compiler allowed to reassociate could cancel the shifter
    // and undo the rounding.
    const Double4 k = shifted - roundingShifter;
    Int4 kBits, shifterBits;
    __builtin_memcpy (&kBits, &shifted, sizeof (kBits));
    const Double4 shifter = splat (roundingShifter);
    __builtin_memcpy (&shifterBits, &shifter, sizeof (shifterBits));
    // Neighbouring doubles in the shifter's range differ by one in their bits, so subtracting the
    // patterns gives k as an integer. For x = -2, k is -3, the field is 1020 and the scale is 1/8.
    // At x = -708 the field is 2, still a normal number; far lower inputs would push it below
    // zero, which is why callers clamp.
    const Int4 exponent = ((kBits - shifterBits) + 1023) << 52;

    // The high part goes first, while its product is exact, and the low part then restores the
    // missing digits. For x = -2, r is about 0.0794, and e^r / 8 gives 0.1353.
    const Double4 r = (x - k * ln2High) - k * ln2Low;

    // Estrin's scheme: the pairs evaluate side by side, so the chain is four levels deep instead
    // of twelve.
    const Double4 r2 = r * r;
    const Double4 r4 = r2 * r2;
    const Double4 r8 = r4 * r4;
    const Double4 p01 = 1.0 + r;
    const Double4 p23 = 0.5 + r * (1.0 / 6.0);
    const Double4 p45 = (1.0 / 24.0) + r * (1.0 / 120.0);
    const Double4 p67 = (1.0 / 720.0) + r * (1.0 / 5040.0);
    const Double4 p89 = (1.0 / 40320.0) + r * (1.0 / 362880.0);
    const Double4 p1011 = (1.0 / 3628800.0) + r * (1.0 / 39916800.0);
    const Double4 q0 = p01 + r2 * p23;
    const Double4 q1 = p45 + r2 * p67;
    const Double4 q2 = p89 + r2 * p1011;
    // low holds the terms up to degree 7 and high those of degrees 8 to 12, which is why high is
    // multiplied by r8.
    const Double4 low = q0 + r4 * q1;
    const Double4 high = q2 + r4 * (1.0 / 479001600.0);
    const Double4 p = low + r8 * high;

    Double4 scale;
    __builtin_memcpy (&scale, &exponent, sizeof (scale));
    return p * scale;
}

// log1p(t) for t in [0, 1]: log m = 2 atanh(s), s = (m - 1) / (m + 1), after halving m = 1 + t
// above sqrt 2, so |s| <= 0.1716 and ten odd terms reach double precision. s is formed from t
// directly, so tiny t keeps its full precision.
__attribute__ ((always_inline)) inline Double4 log1pUnit (Double4 t) noexcept
{
    // The threshold is sqrt 2 - 1. Above it m is halved, which turns s into (t - 1) / (t + 3), and
    // ln 2 is added back at the end. For t = 0.5, s is -1/7, the series gives -0.2877 and the sum
    // is 0.4055, which is ln 1.5.
    const auto halve = t > 0.41421356237309504880;
    const Double4 s = halve ? (t - 1.0) / (t + 3.0) : t / (t + 2.0);
    const Double4 offset = halve ? splat (ln2) : splat (0.0);
    const Double4 z = s * s;
    const Double4 z2 = z * z;
    const Double4 z4 = z2 * z2;
    const Double4 z8 = z4 * z4;
    // The coefficients are 2 / (2n + 1) in powers of s squared; the last multiplication by s makes
    // the powers odd.
    const Double4 p01 = 2.0 + z * (2.0 / 3.0);
    const Double4 p23 = (2.0 / 5.0) + z * (2.0 / 7.0);
    const Double4 p45 = (2.0 / 9.0) + z * (2.0 / 11.0);
    const Double4 p67 = (2.0 / 13.0) + z * (2.0 / 15.0);
    const Double4 p89 = (2.0 / 17.0) + z * (2.0 / 19.0);
    const Double4 low = (p01 + z2 * p23) + z4 * (p45 + z2 * p67);
    const Double4 p = low + z8 * p89;
    return p * s + offset;
}

// Uses log cosh x = |x| + log1p(e^(-2|x|)) - ln 2, because cosh itself overflows a little above
// 710. At x = 0 the two ln 2 terms cancel, and for large |x| the result tends to |x| - ln 2.
__attribute__ ((always_inline)) inline Double4 logCosh (Double4 x) noexcept
{
    const Double4 a = x < 0.0 ? -x : x;
    const Double4 negativeTwiceA = -2.0 * a;
    const Double4 exponent = negativeTwiceA < -708.0 ? splat (-708.0) : negativeTwiceA;
    return a + log1pUnit (expNonPositive (exponent)) - ln2;
}
__attribute__ ((always_inline)) inline Double4 scaledTanh (Double4 v, double ceiling) noexcept
{
    const Double4 x = v * (1.0 / ceiling);
    const Double4 a = x < 0.0 ? -x : x;
    const Double4 negativeTwiceA = -2.0 * a;
    const Double4 e = expNonPositive (negativeTwiceA < -708.0 ? splat (-708.0) : negativeTwiceA);
    const Double4 magnitude = ceiling * ((1.0 - e) / (1.0 + e));
    return x < 0.0 ? -magnitude : magnitude;
}
// The sixteen lanes summed pairwise: four levels of additions instead of a chain of fifteen.
__attribute__ ((always_inline)) inline float treeSum (Float16 v) noexcept
{
    using Float8 = float __attribute__ ((vector_size (32)));
    using Float4 = float __attribute__ ((vector_size (16)));
    const Float8 eight = __builtin_shufflevector (v, v, 0, 1, 2, 3, 4, 5, 6, 7) + __builtin_shufflevector (v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    const Float4 four = __builtin_shufflevector (eight, eight, 0, 1, 2, 3) + __builtin_shufflevector (eight, eight, 4, 5, 6, 7);
    return (four[0] + four[2]) + (four[1] + four[3]);
}
} // namespace

// count has to be a multiple of four: with 10, the last two values would stay unshaped.
NIMBREL_TARGET_CLONES
void scaledTanhInPlace (double* values, int count, double ceiling) noexcept
{
    for (int i = 0; i + 4 <= count; i += 4)
    {
        Double4 v;
        __builtin_memcpy (&v, values + i, sizeof (v));
        v = scaledTanh (v, ceiling);
        __builtin_memcpy (values + i, &v, sizeof (v));
    }
}

NIMBREL_TARGET_CLONES
void logCoshRun (const double* v, double* out, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        // Two independent groups of four per pass: their chains overlap.
        Double4 first, second;
        __builtin_memcpy (&first, v + i, sizeof (first));
        __builtin_memcpy (&second, v + i + 4, sizeof (second));
        first = logCosh (first);
        second = logCosh (second);
        __builtin_memcpy (out + i, &first, sizeof (first));
        __builtin_memcpy (out + i + 4, &second, sizeof (second));
    }

    // Takes one more group of four, so a count of 12 is covered in full. A remainder below four is
    // not written.
    for (; i + 4 <= count; i += 4)
    {
        Double4 x;
        __builtin_memcpy (&x, v + i, sizeof (x));
        x = logCosh (x);
        __builtin_memcpy (out + i, &x, sizeof (x));
    }
}

// Both inputs hold count + 1 values, with the previous run's last one in front. out[m] is the rise
// of the antiderivative from m to m + 1 divided by the rise of the input: from 0 to 1 that is
// 0.4338 / 1.
NIMBREL_TARGET_CLONES
void antiderivativeTanhRun (const double* v, const double* a, double* out, int count) noexcept
{
    for (int m = 0; m + 4 <= count; m += 4)
    {
        Double4 previous, current, previousA, currentA;
        __builtin_memcpy (&previous, v + m, sizeof (previous));
        __builtin_memcpy (&current, v + m + 1, sizeof (current));
        __builtin_memcpy (&previousA, a + m, sizeof (previousA));
        __builtin_memcpy (&currentA, a + m + 1, sizeof (currentA));

        const Double4 delta = current - previous;
        // Each lane becomes all ones or all zeros, so the mask can select lanes as well as be
        // tested.
        const Int4 close = (delta < 0.0 ? -delta : delta) <= 1.0e-5;
        // Equal inputs would give 0 / 0. Dividing by 1 keeps those lanes finite until the midpoint
        // value replaces them.
        const Double4 divisor = close ? splat (1.0) : delta;
        Double4 shaped = (currentA - previousA) / divisor;

        // Where the inputs are too close for the quotient to resolve, the tangent of the midpoint.
        if ((close[0] | close[1] | close[2] | close[3]) != 0)
            shaped = close ? scaledTanh (current - delta / 2.0, 1.0) : shaped;

        __builtin_memcpy (out + m, &shaped, sizeof (shaped));
    }
}

NIMBREL_TARGET_CLONES
std::array<double, 8> logCoshOfEight (const std::array<double, 8>& v) noexcept
{
    // Two independent groups of four: their chains overlap.
    Double4 first, second;
    __builtin_memcpy (&first, v.data(), sizeof (first));
    __builtin_memcpy (&second, v.data() + 4, sizeof (second));
    first = logCosh (first);
    second = logCosh (second);

    std::array<double, 8> out;
    __builtin_memcpy (out.data(), &first, sizeof (first));
    __builtin_memcpy (out.data() + 4, &second, sizeof (second));
    return out;
}

// Accepts a length that is not a multiple of four: with n = 58, fourteen groups cover 56 products
// and the scalar loop adds the last two.
NIMBREL_TARGET_CLONES
double dotProductDouble (const double* taps, const double* samples, int n) noexcept
{
    Double4 sum = splat (0.0);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Double4 t, x;
        __builtin_memcpy (&t, taps + i, sizeof (t));
        __builtin_memcpy (&x, samples + i, sizeof (x));
        sum += t * x;
    }

    double total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    for (; i < n; ++i)
        total += taps[i] * samples[i];
    return total;
}

// Writes 4 * count values and reads count + 9 samples, since the ten-sample window moves on by one
// for each group of four. Group 2 reads samples 2 to 11 and fills out slots 8 to 11.
NIMBREL_TARGET_CLONES
void fourPhaseInterpolation (const double* tapMajor, const double* samples, int count, double* out) noexcept
{
    Double4 taps[10];
    for (int t = 0; t < 10; ++t)
        __builtin_memcpy (&taps[t], tapMajor + 4 * t, sizeof (Double4));

    for (int r = 0; r < count; ++r)
    {
        const double* x = samples + r;
        // Two partial sums halve the chain of dependent multiply-adds.
        Double4 even = taps[0] * x[0], odd = taps[1] * x[1];
        for (int t = 2; t < 10; t += 2)
        {
            even += taps[t] * x[t];
            odd += taps[t + 1] * x[t + 1];
        }
        const Double4 sum = even + odd;
        __builtin_memcpy (out + 4 * r, &sum, sizeof (sum));
    }
}

// The four rows lie one after another, length values apart. length must be a multiple of 16: with
// 40, the last pass would read samples 32 to 47, past the end.
NIMBREL_TARGET_CLONES
std::array<float, 4> fourRowDotProducts (const float* rows, const float* samples, int length) noexcept
{
    Float16 sum0 = {}, sum1 = {}, sum2 = {}, sum3 = {};
    for (int i = 0; i < length; i += 16)
    {
        const Float16 x = load16 (samples + i);
        sum0 += load16 (rows + i) * x;
        sum1 += load16 (rows + length + i) * x;
        sum2 += load16 (rows + 2 * length + i) * x;
        sum3 += load16 (rows + 3 * length + i) * x;
    }
    return { treeSum (sum0), treeSum (sum1), treeSum (sum2), treeSum (sum3) };
}

// Each sample is multiplied by its tap from all four phases at once, so lane p adds up tapMajor[4
// * t + p] * samples[t] and no sum across lanes is needed.
NIMBREL_TARGET_CLONES
std::array<double, 4> fourDotProductsOfTen (const double* tapMajor, const double* samples) noexcept
{
    Double4 sum = splat (0.0);
    for (int t = 0; t < 10; ++t)
    {
        Double4 taps;
        __builtin_memcpy (&taps, tapMajor + 4 * t, sizeof (taps));
        sum += taps * samples[t];
    }

    std::array<double, 4> out;
    __builtin_memcpy (out.data(), &sum, sizeof (sum));
    return out;
}

} // namespace nimbrel
