/*
 * Cleans and compares visual states, and computes on the CPU where the orbs are. Cleaning comes
 * first: the comparison and the orb paths both assume levels in 0..1 and a clock inside the loop.
 * Positions depend on the state alone, so past points are found by evaluating the same paths at
 * earlier phases, with no history kept.
 */
#include "PulseFieldState.h"

#include <algorithm>

namespace nimbrel::ui
{

namespace
{
float unit (float x) noexcept
{
    return std::isfinite (x) ? std::clamp (x, 0.0f, 1.0f) : 0.0f;
}

float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

void cleanPulseFieldState (PulseFieldState& state) noexcept
{
    for (auto* value : { &state.saturation, &state.ember, &state.energy, &state.transient, &state.flux, &state.velvet, &state.cobalt })
        *value = unit (*value);

    if (! std::isfinite (state.timeSeconds))
    {
        state.timeSeconds = 0.0;
    }
    else
    {
        // fmod keeps the sign of its input: -1 s stays -1 and becomes about 908.09 after the
        // addition.
        state.timeSeconds = std::fmod (state.timeSeconds, glowLoopSeconds);
        if (state.timeSeconds < 0.0)
            state.timeSeconds += glowLoopSeconds;
    }
}

bool samePulseFieldState (const PulseFieldState& a, const PulseFieldState& b) noexcept
{
    const auto near = [] (float x, float y) { return std::abs (x - y) <= 1.0e-6f; };
    return near (a.saturation, b.saturation) && near (a.ember, b.ember) && near (a.energy, b.energy) && near (a.transient, b.transient)
           && std::abs (a.timeSeconds - b.timeSeconds) <= 1.0e-9 && a.active == b.active && near (a.flux, b.flux) && near (a.velvet, b.velvet)
           && near (a.cobalt, b.cobalt);
}

std::array<OrbPoint, 12> orbPositions (const PulseFieldState& s) noexcept
{
    const float p = (float) (s.timeSeconds * 6.283185307179586 / glowLoopSeconds);

    // The shader's own audio shaping.
    const float g = 0.8f * s.saturation + 0.2f;
    // Same as the shader's smoothstep from 0.03 to 0.78, whose width is 0.75.
    const float e = std::clamp ((s.energy - 0.03f) / 0.75f, 0.0f, 1.0f);
    const float energy = finiteOrZero (e * e * (3.0f - 2.0f * e) * g);
    const float t = std::clamp ((s.transient - 0.008f) / 0.372f, 0.0f, 1.0f);
    const float transient = finiteOrZero (t * t * (3.0f - 2.0f * t) * g);
    const float hit = finiteOrZero (transient * transient * (3.0f - 2.0f * transient));
    // Size of the fast wobble added to each path: 0.025 at rest, up to 0.115 at full energy and
    // hit.
    const float w = 0.025f + 0.035f * energy + 0.055f * hit;

    // Each sine takes a whole multiple of q, so the paths close at the loop's end and a negative q
    // just after the wrap is still valid. The current w is used for past samples too.
    const auto at = [w] (float q, int orb) -> OrbPoint
    {
        switch (orb)
        {
            case 0:
                return { 0.52f * std::sin (71.0f * q + 0.4f) - 1.05f + 0.1f * std::sin (137.0f * q + 2.0f) + w * std::sin (149.0f * q + 0.2f),
                         w * std::cos (127.0f * q + 1.7f) + 0.26f * std::sin (83.0f * q + 1.1f) - 0.03f };
            case 1:
                return { 0.5f * std::sin (67.0f * q + 2.7f) + 1.02f + 0.09f * std::sin (131.0f * q + 0.3f) + w * std::sin (139.0f * q + 2.6f),
                         0.25f * std::sin (79.0f * q + 4.0f) + 0.05f + w * std::cos (151.0f * q + 0.5f) };
            default:
                return { w * std::sin (157.0f * q + 4.1f) + 0.68f * std::sin (73.0f * q + 4.5f),
                         0.29f * std::sin (89.0f * q + 0.8f) - 0.06f + w * std::cos (143.0f * q + 3.0f) };
        }
    };

    // Ages as loop phase: 0.18333 s * 2 pi / 909.09 s = 0.001267, then twice and three times that.
    // They must be recomputed if the loop length changes.
    const float offsets[4] = { 0.0f, 0.0012671091f, 0.0025342181f, 0.003801327f };
    std::array<OrbPoint, 12> points {};
    for (int sample = 0; sample < 4; ++sample)
        for (int orb = 0; orb < 3; ++orb)
            points[(size_t) (3 * sample + orb)] = at (p - offsets[sample], orb);
    return points;
}

} // namespace nimbrel::ui
