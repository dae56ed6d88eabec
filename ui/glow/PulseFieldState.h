#pragma once

#include <array>
#include <cmath>

namespace nimbrel::ui
{

/** The glow's visual state: the editor's smoothed view of the controls and the audio. */
struct PulseFieldState
{
    float saturation = 0.0f;
    float ember = 0.0f;
    float energy = 0.0f;     // already scaled by the square root of the mix
    float transient = 0.0f;  // likewise
    double timeSeconds = 0.0;
    bool active = true;
    float flux = 0.0f;
    float velvet = 0.0f;
    float cobalt = 0.0f;
};

/** The clock's loop: every periodic term of the shader is a whole harmonic of it. */
inline constexpr double glowLoopSeconds = 909.0909090909091;

/** Cleans a state in place: floats to 0..1 (non-finite to 0), the clock wrapped into the loop. */
void cleanPulseFieldState (PulseFieldState& state) noexcept;

/** Whether two cleaned states are the same picture (floats within 1e-6, clock within 1e-9). */
bool samePulseFieldState (const PulseFieldState& a, const PulseFieldState& b) noexcept;

struct OrbPoint
{
    float x, y;
};

/** The three orbs (A, B, C) now, and 183.33, 366.67 and 550 ms ago, in the shader's world units. */
std::array<OrbPoint, 12> orbPositions (const PulseFieldState& cleaned) noexcept;

/** One step of the feed's smoothing: towards x with rise time r and fall time f, over dt seconds
    (a step longer than 0.1 s counts as 0.1 s). */
inline float smoothTowards (float current, float target, double dt, double rise, double fall) noexcept
{
    const double step = std::fmin (std::fmax (dt, 0.0), 0.1);
    const double a = std::exp (-step / (current < target ? rise : fall));
    return (float) (a * (current - target) + target);
}

/** The feed's loudness mapping: -54 dBFS and below to 0, -12 dBFS and above to 1, smooth between. */
inline float glowLevel (float amplitude) noexcept
{
    if (! std::isfinite (amplitude) || amplitude <= 0.0f)
        return 0.0f;
    const float d = std::fmax (20.0f * std::log10 (amplitude), -100.0f);
    const float u = std::fmin (std::fmax ((d + 54.0f) / 42.0f, 0.0f), 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

} // namespace nimbrel::ui
