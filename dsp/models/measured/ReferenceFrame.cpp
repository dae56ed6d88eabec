/*
 * Supplies the fixed numerical pieces of the measured models: a bounded host rate, the closest
 * measured rate, rounding with exact ties, biquad coefficients and the FIR taps of the Clean path.
 * matchedPeakingSection calls matchedPoles once for the zeros and once for the poles, and
 * peakingSection joins the two. The functions keep no state, so their order of use is free.
 */
#include "ReferenceFrame.h"

#include "../../oversampling/FirDesign.h"

#include <limits>

namespace nimbrel
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

} // namespace

// The poles are exp(-d ± jv), so 1 + a1 + a2 equals (1 - e)^2 + 4e sin^2(v/2), which keeps its
// digits when the poles crowd near z = 1 at low frequencies. A negative q means real poles: cos
// and sin become cosh and sinh, and the second term changes sign.
PolePair matchedPoles (double omega, double damping, double f) noexcept
{
    const double w = omega / f;
    const double d = damping * w / 2.0;
    const double e = std::exp (-d);
    const double m = std::expm1 (-d);
    const double a2 = e * e;
    const double q = w * w - d * d;

    if (q >= 0.0)
    {
        const double v = std::sqrt (q);
        const double s = std::sin (v / 2.0);
        return { -2.0 * e * std::cos (v), a2, 4.0 * e * s * s + m * m };
    }

    const double v = std::sqrt (-q);
    const double s = std::sinh (v / 2.0);
    return { -2.0 * e * std::cosh (v), a2, m * m - 4.0 * e * s * s };
}

double sanitiseHostRate (double hostRate) noexcept
{
    // Tested first because std::clamp hands a NaN back unchanged.
    if (! std::isfinite (hostRate))
        return 48000.0;

    return std::clamp (hostRate, 1000.0, 4000000.0);
}

int nearestReferenceEntry (double hostRate, const std::array<bool, 6>& usable) noexcept
{
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();

    for (size_t i = 0; i < referenceRates.size(); ++i)
    {
        if (! usable[i])
            continue;

        // Ratios decide, not differences: 66000 Hz goes to 88200 (0.29) rather than 48000 (0.32),
        // though 48000 is closer in Hz.
        const double distance = std::abs (std::log (referenceRates[i] / hostRate));

        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = (int) i;
        }
    }

    return best;
}

double roundEvenHundredths (double y) noexcept
{
    const double scaled = 100.0 * y;
    double r = std::floor (scaled + 0.5);

    // The floor rounds ties upwards, so an odd result is stepped down: 0.125 gives 12.5, then 13,
    // then 0.12, while 0.375 stays at 0.38.
    if (r - scaled == 0.5 && std::fmod (r, 2.0) != 0.0)
        r -= 1.0;

    return r / 100.0;
}

DoubleBiquad referencePostLowpass() noexcept
{
    return { 0.02023481833507932, 0.04046963667015864, 0.02023481833507932, -1.572790032657215, 0.6537293059975323 };
}

DoubleBiquad referenceDcBlocker (double f4) noexcept
{
    const double omega = twoPi * 5.0 / f4;
    const double alpha = std::sin (omega) / 1.5035567478836522;
    const double a0 = 1.0 + alpha;
    const double cosOmega = std::cos (omega);

    DoubleBiquad section;
    section.b0 = (1.0 + cosOmega) / 2.0 / a0;
    section.b1 = -(1.0 + cosOmega) / a0;
    section.b2 = section.b0;
    section.a1 = -2.0 * cosOmega / a0;
    section.a2 = (1.0 - alpha) / a0;
    return section;
}

DoubleBiquad matchedPeakingSection (double frequency, double quality, double gainDb, double f4) noexcept
{
    // The square root of the linear gain, since the zeros' damping is a squared times that of the
    // poles.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double omega = twoPi * frequency;
    return peakingSection (matchedPoles (omega, a / quality, f4), matchedPoles (omega, 1.0 / (a * quality), f4));
}

std::vector<double> cleanPathInterpolatorRows()
{
    const auto taps = designKaiserLowpass (39, 0.125, 11.0, 4.0);
    return splitPolyphase (taps.data(), 39, 4, 10);
}

std::vector<double> cleanPathDecimator (int taps, bool sharpen)
{
    auto design = designKaiserLowpass (taps, 0.125, 11.0, 1.0);

    if (sharpen)
    {
        // The weights sum to 1, which keeps the DC gain; the full convolution adds two taps.
        const double shape[3] = { -0.125, 1.25, -0.125 };
        std::vector<double> convolved (design.size() + 2, 0.0);

        for (size_t i = 0; i < design.size(); ++i)
            for (size_t k = 0; k < 3; ++k)
                convolved[i + k] += design[i] * shape[k];

        design = std::move (convolved);
    }

    std::reverse (design.begin(), design.end());
    return design;
}

} // namespace nimbrel
