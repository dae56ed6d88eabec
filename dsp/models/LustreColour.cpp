#include "LustreColour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel
{

using namespace LustreTables;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The two low-band and the two top-band sections form fourth-order Butterworth filters; the
// middle band and the power smoother are second order. K = 2Q.
constexpr double butterworth4Section1 = 1.082392200292394;
constexpr double butterworth4Section2 = 2.613125929752754;
constexpr double butterworth2 = 1.414213562373096;

float smoothStep (float z) noexcept
{
    return (3.0f - 2.0f * z) * z * z;
}
} // namespace

float LustreColour::reciprocalSquareRoot (float q) noexcept
{
    int32_t bits;
    std::memcpy (&bits, &q, sizeof (bits));
    bits = 0x5F375A86 - (bits >> 1);
    float y;
    std::memcpy (&y, &bits, sizeof (y));
    y = y * (1.5f - 0.5f * q * y * y);
    y = y * (1.5f - 0.5f * q * y * y);
    return y;
}

void LustreColour::prepare (double hostRate, double oversampledRate)
{
    const double rate = std::max (oversampledRate, 1.0);
    const double ceiling = 0.45 * rate;

    const auto design = [rate] (bool highpass, double frequency, double k)
    {
        const double omega = 2.0 * pi * frequency / rate;
        const double cosine = std::cos (omega);
        const double alpha = std::sin (omega) / k;
        const double a0 = 1.0 + alpha;
        Biquad f;
        f.b0 = f.b2 = (highpass ? (1.0 + cosine) : (1.0 - cosine)) / 2.0 / a0;
        f.b1 = (highpass ? -(1.0 + cosine) : (1.0 - cosine)) / a0;
        f.a1 = -2.0 * cosine / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    };

    biquads[lowStage1] = design (false, std::min (ceiling, 200.0), butterworth4Section1);
    biquads[lowStage2] = design (false, std::min (ceiling, 200.0), butterworth4Section2);
    biquads[middleBand] = design (false, std::min (ceiling, 2000.0), butterworth2);
    biquads[topStage1] = design (true, std::min (ceiling, 4000.0), butterworth4Section1);
    biquads[topStage2] = design (true, std::min (ceiling, 4000.0), butterworth4Section2);
    biquads[powerSmoother] = design (false, std::min (ceiling, 10.0), butterworth2);

    const auto allpassCoefficient = [rate] (double frequency)
    {
        const double t = std::tan (frequency * pi / rate);
        return (t - 1.0) / (t + 1.0);
    };
    allpass60 = allpassCoefficient (60.0);
    allpass7k = allpassCoefficient (7000.0);

    // Measured at 48 kHz and 96 kHz; other rates interpolate, held at the nearer end outside.
    rateWeight = (float) std::clamp ((std::max (hostRate, 1.0) - 48000.0) / 48000.0, 0.0, 1.0);
    const ColourTable* at48k[numWeightTables] = { &cosine1At48k, &sine1At48k, &cosine2At48k, &sine2At48k };
    const ColourTable* at96k[numWeightTables] = { &cosine1At96k, &sine1At96k, &cosine2At96k, &sine2At96k };

    for (int table = 0; table < numWeightTables; ++table)
        for (int level = 0; level < numColourLevels; ++level)
            for (int node = 0; node < numColourNodes; ++node)
            {
                for (int n = 0; n < numHarmonics; ++n)
                {
                    const float low = (*at48k[table])[level][node][n];
                    weights[table][level][node][n] = low + ((*at96k[table])[level][node][n] - low) * rateWeight;
                }
                cubicCoefficients[level][node] = cubicAt48k[level][node] + (cubicAt96k[level][node] - cubicAt48k[level][node]) * rateWeight;
            }

    cachedSaturation = -1.0f;
    reset();
    prepared = true;
}

void LustreColour::reset() noexcept
{
    std::memset (biquadState, 0, sizeof (biquadState));
    std::memset (allpassState, 0, sizeof (allpassState));
}

float LustreColour::runBiquad (const Biquad& f, double* z, float x) noexcept
{
    const double y = f.b0 * x + z[0];
    z[0] = f.b1 * x - f.a1 * y + z[1];
    z[1] = f.b2 * x - f.a2 * y;

    if (! std::isfinite (y) || ! std::isfinite (z[0]) || ! std::isfinite (z[1]))
    {
        z[0] = z[1] = 0.0;
        return 0.0f;
    }
    return (float) y;
}

float LustreColour::runAllpass (double c, double& z, float x) noexcept
{
    const double y = c * x + z;
    z = x - c * y;

    if (! std::isfinite (y) || ! std::isfinite (z))
    {
        z = 0.0;
        return 0.0f;
    }
    return (float) y;
}

void LustreColour::updateSaturationWeights (float s) noexcept
{
    if (s == cachedSaturation)
        return;

    cachedSaturation = s;
    const float position = 2.0f * s;
    const int lower = std::min ((int) position, numColourNodes - 2);
    const float fraction = position - (float) lower;

    for (int level = 0; level < numColourLevels; ++level)
    {
        for (int table = 0; table < numWeightTables; ++table)
            for (int n = 0; n < numHarmonics; ++n)
            {
                const float a = weights[table][level][lower][n];
                levelWeights[table][level][n] = a + (weights[table][level][lower + 1][n] - a) * fraction;
            }

        const float a = cubicCoefficients[level][lower];
        levelCubic[level] = a + (cubicCoefficients[level][lower + 1] - a) * fraction;
    }
}

float LustreColour::process (int channel, float x, float s) noexcept
{
    if (! prepared || channel < 0 || channel >= maxChannels)
        return 0.0f;

    x = std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
    s = std::isfinite (s) ? std::clamp (s, 0.0f, 1.0f) : 0.0f;

    auto& z = biquadState[channel];
    const float low = runBiquad (biquads[lowStage2], z[lowStage2], runBiquad (biquads[lowStage1], z[lowStage1], x));
    const float high = runBiquad (biquads[topStage2], z[topStage2], runBiquad (biquads[topStage1], z[topStage1], x));
    const float highShifted = runAllpass (allpass7k, allpassState[channel][1], high);
    const float middle = runBiquad (biquads[middleBand], z[middleBand], x);
    const float middleShifted = runAllpass (allpass60, allpassState[channel][0], middle);

    const float clampedLow = std::clamp (low, -8.0f, 8.0f);
    float power = runBiquad (biquads[powerSmoother], z[powerSmoother], clampedLow * clampedLow);
    power = std::isfinite (power) ? std::clamp (power, 0.0f, 64.0f) : 0.0f;

    // The middle band's phase as cosine and sine, normalised by the low band's level.
    const float r = reciprocalSquareRoot (std::max (power, gateFloor));
    const float w = std::clamp (r * middle * 0.70710677f, -1.0f, 1.0f);
    const float v = std::clamp (r * middleShifted * 0.70710677f, -1.0f, 1.0f);

    const float gate = smoothStep (std::clamp ((power - gateFloor) / 1.5750002e-5f, 0.0f, 1.0f));
    const float env = smoothStep (std::clamp ((power - 0.0050716614f) / 0.075308524f, 0.0f, 1.0f));

    // Chebyshev recursions: T(k) = cos (k theta), v U(k - 1) = sin (k theta).
    float t[11], u[10];
    t[0] = 1.0f;
    t[1] = w;
    for (int k = 1; k < 10; ++k)
        t[k + 1] = 2.0f * w * t[k] - t[k - 1];
    u[0] = 1.0f;
    u[1] = 2.0f * w;
    for (int k = 1; k < 9; ++k)
        u[k + 1] = 2.0f * w * u[k] - u[k - 1];

    updateSaturationWeights (s);

    float sum1 = 0.0f, sum2 = 0.0f;
    for (int n = 0; n < numHarmonics; ++n)
    {
        const auto at = [&] (int table)
        {
            const float low = levelWeights[table][0][n];
            return low + (levelWeights[table][1][n] - low) * env;
        };
        const int k = harmonicNumbers[n];
        sum1 += at (cosine1) * t[k] + at (sine1) * v * u[k - 1];
        sum2 += at (cosine2) * t[k] + at (sine2) * v * u[k - 1];
    }

    const float cubic = levelCubic[0] + (levelCubic[1] - levelCubic[0]) * env;
    const float h = std::clamp (high, -4.0f, 4.0f);
    const float hs = std::clamp (highShifted, -4.0f, 4.0f);
    const float y = (hs * std::clamp (sum2, -0.75f, 0.75f) + h * std::clamp (sum1, -0.75f, 0.75f)) * gate + cubic * h * h * h;

    return std::isfinite (y) ? std::clamp (y, -0.25f, 0.25f) : 0.0f;
}

} // namespace nimbrel
