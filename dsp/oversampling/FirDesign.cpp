#include "FirDesign.h"

#include "../core/Float16.h"

#include <cmath>

namespace nimbrel
{

namespace
{
constexpr double pi = 3.14159265358979323846;
}

double besselI0 (double x)
{
    const double quarterXSquared = 0.25 * x * x;
    double sum = 1.0;
    double term = 1.0;

    for (int k = 1; k < 64; ++k)
    {
        term *= quarterXSquared / ((double) k * (double) k);

        if (term < 1.0e-17 * sum)
            break;

        sum += term;
    }

    return sum;
}

std::vector<double> designKaiserLowpass (int count, double cutoff, double beta, double gain)
{
    std::vector<double> taps ((size_t) std::max (count, 0), 0.0);

    if (count <= 0)
        return taps;

    const double centre = 0.5 * (count - 1);
    const double f = 2.0 * cutoff;
    const double windowNorm = besselI0 (beta);
    double sum = 0.0;

    for (int i = 0; i < count; ++i)
    {
        const double d = i - centre;
        const double x = f * d;
        const double sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
        // A single tap has no window edge: treat it as the window's centre.
        const double r = centre > 0.0 ? d / centre : 0.0;
        const double window = besselI0 (beta * std::sqrt (std::max (1.0 - r * r, 0.0))) / windowNorm;
        taps[(size_t) i] = f * sinc * window;
        sum += taps[(size_t) i];
    }

    if (sum != 0.0)
        for (auto& tap : taps)
            tap *= gain / sum;

    return taps;
}

std::vector<double> splitPolyphase (const double* taps, int numTaps, int phases, int length)
{
    std::vector<double> rows ((size_t) std::max (phases * length, 0), 0.0);

    for (int phase = 0; phase < phases; ++phase)
        for (int j = 0; j < length; ++j)
            if (phase + phases * j < numTaps)
                rows[(size_t) (phase * length + (length - 1 - j))] = taps[phase + phases * j];

    return rows;
}

BuiltClones builtClones() noexcept
{
    BuiltClones built;
#if defined(NIMBREL_CLONES_BUILT_V3)
    built.x86_64_v3 = true;
#endif
#if defined(NIMBREL_CLONES_BUILT_V4)
    built.x86_64_v4 = true;
#endif
    return built;
}

namespace
{
/** The dot products of the coefficients with `count` windows, window k from samples + k stride,
    into out[k]: the coefficients are loaded once for all of them. Each window's products are
    summed in the same order whatever the count: two independent vector accumulators (to keep
    multiply-adds in flight instead of waiting on one accumulator's latency), their sum, then the
    products past the last whole vector. */
template <typename V, int count>
__attribute__ ((always_inline)) inline void dotProductsWith (const float* coefficients, const float* samples, int stride, int n, float* out) noexcept
{
    using Sixteen = SixteenOf<V>;
    Sixteen first[count], second[count];
    int i = 0;

    for (; i + 32 <= n; i += 32)
    {
        const Sixteen low = Sixteen::load (coefficients + i), high = Sixteen::load (coefficients + i + 16);
        for (int k = 0; k < count; ++k)
        {
            first[k] += low * Sixteen::load (samples + k * stride + i);
            second[k] += high * Sixteen::load (samples + k * stride + i + 16);
        }
    }

    if (i + 16 <= n)
    {
        const Sixteen low = Sixteen::load (coefficients + i);
        for (int k = 0; k < count; ++k)
            first[k] += low * Sixteen::load (samples + k * stride + i);
        i += 16;
    }

    for (int k = 0; k < count; ++k)
    {
        float sum = sumOf (first[k] + second[k]);
        for (int j = i; j < n; ++j)
            sum += coefficients[j] * samples[k * stride + j];
        out[k] = sum;
    }
}

// The versions are picked where they are called in this file, so callers elsewhere come through
// the plain function.
#define NIMBREL_DOT_PRODUCT_VERSION(version, V)                                                                                   \
    version float dotProductVersion (const float* coefficients, const float* samples, int n) noexcept                             \
    {                                                                                                                             \
        float sum;                                                                                                                \
        dotProductsWith<V, 1> (coefficients, samples, 0, n, &sum);                                                                \
        return sum;                                                                                                               \
    }                                                                                                                             \
    version void dotProductsOfFourVersion (const float* coefficients, const float* samples, int stride, int n, float* out) noexcept \
    {                                                                                                                             \
        dotProductsWith<V, 4> (coefficients, samples, stride, n, out);                                                            \
    }
NIMBREL_FLOAT_VERSIONS (NIMBREL_DOT_PRODUCT_VERSION)
#undef NIMBREL_DOT_PRODUCT_VERSION
} // namespace

float dotProduct (const float* coefficients, const float* samples, int n) noexcept
{
    return dotProductVersion (coefficients, samples, n);
}

void dotProductsOfFour (const float* coefficients, const float* samples, int stride, int n, float* out) noexcept
{
    dotProductsOfFourVersion (coefficients, samples, stride, n, out);
}

} // namespace nimbrel
