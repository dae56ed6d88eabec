/*
 * Limits a set of engine settings to their ranges and compares two sets exactly, leaving the
 * originals unchanged.
 */
#include "EngineParameters.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

namespace
{
float clampOr (float value, float low, float high, float fallback) noexcept
{
    // The finite test comes first because std::clamp would let NaN through; an infinity takes the
    // fallback too, so an infinite inputDb gives 0 dB, not 18.
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}

int32_t indexOr (int32_t value, int32_t count, int32_t fallback) noexcept
{
    return (value >= 0 && value < count) ? value : fallback;
}
} // namespace

// Exact float comparison: a NaN field makes a set differ even from itself.
bool EngineParameters::sameAs (const EngineParameters& o) const noexcept
{
    return model == o.model && saturation == o.saturation && inputDb == o.inputDb && lowCutHz == o.lowCutHz && lowCutSlope == o.lowCutSlope
           && lowCutEnabled == o.lowCutEnabled && highCutHz == o.highCutHz && highCutSlope == o.highCutSlope && highCutEnabled == o.highCutEnabled
           && makeupDb == o.makeupDb && mix == o.mix && velvetRaw == o.velvetRaw && fluxRaw == o.fluxRaw && cobaltRaw == o.cobaltRaw;
}

EngineParameters EngineParameters::sanitised() const noexcept
{
    // Starting from a copy carries the bool switches over untouched.
    EngineParameters p = *this;
    p.model = indexOr (model, 5, 0);
    p.saturation = clampOr (saturation, 0.0f, 1.0f, 0.0f);
    p.inputDb = clampOr (inputDb, -18.0f, 18.0f, 0.0f);
    p.lowCutHz = clampOr (lowCutHz, 20.0f, 5000.0f, 20.0f);
    // A bad index isn't moved to the nearest end: -1 gives 2, not 0.
    p.lowCutSlope = indexOr (lowCutSlope, 3, 2);
    p.highCutHz = clampOr (highCutHz, 40.0f, 22000.0f, 22000.0f);
    p.highCutSlope = indexOr (highCutSlope, 3, 2);
    p.makeupDb = clampOr (makeupDb, -9.0f, 9.0f, 0.0f);
    p.mix = clampOr (mix, 0.0f, 1.0f, 1.0f);
    return p;
}

} // namespace nimbrel
