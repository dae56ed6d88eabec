#pragma once

#include "../data/LustreTables.h"

namespace nimbrel
{

/** Lustre's harmonic colour: harmonics of the middle band's phase, weighted by the low band's
    level and the saturation, modulate the top band (intermodulation colour). Runs at 16x. */
class LustreColour
{
public:
    static constexpr int maxChannels = 2;
    static constexpr float gateFloor = 2.5000003e-7f; // low-band power below about -66 dB: no colour

    void prepare (double hostRate, double oversampledRate);
    void reset() noexcept;

    /** The colour added to channel ch for input x at saturation s; 0 until prepared. */
    float process (int channel, float x, float s) noexcept;

    /** Both channels at once (the same arithmetic, two lanes wide). */
    void processPair (float left, float right, float s, float& leftColour, float& rightColour) noexcept;

    /** The rate weight V between the 48 kHz (0) and 96 kHz (1) tables. */
    float getRateWeight() const noexcept { return rateWeight; }
    float weight (int table, int level, int node, int harmonic) const noexcept { return weights[table][level][node][harmonic]; }
    float cubic (int level, int node) const noexcept { return cubicCoefficients[level][node]; }

    /** The reciprocal square root as computed per sample: integer estimate and two Newton steps. */
    static float reciprocalSquareRoot (float q) noexcept;

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    template <typename Lanes>
    typename Lanes::Float processLanes (typename Lanes::Float x, float s, int channel) noexcept;
    void updateSaturationWeights (float s) noexcept;

    enum
    {
        lowStage1,
        lowStage2,
        middleBand,
        topStage1,
        topStage2,
        powerSmoother,
        numBiquads
    };

    enum
    {
        cosine1,
        sine1,
        cosine2,
        sine2,
        numWeightTables
    };

    static constexpr int numHarmonics = LustreTables::numHarmonics;

    Biquad biquads[numBiquads];
    double allpass60 = 0.0, allpass7k = 0.0;
    // Filter states, channel innermost so both channels load as one two-lane value.
    alignas (16) double biquadState[numBiquads][2][maxChannels] {};
    alignas (16) double allpassState[2][maxChannels] {};

    float rateWeight = 0.0f;
    float weights[numWeightTables][LustreTables::numColourLevels][LustreTables::numColourNodes][numHarmonics] {};
    float cubicCoefficients[LustreTables::numColourLevels][LustreTables::numColourNodes] {};

    // The weights at the current saturation, per level; recomputed only when s changes.
    float cachedSaturation = -1.0f;
    // Per table and harmonic: the low level's weight and the step from low to high level, at
    // the cached saturation.
    float levelWeights[numWeightTables][numHarmonics] {};
    float levelSteps[numWeightTables][numHarmonics] {};
    // The same values twice over, so the two-channel path loads them as ready-made pairs.
    alignas (8) float pairedWeights[numWeightTables][numHarmonics][2] {};
    alignas (8) float pairedSteps[numWeightTables][numHarmonics][2] {};
    float cubicLow = 0.0f, cubicStep = 0.0f;

    bool prepared = false;
};

} // namespace nimbrel
