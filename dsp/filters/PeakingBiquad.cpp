/*
 * Computes a peaking band's coefficients in the sign convention processBiquad expects, where a1
 * and a2 are subtracted.
 */
#include "PeakingBiquad.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

BiquadCoefficients designPeaking (double sampleRate, double frequency, double q, double gainDb) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double rate = std::max (sampleRate, 1.0);
    // The peak gain is a squared: 12 dB gives a near 2, so about 4 at the centre.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double fc = std::clamp (frequency, 0.001, std::max (0.45 * rate, 0.001));
    const double omega = 2.0 * pi * fc / rate;
    const double alpha = std::sin (omega) / (2.0 * std::max (q, 0.001));
    const double a0 = 1.0 + alpha / a;

    BiquadCoefficients c;
    c.b0 = (float) ((1.0 + alpha * a) / a0);
    c.b1 = (float) (-2.0 * std::cos (omega) / a0);
    c.a1 = c.b1;
    c.b2 = (float) ((1.0 - alpha * a) / a0);
    // At 0 dB a is 1, so b2 equals a2 and the section passes its input unchanged.
    c.a2 = (float) ((1.0 - alpha / a) / a0);
    return c;
}

} // namespace nimbrel
