#include "VectorMath.h"

#include "DoubleBiquad.h"

#include "Float16.h"
#include "TargetClones.h"

#include <cmath>
#include <cstdint>

namespace nimbrel
{

namespace
{
// Eight doubles as one value: one AVX-512 register (narrower registers keep it in memory, see
// Float16.h, so the runs below come in versions on each set's widest double vector). Helpers are
// always inlined, so no such value crosses a call.
using Double8 = double __attribute__ ((vector_size (64)));
using Int8 = int64_t __attribute__ ((vector_size (64)));

constexpr double ln2 = 0.6931471805599453094;
constexpr double ln2High = 0.693147180369123816490;     // ln 2 split so k * ln2High is exact
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double log2e = 1.4426950408889634074;
constexpr double roundingShifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer

__attribute__ ((always_inline)) inline void store8 (double* destination, Double8 value) noexcept
{
    __builtin_memcpy (destination, &value, sizeof (value));
}

// Used by the AVX-512 versions only.
[[maybe_unused]] __attribute__ ((always_inline)) inline double sumOf (Double8 v) noexcept
{
    return ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
}

/** sumOf of four vectors at once, each added in sumOf's order: the halves, then the pairs, then
    the last two, four sums to a vector. */
[[maybe_unused]] __attribute__ ((always_inline)) inline Double4 sumsOf (Double8 s0, Double8 s1, Double8 s2, Double8 s3) noexcept
{
    const Double8 a = __builtin_shufflevector (s0, s1, 0, 1, 2, 3, 8, 9, 10, 11) + __builtin_shufflevector (s0, s1, 4, 5, 6, 7, 12, 13, 14, 15);
    const Double8 b = __builtin_shufflevector (s2, s3, 0, 1, 2, 3, 8, 9, 10, 11) + __builtin_shufflevector (s2, s3, 4, 5, 6, 7, 12, 13, 14, 15);
    const Double8 c = __builtin_shufflevector (a, b, 0, 1, 4, 5, 8, 9, 12, 13) + __builtin_shufflevector (a, b, 2, 3, 6, 7, 10, 11, 14, 15);
    return __builtin_shufflevector (c, c, 0, 2, 4, 6) + __builtin_shufflevector (c, c, 1, 3, 5, 7);
}

/** The integer vector a comparison of D values gives: the same lanes, 64 bits each. */
template <typename D>
using LanesOf = decltype (D {} < D {});

template <typename I>
__attribute__ ((always_inline)) inline bool anyLane (I mask) noexcept
{
    int64_t any = 0;
    for (int lane = 0; lane < (int) (sizeof (I) / sizeof (int64_t)); ++lane)
        any |= mask[lane];
    return any != 0;
}

// e^x for x in [-708, 0]: x = k ln 2 + r with |r| <= ln 2 / 2, e^r by its Taylor series to degree
// 12 (truncation below 2e-16) or 10 (below 3e-13), scaled by 2^k through the exponent bits.
template <int Degree = 12, typename D>
__attribute__ ((always_inline)) inline D expNonPositive (D x) noexcept
{
    static_assert (Degree == 12 || Degree == 10);
    const D shifted = x * log2e + roundingShifter;
    const D k = shifted - roundingShifter;
    LanesOf<D> kBits, shifterBits;
    __builtin_memcpy (&kBits, &shifted, sizeof (kBits));
    const D shifter = (D {} + roundingShifter);
    __builtin_memcpy (&shifterBits, &shifter, sizeof (shifterBits));
    const LanesOf<D> exponent = ((kBits - shifterBits) + 1023) << 52;

    const D r = (x - k * ln2High) - k * ln2Low;

    // Estrin's scheme: the pairs evaluate side by side, so the chain is four levels deep instead
    // of twelve.
    const D r2 = r * r;
    const D r4 = r2 * r2;
    const D r8 = r4 * r4;
    const D p01 = 1.0 + r;
    const D p23 = 0.5 + r * (1.0 / 6.0);
    const D p45 = (1.0 / 24.0) + r * (1.0 / 120.0);
    const D p67 = (1.0 / 720.0) + r * (1.0 / 5040.0);
    const D p89 = (1.0 / 40320.0) + r * (1.0 / 362880.0);
    const D q0 = p01 + r2 * p23;
    const D q1 = p45 + r2 * p67;
    const D low = q0 + r4 * q1;
    D p;
    if constexpr (Degree == 12)
    {
        const D p1011 = (1.0 / 3628800.0) + r * (1.0 / 39916800.0);
        const D q2 = p89 + r2 * p1011;
        const D high = q2 + r4 * (1.0 / 479001600.0);
        p = low + r8 * high;
    }
    else
    {
        p = low + r8 * (p89 + r2 * (1.0 / 3628800.0));
    }

    D scale;
    __builtin_memcpy (&scale, &exponent, sizeof (scale));
    return p * scale;
}

// log1p(t) for t in [0, 1]: log m = 2 atanh(s), s = (m - 1) / (m + 1), after halving m = 1 + t
// above sqrt 2, so |s| <= 0.1716 and ten odd terms reach double precision. s is formed from t
// directly, so tiny t keeps its full precision. Terms is how many of the series' odd terms are
// taken: ten, or seven (truncation below 5e-13, the next term's bound 2 s^15 / 15).
template <int Terms, typename D>
__attribute__ ((always_inline)) inline D log1pUnit (D t) noexcept
{
    static_assert (Terms == 10 || Terms == 7);
    const auto halve = t > 0.41421356237309504880;
    // One division for both cases (a select of two quotients costs two).
    const D s = (halve ? t - 1.0 : t) / (halve ? t + 3.0 : t + 2.0);
    const D offset = halve ? (D {} + ln2) : (D {} + 0.0);
    const D z = s * s;
    const D z2 = z * z;
    const D z4 = z2 * z2;
    const D p01 = 2.0 + z * (2.0 / 3.0);
    const D p23 = (2.0 / 5.0) + z * (2.0 / 7.0);
    const D p45 = (2.0 / 9.0) + z * (2.0 / 11.0);
    D p;
    if constexpr (Terms == 10)
    {
        const D z8 = z4 * z4;
        const D p67 = (2.0 / 13.0) + z * (2.0 / 15.0);
        const D p89 = (2.0 / 17.0) + z * (2.0 / 19.0);
        const D low = (p01 + z2 * p23) + z4 * (p45 + z2 * p67);
        p = low + z8 * p89;
    }
    else
    {
        p = (p01 + z2 * p23) + z4 * (p45 + z2 * (2.0 / 13.0));
    }
    return p * s + offset;
}

// log cosh x = |x| + log1p (e^(-2 |x|)) - ln 2, to within 1e-12 absolute: the Clean path's
// antiderivative, whose differences are divided by steps of at least 1e-5 (closer steps take the
// tangent of their midpoint instead), so an error e here is at most 2e5 e in the shaped sample.
// The exponential's series stops at degree 10 (truncation below 3e-13 for |r| <= ln 2 / 2) and
// the logarithm's at seven terms, six fewer operations than full double precision.
template <typename D>
__attribute__ ((always_inline)) inline D logCosh (D x) noexcept
{
    const D a = magnitudeOf (x);
    const D negativeTwiceA = -2.0 * a;
    const D exponent = negativeTwiceA < -708.0 ? (D {} + -708.0) : negativeTwiceA;
    return a + log1pUnit<7> (expNonPositive<10> (exponent)) - ln2;
}

template <typename D>
__attribute__ ((always_inline)) inline D scaledTanh (D v, double ceiling) noexcept
{
    const D x = v * (1.0 / ceiling);
    const D a = magnitudeOf (x);
    const D negativeTwiceA = -2.0 * a;
    const D e = expNonPositive (negativeTwiceA < -708.0 ? (D {} + -708.0) : negativeTwiceA);
    const D magnitude = ceiling * ((1.0 - e) / (1.0 + e));
    return x < 0.0 ? -magnitude : magnitude;
}

/** Eight doubles as parts of D, for the sums below, which add the eight lanes in sumOf's order
    whatever the width. */
template <typename D>
constexpr int partsOfEight = (int) (sizeof (Double8) / sizeof (D));

template <typename D>
__attribute__ ((always_inline)) inline double sumOfParts (const D (&parts)[partsOfEight<D>]) noexcept
{
    if constexpr (partsOfEight<D> == 1)
    {
        return sumOf (parts[0]);
    }
    else if constexpr (partsOfEight<D> == 2)
    {
        const D e = parts[0] + parts[1]; // lanes i + i + 4
        return (e[0] + e[2]) + (e[1] + e[3]);
    }
    else
    {
        const D f = (parts[0] + parts[2]) + (parts[1] + parts[3]); // (e0 + e2, e1 + e3)
        return f[0] + f[1];
    }
}

// Runs a vector function over count values (a multiple of 4): whole groups of D, then (when D
// holds eight) one group of four padded to eight.
template <typename D, typename Function>
__attribute__ ((always_inline)) inline void mapInGroups (const double* in, double* out, int count, Function&& function) noexcept
{
    constexpr int width = (int) (sizeof (D) / sizeof (double));
    int i = 0;
    for (; i + width <= count; i += width)
        storeVector (out + i, function (loadVector<D> (in + i)));

    if (i < count)
    {
        alignas (64) double padded[width] {};
        for (int lane = 0; lane < count - i; ++lane)
            padded[lane] = in[i + lane];
        const D result = function (loadVector<D> (padded));
        for (int lane = 0; lane < count - i; ++lane)
            out[i + lane] = result[lane];
    }
}

template <typename D>
__attribute__ ((always_inline)) inline void naturalLogWith (const double* in, double* out, int count) noexcept
{
    // x = 2^k m with m in [1, 2): ln x = k ln 2 + log1p(m - 1).
    mapInGroups<D> (in, out, count, [] (D x) __attribute__ ((always_inline)) {
        using I = LanesOf<D>;
        I bits;
        __builtin_memcpy (&bits, &x, sizeof (bits));
        const I exponent = (bits >> 52) - 1023;
        const I mantissaBits = (bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL;
        D mantissa;
        __builtin_memcpy (&mantissa, &mantissaBits, sizeof (mantissa));
        D k;
        for (int lane = 0; lane < (int) (sizeof (D) / sizeof (double)); ++lane)
            k[lane] = (double) exponent[lane];
        return k * ln2 + log1pUnit<10> (mantissa - 1.0);
    });
}

template <typename D>
__attribute__ ((always_inline)) inline void antiderivativeTanhWith (const double* v, const double* a, double* out, int count) noexcept
{
    constexpr int width = (int) (sizeof (D) / sizeof (double));
    const auto quotients = [] (D previous, D current, D previousA, D currentA) __attribute__ ((always_inline)) {
        const D delta = current - previous;
        const auto close = magnitudeOf (delta) <= 1.0e-5;
        const D divisor = close ? D {} + 1.0 : delta;
        const D shaped = (currentA - previousA) / divisor;

        // Where the inputs are too close for the quotient to resolve, the tangent of the midpoint.
        return anyLane (close) ? (close ? scaledTanh (current - delta / 2.0, 1.0) : shaped) : shaped;
    };

    int m = 0;
    for (; m + width <= count; m += width)
        storeVector (out + m, quotients (loadVector<D> (v + m), loadVector<D> (v + m + 1), loadVector<D> (a + m), loadVector<D> (a + m + 1)));

    if (m < count)
    {
        alignas (64) double p[width] {}, c[width] {}, pa[width] {}, ca[width] {};
        for (int lane = 0; lane < count - m; ++lane)
        {
            p[lane] = v[m + lane];
            c[lane] = v[m + lane + 1];
            pa[lane] = a[m + lane];
            ca[lane] = a[m + lane + 1];
        }
        const D result = quotients (loadVector<D> (p), loadVector<D> (c), loadVector<D> (pa), loadVector<D> (ca));
        for (int lane = 0; lane < count - m; ++lane)
            out[m + lane] = result[lane];
    }
}

template <typename D>
__attribute__ ((always_inline)) inline void decimateWith (const double* taps, int length, const double* samples, int count, double* out) noexcept
{
    // Four outputs at a time, each with its own accumulators, so their multiply-adds overlap. The
    // stride is a constant so that the windows' loads at equal offsets are seen to be the same
    // loads: output n + 2 reads at t what output n reads at t + 8.
    constexpr int parts = partsOfEight<D>, width = 8 / parts, stride = 4;
    int r = 0;
    for (; r + 4 <= count; r += 4)
    {
        const double* x = samples + r * stride;
        D sums[4][parts] = {};
        for (int t = 0; t < length; t += 8)
            for (int p = 0; p < parts; ++p)
            {
                const D h = loadVector<D> (taps + t + width * p);
                for (int n = 0; n < 4; ++n)
                    sums[n][p] += h * loadVector<D> (x + n * stride + t + width * p);
            }
        if constexpr (parts == 1)
        {
            const Double4 four = sumsOf (sums[0][0], sums[1][0], sums[2][0], sums[3][0]);
            storeVector (out + r, four);
        }
        else
        {
            for (int n = 0; n < 4; ++n)
                out[r + n] = sumOfParts<D> (sums[n]);
        }
    }

    for (; r < count; ++r)
    {
        D sum[parts] = {};
        for (int t = 0; t < length; t += 8)
            for (int p = 0; p < parts; ++p)
                sum[p] += loadVector<D> (taps + t + width * p) * loadVector<D> (samples + r * stride + t + width * p);
        out[r] = sumOfParts<D> (sum);
    }
}

// One version of each per instruction set, picked where called below (callers elsewhere come
// through the plain functions).
#define NIMBREL_RUN_VERSIONS(version, V)                                                                                          \
    version void scaledTanhInPlaceVersion (double* values, int count, double ceiling) noexcept                                    \
    {                                                                                                                             \
        mapInGroups<DoublesLike<V>> (values, values, count, [ceiling] (DoublesLike<V> v)                                          \
                                     __attribute__ ((always_inline)) { return scaledTanh (v, ceiling); });                        \
    }                                                                                                                             \
    version void logCoshRunVersion (const double* v, double* out, int count) noexcept                                             \
    {                                                                                                                             \
        mapInGroups<DoublesLike<V>> (v, out, count, [] (DoublesLike<V> x) __attribute__ ((always_inline)) { return logCosh (x); }); \
    }                                                                                                                             \
    version void naturalLogRunVersion (const double* in, double* out, int count) noexcept                                         \
    {                                                                                                                             \
        naturalLogWith<DoublesLike<V>> (in, out, count);                                                                          \
    }                                                                                                                             \
    version void expNonPositiveRunVersion (double* values, int count) noexcept                                                    \
    {                                                                                                                             \
        mapInGroups<DoublesLike<V>> (values, values, count, [] (DoublesLike<V> x)                                                 \
                                     __attribute__ ((always_inline)) { return expNonPositive (x); });                             \
    }                                                                                                                             \
    version void antiderivativeTanhRunVersion (const double* v, const double* a, double* out, int count) noexcept                 \
    {                                                                                                                             \
        antiderivativeTanhWith<DoublesLike<V>> (v, a, out, count);                                                                \
    }                                                                                                                             \
    version void decimateRunVersion (const double* taps, int length, const double* samples, int count, double* out) noexcept      \
    {                                                                                                                             \
        decimateWith<DoublesLike<V>> (taps, length, samples, count, out);                                                         \
    }
NIMBREL_FLOAT_VERSIONS (NIMBREL_RUN_VERSIONS)
#undef NIMBREL_RUN_VERSIONS
} // namespace

void scaledTanhInPlace (double* values, int count, double ceiling) noexcept { scaledTanhInPlaceVersion (values, count, ceiling); }

void logCoshRun (const double* v, double* out, int count) noexcept { logCoshRunVersion (v, out, count); }

void naturalLogRun (const double* in, double* out, int count) noexcept { naturalLogRunVersion (in, out, count); }

void expNonPositiveRun (double* values, int count) noexcept { expNonPositiveRunVersion (values, count); }

void antiderivativeTanhRun (const double* v, const double* a, double* out, int count) noexcept
{
    antiderivativeTanhRunVersion (v, a, out, count);
}

void decimateRun (const double* taps, int length, const double* samples, int count, double* out) noexcept
{
    decimateRunVersion (taps, length, samples, count, out);
}

NIMBREL_TARGET_CLONES
void lineValues (float* out, float start, float increment, int n) noexcept
{
    for (int k = 1; k <= n; ++k)
        out[k - 1] = start + (float) k * increment;
}

NIMBREL_TARGET_CLONES
void fourPhaseInterpolation (const double* tapMajor, const double* samples, int count, double* out) noexcept
{
    // Two steps per pass: the four phases of step r in the low half, of step r + 1 in the high.
    Double8 taps[10];
    for (int t = 0; t < 10; ++t)
        for (int lane = 0; lane < 8; ++lane)
            taps[t][lane] = tapMajor[4 * t + (lane & 3)];

    int r = 0;
    for (; r + 2 <= count; r += 2)
    {
        const double* x = samples + r;
        Double8 even = {}, odd = {};
        for (int t = 0; t < 10; t += 2)
        {
            even += taps[t] * Double8 { x[t], x[t], x[t], x[t], x[t + 1], x[t + 1], x[t + 1], x[t + 1] };
            odd += taps[t + 1] * Double8 { x[t + 1], x[t + 1], x[t + 1], x[t + 1], x[t + 2], x[t + 2], x[t + 2], x[t + 2] };
        }
        store8 (out + 4 * r, even + odd);
    }

    for (; r < count; ++r)
    {
        double sum[4] {};
        for (int t = 0; t < 10; ++t)
            for (int phase = 0; phase < 4; ++phase)
                sum[phase] += tapMajor[4 * t + phase] * samples[r + t];
        for (int phase = 0; phase < 4; ++phase)
            out[4 * r + phase] = sum[phase];
    }
}

namespace
{
// Taylor coefficients: 1 / k! for k = 0 .. 18, and (-1)^k / (2k + 1)! for the sine series.
constexpr std::array<double, 19> inverseFactorials = [] {
    std::array<double, 19> c {};
    double factorial = 1.0;
    for (size_t k = 0; k < c.size(); ++k)
    {
        factorial *= k > 0 ? (double) k : 1.0;
        c[k] = 1.0 / factorial;
    }
    return c;
}();

constexpr std::array<double, 9> sineCoefficients = [] {
    std::array<double, 9> c {};
    double factorial = 1.0;
    for (size_t k = 0; k < c.size(); ++k)
    {
        factorial *= k > 0 ? (double) ((2 * k) * (2 * k + 1)) : 1.0;
        c[k] = (k % 2 == 0 ? 1.0 : -1.0) / factorial;
    }
    return c;
}();
} // namespace

// A peaking section's zeros (sign 1) or poles (sign -1) for the lanes of D: the zeros' or the
// poles' a1 and a2, their sum at DC, and the number of range tests a lane fails. No division or
// square root: those are what a ramp's sections would otherwise wait on.
template <typename D>
struct PeakingHalf
{
    D a1, a2, dcSum, testsFailed;
};

template <typename D>
__attribute__ ((always_inline)) inline PeakingHalf<D> peakingHalf (D omega, D inverseQ, D decibels, D sign) noexcept
{
    // The zeros' damping is A / Q and the poles' 1 / (A Q), with A = 10^(dB / 40): both through
    // the exponential, of dB ln 10 / 40 and of its negation (the argument stays far from overflow
    // for the gains accepted below).
    const D damping = expNonPositive (decibels * sign * (2.302585092994045684 / 40.0)) * inverseQ;

    const D d = damping * omega / 2.0;

    // expm1(-d) by its Taylor series to degree 18 (remainder below 1e-17 for d <= 1), in Estrin's
    // scheme: x times the sum of x^j / (j + 1)! for j = 0 .. 17, the pairs evaluated side by side.
    const D x = -d;
    const D x2 = x * x, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8;
    const auto pair = [&x] (size_t j) __attribute__ ((always_inline))
    { return inverseFactorials[j + 1] + x * inverseFactorials[j + 2]; };
    const D quad0 = pair (0) + x2 * pair (2), quad1 = pair (4) + x2 * pair (6);
    const D quad2 = pair (8) + x2 * pair (10), quad3 = pair (12) + x2 * pair (14);
    const D series = (quad0 + x4 * quad1) + x8 * (quad2 + x4 * quad3) + x16 * pair (16);
    const D m = x * series;
    const D e = 1.0 + m;

    // Only sin^2 (v / 2) is needed, v = sqrt (w^2 - d^2): with z = (v / 2)^2 = (w^2 - d^2) / 4 it
    // is z S(z)^2, S(z) = sin (v / 2) / (v / 2) = the sum of (-z)^k / (2k + 1)! for k = 0 .. 8
    // (degree 17 in v / 2, remainder below 1e-22 for v <= 1), so no square root is taken.
    const D radicand = omega * omega - d * d;
    const D z = (radicand > 0.0 ? radicand : 0.0) * 0.25;
    const D z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const auto sinePair = [&z] (size_t k) __attribute__ ((always_inline))
    { return sineCoefficients[k] + z * sineCoefficients[k + 1]; };
    const D sine = (sinePair (0) + z2 * sinePair (2)) + z4 * (sinePair (4) + z2 * sinePair (6)) + z8 * sineCoefficients[8];
    const D sineSquared = z * (sine * sine);

    // Each test as 1 or 0, added up: GCC computes an or of comparison masks lane by lane in this
    // helper, which it lowers for the baseline before inlining it into the wider versions.
    const auto one = [] (auto test) __attribute__ ((always_inline)) { return test ? D {} + 1.0 : D {}; };
    return { -2.0 * e * (1.0 - 2.0 * sineSquared), // cos v = 1 - 2 sin^2 (v / 2)
             e * e, 4.0 * e * sineSquared + m * m,
             one (d > 1.0) + one (radicand < 0.0) + one (radicand > 1.0) + one (decibels > 400.0) + one (decibels < -400.0) };
}

// As many sections as D has lanes, their zeros and their poles as two vectors: two independent
// chains, which is what the latency of the series allows to overlap (zeros and poles of four
// sections in one vector of eight left AVX-512 slower than AVX2).
template <typename D>
__attribute__ ((always_inline)) inline void seriesPeakingGroup (const double* w, const double* inverseQuality, const double* gainDb,
                                                               const SectionArrays& sections, int at, bool* outside) noexcept
{
    const D omega = loadVector<D> (w), inverseQ = loadVector<D> (inverseQuality), decibels = loadVector<D> (gainDb);
    const PeakingHalf<D> zeros = peakingHalf (omega, inverseQ, decibels, D {} + 1.0);
    const PeakingHalf<D> poles = peakingHalf (omega, inverseQ, decibels, D {} - 1.0);

    // peakingSection for the group at once.
    const D scale = poles.dcSum / zeros.dcSum;
    const D b1 = scale * zeros.a1, b2 = scale * zeros.a2;
    const D failed = zeros.testsFailed + poles.testsFailed;
    storeVector (sections.b0 + at, scale);
    storeVector (sections.b1 + at, b1);
    storeVector (sections.b2 + at, b2);
    storeVector (sections.a1 + at, poles.a1);
    storeVector (sections.a2 + at, poles.a2);
    for (int k = 0; k < (int) (sizeof (D) / sizeof (double)); ++k)
        outside[at + k] = failed[k] > 0.0;
}

namespace
{
// One version per instruction set: groups of eight where the registers hold eight doubles, then
// of four. The groups are independent, so their series overlap.
#define NIMBREL_PEAKING_VERSION(version, V)                                                                                       \
    version void seriesPeakingSectionsVersion (const double* w, const double* inverseQuality, const double* gainDb, int count,   \
                                               const SectionArrays& sections, bool* outside) noexcept                             \
    {                                                                                                                             \
        int i = 0;                                                                                                                \
        if constexpr (sizeof (V) == 64)                                                                                           \
            for (; i + 8 <= count; i += 8)                                                                                        \
                seriesPeakingGroup<Double8> (w + i, inverseQuality + i, gainDb + i, sections, i, outside);                        \
        for (; i < count; i += 4)                                                                                                 \
            seriesPeakingGroup<Double4> (w + i, inverseQuality + i, gainDb + i, sections, i, outside);                            \
    }
NIMBREL_FLOAT_VERSIONS (NIMBREL_PEAKING_VERSION)
#undef NIMBREL_PEAKING_VERSION
} // namespace

void seriesPeakingSections (const double* w, const double* inverseQuality, const double* gainDb, int count, const SectionArrays& sections,
                            bool* outside) noexcept
{
    seriesPeakingSectionsVersion (w, inverseQuality, gainDb, count, sections, outside);
}

namespace
{
/** The four rows' dot products with two channels, the rows' values for taps [i, i + 16) given by
    rowAt (row, i) as SixteenOf<V>. */
template <typename V, typename RowAt>
__attribute__ ((always_inline)) inline void fourRowDotProductsOfTwoWith (RowAt&& rowAt, const float* first, const float* second, int length,
                                                                         float* firstOut, float* secondOut) noexcept
{
    // Each row is loaded once for both channels.
    using Sixteen = SixteenOf<V>;
    Sixteen a0, a1, a2, a3, b0, b1, b2, b3;
    for (int i = 0; i < length; i += 16)
    {
        const Sixteen x = Sixteen::load (first + i), y = Sixteen::load (second + i);
        const Sixteen r0 = rowAt (0, i), r1 = rowAt (1, i), r2 = rowAt (2, i), r3 = rowAt (3, i);
        a0 += r0 * x;
        b0 += r0 * y;
        a1 += r1 * x;
        b1 += r1 * y;
        a2 += r2 * x;
        b2 += r2 * y;
        a3 += r3 * x;
        b3 += r3 * y;
    }
    firstOut[0] = treeSum (a0);
    firstOut[1] = treeSum (a1);
    firstOut[2] = treeSum (a2);
    firstOut[3] = treeSum (a3);
    secondOut[0] = treeSum (b0);
    secondOut[1] = treeSum (b1);
    secondOut[2] = treeSum (b2);
    secondOut[3] = treeSum (b3);
}

/** combineKernel's value at index i, sixteen at a time. */
template <typename V>
__attribute__ ((always_inline)) inline SixteenOf<V> movedKernelAt (const float* k0, const float* b1, const float* b2, const float* b3, float g1,
                                                                 float g2, float g3, int i) noexcept
{
    using Sixteen = SixteenOf<V>;
    return Sixteen::load (b1 + i) * g1 + Sixteen::load (k0 + i) + Sixteen::load (b2 + i) * g2 + Sixteen::load (b3 + i) * g3;
}

/** The sensitivities alone, b1[i] g1 + b2[i] g2 + b3[i] g3: how far a kernel moves per unit of
    each gain. */
template <typename V>
__attribute__ ((always_inline)) inline SixteenOf<V> sensitivitiesAt (const float* b1, const float* b2, const float* b3, float g1, float g2,
                                                                   float g3, int i) noexcept
{
    using Sixteen = SixteenOf<V>;
    return Sixteen::load (b1 + i) * g1 + Sixteen::load (b2 + i) * g2 + Sixteen::load (b3 + i) * g3;
}

template <typename V>
__attribute__ ((always_inline)) inline void combineKernelWith (const float* k0, const float* b1, const float* b2, const float* b3,
                                                               const std::array<double, 3>& gains, float* out, int n) noexcept
{
    const auto g1 = (float) gains[0], g2 = (float) gains[1], g3 = (float) gains[2];
    for (int i = 0; i < n; i += 16)
        movedKernelAt<V> (k0, b1, b2, b3, g1, g2, g3, i).store (out + i);
}

template <typename V>
__attribute__ ((always_inline)) inline void fourRowDotProductsOfTwoOf (const float* rows, const float* first, const float* second, int length,
                                                                       float* firstOut, float* secondOut) noexcept
{
    fourRowDotProductsOfTwoWith<V> ([rows, length] (int row, int i) __attribute__ ((always_inline))
                                    { return SixteenOf<V>::load (rows + row * length + i); },
                                    first, second, length, firstOut, secondOut);
}

template <typename V>
__attribute__ ((always_inline)) inline void movedKernelDotProductsOfTwoWith (const float* k0, const float* b1, const float* b2, const float* b3,
                                                                             const std::array<double, 3>& gains, float* rows, const float* first,
                                                                             const float* second, int length, float* firstOut,
                                                                             float* secondOut) noexcept
{
    const auto g1 = (float) gains[0], g2 = (float) gains[1], g3 = (float) gains[2];
    fourRowDotProductsOfTwoWith<V> (
        [=] (int row, int i) __attribute__ ((always_inline))
        {
            const int at = row * length + i;
            const auto value = movedKernelAt<V> (k0, b1, b2, b3, g1, g2, g3, at);
            value.store (rows + at);
            return value;
        },
        first, second, length, firstOut, secondOut);
}

template <typename V>
__attribute__ ((always_inline)) inline std::array<float, 4> fourRowDotProductsWith (const float* rows, const float* samples, int length) noexcept
{
    using Sixteen = SixteenOf<V>;
    Sixteen sum0, sum1, sum2, sum3;
    for (int i = 0; i < length; i += 16)
    {
        const Sixteen x = Sixteen::load (samples + i);
        sum0 += Sixteen::load (rows + i) * x;
        sum1 += Sixteen::load (rows + length + i) * x;
        sum2 += Sixteen::load (rows + 2 * length + i) * x;
        sum3 += Sixteen::load (rows + 3 * length + i) * x;
    }
    return { treeSum (sum0), treeSum (sum1), treeSum (sum2), treeSum (sum3) };
}

template <typename V>
__attribute__ ((always_inline)) inline void lineKernelDotProductsOfTwoWith (const float* start, const float* slope, float position, float* rows,
                                                                            const float* first, const float* second, int length, float* firstOut,
                                                                            float* secondOut) noexcept
{
    using Sixteen = SixteenOf<V>;
    const auto at = [=] (int row, int i) __attribute__ ((always_inline))
    {
        const int index = row * length + i;
        return Sixteen::load (slope + index) * position + Sixteen::load (start + index);
    };
    if (rows == nullptr)
    {
        fourRowDotProductsOfTwoWith<V> (at, first, second, length, firstOut, secondOut);
        return;
    }
    fourRowDotProductsOfTwoWith<V> (
        [=] (int row, int i) __attribute__ ((always_inline))
        {
            const auto value = at (row, i);
            value.store (rows + row * length + i);
            return value;
        },
        first, second, length, firstOut, secondOut);
}

/** treeSum of each of sixteen accumulators, all at once: lane k is the sum of acc[k]'s lanes paired
    as treeSum pairs them (lane i with i + 8, then i + 4, then (0 + 2) + (1 + 3)), so the same
    value to the bit. The sixteen reductions share their shuffles and additions: each level adds
    two vectors' worth of halves at once. */
__attribute__ ((always_inline)) inline Float16 treeSumsOfSixteen (const Float16 (&acc)[16]) noexcept
{
    // Level one: [a's halves summed | b's halves summed].
    const auto halves = [] (Float16 a, Float16 b) __attribute__ ((always_inline))
    {
        return __builtin_shufflevector (a, b, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23)
               + __builtin_shufflevector (a, b, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    };
    // Level two: four accumulators' quarters summed, one to each 128-bit block.
    const auto quarters = [] (Float16 ab, Float16 cd) __attribute__ ((always_inline))
    {
        return __builtin_shufflevector (ab, cd, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27)
               + __builtin_shufflevector (ab, cd, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    };
    // Quarter vector m holds accumulators m, 4 + m, 8 + m and 12 + m in its blocks, so that the
    // last level leaves accumulator 4 L + m in lane m of block L: each in its own lane.
    const auto quarter = [&] (int m) __attribute__ ((always_inline))
    {
        return quarters (halves (acc[m], acc[4 + m]), halves (acc[8 + m], acc[12 + m]));
    };
    const Float16 q[4] = { quarter (0), quarter (1), quarter (2), quarter (3) };

    // Level three, per block: (0 + 2) and (1 + 3) of two quarter vectors, then their sum.
    const auto pairs = [] (Float16 a, Float16 b) __attribute__ ((always_inline))
    {
        return __builtin_shufflevector (a, b, 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12, 13, 28, 29)
               + __builtin_shufflevector (a, b, 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26, 27, 14, 15, 30, 31);
    };
    const Float16 r01 = pairs (q[0], q[1]), r23 = pairs (q[2], q[3]);
    return __builtin_shufflevector (r01, r23, 0, 2, 16, 18, 4, 6, 20, 22, 8, 10, 24, 26, 12, 14, 28, 30)
           + __builtin_shufflevector (r01, r23, 1, 3, 17, 19, 5, 7, 21, 23, 9, 11, 25, 27, 13, 15, 29, 31);
}

/** lineKernelDotProductsOfTwo for two host samples in one pass, at `position` and position + 1,
    their windows firstA, secondA and firstB, secondB: each kernel value is made as the one-sample
    pass makes it and the sums are reduced as it reduces them, so the same values to the bit.
    With AVX-512 the two host samples share the rows' loads and the reductions; narrower
    instruction sets take the two passes one after the other. */
template <typename V>
__attribute__ ((always_inline)) inline void lineKernelDotProductsOfTwoAtTwoWith (const float* start, const float* slope, float position,
                                                                                float* rows, const float* firstA, const float* secondA,
                                                                                const float* firstB, const float* secondB, int length,
                                                                                float* firstOut, float* secondOut) noexcept
{
    if constexpr (SixteenOf<V>::parts == 1)
    {
        // Accumulators: the first channel at A (rows 0-3) and at B, then the second channel's,
        // as named values so that they stay in registers.
        Float16 a0 {}, a1 {}, a2 {}, a3 {}, b0 {}, b1 {}, b2 {}, b3 {}, c0 {}, c1 {}, c2 {}, c3 {}, d0 {}, d1 {}, d2 {}, d3 {};
        const float next = position + 1.0f;
        for (int i = 0; i < length; i += 16)
        {
            const Float16 xa = load16 (firstA + i), xb = load16 (firstB + i), ya = load16 (secondA + i), yb = load16 (secondB + i);
            const auto row = [&] (int r, Float16& firstAtA, Float16& firstAtB, Float16& secondAtA, Float16& secondAtB)
                                 __attribute__ ((always_inline))
            {
                const int index = r * length + i;
                const Float16 d = load16 (slope + index), s = load16 (start + index);
                const Float16 ka = d * position + s, kb = d * next + s;
                if (rows != nullptr)
                    store16 (rows + index, kb);
                firstAtA += ka * xa;
                firstAtB += kb * xb;
                secondAtA += ka * ya;
                secondAtB += kb * yb;
            };
            row (0, a0, b0, c0, d0);
            row (1, a1, b1, c1, d1);
            row (2, a2, b2, c2, d2);
            row (3, a3, b3, c3, d3);
        }
        const Float16 all[16] = { a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3 };
        const Float16 sums = treeSumsOfSixteen (all);
        storeVector (firstOut, __builtin_shufflevector (sums, sums, 0, 1, 2, 3, 4, 5, 6, 7));
        storeVector (secondOut, __builtin_shufflevector (sums, sums, 8, 9, 10, 11, 12, 13, 14, 15));
    }
    else
    {
        lineKernelDotProductsOfTwoWith<V> (start, slope, position, nullptr, firstA, secondA, length, firstOut, secondOut);
        lineKernelDotProductsOfTwoWith<V> (start, slope, position + 1.0f, rows, firstB, secondB, length, firstOut + 4, secondOut + 4);
    }
}

// One version of each per instruction set, picked where called below (callers elsewhere come
// through the plain functions).
#define NIMBREL_KERNEL_VERSIONS(version, V)                                                                                       \
    version void combineKernelVersion (const float* k0, const float* b1, const float* b2, const float* b3,                       \
                                       const std::array<double, 3>& gains, float* out, int n) noexcept                            \
    {                                                                                                                             \
        combineKernelWith<V> (k0, b1, b2, b3, gains, out, n);                                                                     \
    }                                                                                                                             \
    version void fourRowDotProductsOfTwoVersion (const float* rows, const float* first, const float* second, int length,         \
                                                 float* firstOut, float* secondOut) noexcept                                      \
    {                                                                                                                             \
        fourRowDotProductsOfTwoOf<V> (rows, first, second, length, firstOut, secondOut);                                         \
    }                                                                                                                             \
    version void movedKernelDotProductsOfTwoVersion (const float* k0, const float* b1, const float* b2, const float* b3,         \
                                                     const std::array<double, 3>& gains, float* rows, const float* first,         \
                                                     const float* second, int length, float* firstOut, float* secondOut) noexcept \
    {                                                                                                                             \
        movedKernelDotProductsOfTwoWith<V> (k0, b1, b2, b3, gains, rows, first, second, length, firstOut, secondOut);            \
    }                                                                                                                             \
    version void combineSensitivitiesVersion (const float* b1, const float* b2, const float* b3, const std::array<double, 3>& gains,  \
                                              float* out, int n) noexcept                                                         \
    {                                                                                                                             \
        const auto g1 = (float) gains[0], g2 = (float) gains[1], g3 = (float) gains[2];                                          \
        for (int i = 0; i < n; i += 16)                                                                                           \
            sensitivitiesAt<V> (b1, b2, b3, g1, g2, g3, i).store (out + i);                                                       \
    }                                                                                                                             \
    version void lineKernelDotProductsOfTwoVersion (const float* start, const float* slope, float position, float* rows,          \
                                                    const float* first, const float* second, int length, float* firstOut,         \
                                                    float* secondOut) noexcept                                                    \
    {                                                                                                                             \
        lineKernelDotProductsOfTwoWith<V> (start, slope, position, rows, first, second, length, firstOut, secondOut);            \
    }                                                                                                                             \
    version void lineKernelDotProductsOfTwoAtTwoVersion (const float* start, const float* slope, float position, float* rows,     \
                                                         const float* firstA, const float* secondA, const float* firstB,          \
                                                         const float* secondB, int length, float* firstOut,                       \
                                                         float* secondOut) noexcept                                               \
    {                                                                                                                             \
        lineKernelDotProductsOfTwoAtTwoWith<V> (start, slope, position, rows, firstA, secondA, firstB, secondB, length, firstOut, \
                                                secondOut);                                                                       \
    }                                                                                                                             \
    version std::array<float, 4> fourRowDotProductsVersion (const float* rows, const float* samples, int length) noexcept        \
    {                                                                                                                             \
        return fourRowDotProductsWith<V> (rows, samples, length);                                                                 \
    }
NIMBREL_FLOAT_VERSIONS (NIMBREL_KERNEL_VERSIONS)
#undef NIMBREL_KERNEL_VERSIONS
} // namespace

void combineKernel (const float* k0, const float* b1, const float* b2, const float* b3, const std::array<double, 3>& gains, float* out,
                    int n) noexcept
{
    combineKernelVersion (k0, b1, b2, b3, gains, out, n);
}

void fourRowDotProductsOfTwo (const float* rows, const float* first, const float* second, int length, float* firstOut, float* secondOut) noexcept
{
    fourRowDotProductsOfTwoVersion (rows, first, second, length, firstOut, secondOut);
}

void movedKernelDotProductsOfTwo (const float* k0, const float* b1, const float* b2, const float* b3, const std::array<double, 3>& gains,
                                  float* rows, const float* first, const float* second, int length, float* firstOut, float* secondOut) noexcept
{
    movedKernelDotProductsOfTwoVersion (k0, b1, b2, b3, gains, rows, first, second, length, firstOut, secondOut);
}

void combineSensitivities (const float* b1, const float* b2, const float* b3, const std::array<double, 3>& gains, float* out, int n) noexcept
{
    combineSensitivitiesVersion (b1, b2, b3, gains, out, n);
}

void lineKernelDotProductsOfTwo (const float* start, const float* slope, float position, float* rows, const float* first, const float* second,
                                 int length, float* firstOut, float* secondOut) noexcept
{
    lineKernelDotProductsOfTwoVersion (start, slope, position, rows, first, second, length, firstOut, secondOut);
}

void lineKernelDotProductsOfTwoAtTwo (const float* start, const float* slope, float position, float* rows, const float* firstA,
                                      const float* secondA, const float* firstB, const float* secondB, int length, float* firstOut,
                                      float* secondOut) noexcept
{
    lineKernelDotProductsOfTwoAtTwoVersion (start, slope, position, rows, firstA, secondA, firstB, secondB, length, firstOut, secondOut);
}

std::array<float, 4> fourRowDotProducts (const float* rows, const float* samples, int length) noexcept
{
    return fourRowDotProductsVersion (rows, samples, length);
}

} // namespace nimbrel
