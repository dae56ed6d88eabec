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
template <typename V>
__attribute__ ((always_inline)) inline float dotProductWith (const float* coefficients, const float* samples, int n) noexcept
{
    // Two independent vector accumulators keep multiply-adds in flight instead of waiting on one
    // accumulator's latency.
    using Sixteen = SixteenOf<V>;
    Sixteen first, second;
    int i = 0;

    for (; i + 32 <= n; i += 32)
    {
        first += Sixteen::load (coefficients + i) * Sixteen::load (samples + i);
        second += Sixteen::load (coefficients + i + 16) * Sixteen::load (samples + i + 16);
    }

    if (i + 16 <= n)
    {
        first += Sixteen::load (coefficients + i) * Sixteen::load (samples + i);
        i += 16;
    }

    float sum = sumOf (first + second);
    for (; i < n; ++i)
        sum += coefficients[i] * samples[i];

    return sum;
}

// The versions are picked where they are called in this file, so callers elsewhere come through
// the plain function.
#define NIMBREL_DOT_PRODUCT_VERSION(version, V)                                                                                   \
    version float dotProductVersion (const float* coefficients, const float* samples, int n) noexcept                             \
    {                                                                                                                             \
        return dotProductWith<V> (coefficients, samples, n);                                                                      \
    }
NIMBREL_FLOAT_VERSIONS (NIMBREL_DOT_PRODUCT_VERSION)
#undef NIMBREL_DOT_PRODUCT_VERSION
} // namespace

float dotProduct (const float* coefficients, const float* samples, int n) noexcept
{
    return dotProductVersion (coefficients, samples, n);
}

} // namespace nimbrel
