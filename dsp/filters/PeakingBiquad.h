#pragma once

#include <cmath>

namespace nimbrel
{

/** Single-precision biquad coefficients, a0 normalised to 1. */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

/** Peaking equaliser (the audio-EQ-cookbook form), designed in double precision. The frequency is
    held between 0.001 Hz and 0.45 of the sample rate. */
BiquadCoefficients designPeaking (double sampleRate, double frequency, double q, double gainDb) noexcept;

/** States below this are cleared (far below anything audible, far above the denormal range). */
inline constexpr float kVanishingFilterState = 1.0e-30f;

/** One sample through a transposed direct form II biquad with states z1, z2. */
inline float processBiquad (const BiquadCoefficients& c, float x, float& z1, float& z2) noexcept
{
    const float y = c.b0 * x + z1;
    z1 = c.b1 * x - c.a1 * y + z2;
    z2 = c.b2 * x - c.a2 * y;
    return y;
}

/** Clears a section whose two states have both vanished, or that is no longer finite: near the
    smallest normal float the flushing of denormal products to zero can keep a tiny limit cycle
    going for ever, and silence would never come back as exact zeros. Both states go together, as
    clearing one alone leaves the other to circulate. Called on a flush cadence rather than every
    sample, where the check would sit inside the recurrence. */
inline void clearVanishedSection (float& z1, float& z2) noexcept
{
    const bool vanished = std::abs (z1) < kVanishingFilterState && std::abs (z2) < kVanishingFilterState;
    if (vanished || ! std::isfinite (z1 + z2))
        z1 = z2 = 0.0f;
}

} // namespace nimbrel
