#pragma once

#include <cstdint>

namespace nimbrel
{

/** The settings the processor hands to the engine once per block, in engine units
    (linear 0..1 for saturation and mix, dB for gains, Hz for cut frequencies). */
struct EngineParameters
{
    int32_t model = 0;
    float saturation = 0.0f;
    float inputDb = 0.0f;
    float lowCutHz = 20.0f;
    int32_t lowCutSlope = 0;
    bool lowCutEnabled = false;
    float highCutHz = 22000.0f;
    int32_t highCutSlope = 0;
    bool highCutEnabled = false;
    float makeupDb = 0.0f;
    float mix = 1.0f;
    bool velvetRaw = false;
    bool fluxRaw = false;
    bool cobaltRaw = false;

    /** A copy with every field inside its range; non-finite values take their fallbacks. */
    EngineParameters sanitised() const noexcept;

    /** Every field the same. */
    bool sameAs (const EngineParameters& other) const noexcept;
};

} // namespace nimbrel
