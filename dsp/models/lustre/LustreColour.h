#pragma once

#include "../../data/LustreTables.h"
#include "../../core/SampleChecks.h"
#include "../../core/FlushCadence.h"

namespace nimbrel
{

/** Lustre's harmonic colour: harmonics of the middle band's phase, weighted by the low band's
    level and the saturation, modulate the top band (intermodulation colour). Runs at 16x. */
class LustreColour
{
public:
    static constexpr int maxChannels = 2;
    /** The most samples processPairBlock takes at once: its filters run through them in pieces
        of at most one flush interval, then the colour is computed over the whole run. Long runs
        make the per-run work (checks of the controls, the weights made vector-wide) rarer. */
    static constexpr int maxPairRun = 256;
    static constexpr float gateFloor = 2.5000003e-7f; // low-band power below about -66 dB: no colour

    void prepare (double hostRate, double oversampledRate);
    void reset() noexcept;
    /** Every filter state exactly zero. */
    /** Keeps in step over n samples of silence that were not processed (the colour was silent). */
    void skipSilentSamples (long n) noexcept
    {
        for (auto& cadence : flushCadence)
            cadence.skip (n);
    }

    bool isSilent() const noexcept { return allBitsZero (state1, numLanes) && allBitsZero (state2, numLanes); }

    /** The colour added to channel ch for input x at saturation s; 0 until prepared. */
    float process (int channel, float x, float s) noexcept;

    /** Both channels over a run of samples with their own controls: the filters run sample by
        sample two lanes wide, then the colour itself is computed for many samples at once. */
    void processPairBlock (const float* left, const float* right, const float* s, float* leftColour, float* rightColour, int n) noexcept;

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

    /** The band signals the colour is made from, for one sample and channel. */
    template <typename F>
    struct Bands
    {
        F power, middle, middleShifted, high, highShifted;
    };

    /** Clears the states of any section that is no longer finite. */
    void clearNonFiniteStates() noexcept;
    /** Clears a channel's states of any section that has decayed to nothing. */
    void clearVanishedStates (int channel) noexcept;

    /** One channel's filters for one sample. */
    Bands<float> runFilters (float x, int channel) noexcept;

    /** The run path's arithmetic, one struct per instruction set (LustreColourKernel.h): the
        filters pipelined over both channels, then the colour a vector of lanes at a time. */
    friend struct LustreColourVersions;

    /** The colour weights at a saturation: per table and harmonic the low level's weight and the
        step to the high level, and the same for the cubic coefficient. */
    template <typename F>
    struct Weights
    {
        F low[4][LustreTables::numHarmonics], step[4][LustreTables::numHarmonics];
        F cubicLow, cubicStep;
    };

    /** The weights for a control `s` between colour nodes `lower` and `lower + 1`. */
    void weightsAt (float s, int lower, Weights<float>& out) const noexcept;

    /** How one part of the weights (the low level's, or the step to the high level's) moves along
        a segment. Where one end's harmonic weights are all zero (at 48 kHz and below, the low level
        at s = 0 and both levels at s = 1), the part's weights along the segment are one set
        scaled: (atStart + perFraction f) times the part of `atLower` or of `perFraction`. Its sums
        are then one set of dot products scaled, where a general line takes two. */
    struct PartLine
    {
        bool scaled = false;
        bool ofLower = true;
        float atStart = 1.0f, perFraction = 0.0f;
    };

    /** The weights between two neighbouring colour nodes as lines in the fraction f of the way from
        the lower node: atLower + f perFraction; per part, whether that line is one set scaled. */
    struct WeightLines
    {
        Weights<float> atLower, perFraction;
        PartLine low, step;
    };

    static PartLine partLine (const float (&atLower)[4][LustreTables::numHarmonics],
                              const float (&perFraction)[4][LustreTables::numHarmonics]) noexcept;

    // The filter sections: six biquads (lowpass or highpass), then the two phase shifters,
    // first-order allpasses y = c x + z, z' = x - c y, written as biquads with b0 = a1 = c, b1 = 1
    // and b2 = a2 = 0 (their second state stays zero).
    enum
    {
        lowStage1,
        topStage1,
        middleBand,
        lowStage2,
        topStage2,
        powerSmoother,
        middleShift,
        topShift,
        numSections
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

    // The sections form three stages, each fed by the one before: the input feeds the first
    // low-band, first top-band and middle-band sections; those feed the second low-band, second
    // top-band and middle phase shifter; the second low band's squared level feeds the power
    // smoother and the second top band the top phase shifter. Both channels of a section sit in
    // neighbouring lanes (channel 0 first), each section in the lanes of the one it feeds in the
    // next stage: lanes 0-7 the first stage (six lanes, and two that stay zero), 8-15 the second
    // (likewise), 16-19 the third.
    static constexpr int numLanes = 20;
    static constexpr int laneOf[numSections] = { 0, 2, 4, 8, 10, 16, 12, 18 };

    alignas (64) double state1[numLanes] {};
    alignas (64) double state2[numLanes] {};
    // Per lane the sections in their substituted form (SubstitutedBiquad): b0, a1 and -a2, and the
    // input's weights in the states' updates, c1 = b1 - a1 b0 and c2 = b2 - a2 b0.
    alignas (64) double laneB0[numLanes] {}, laneC1[numLanes] {}, laneC2[numLanes] {}, laneA1[numLanes] {}, laneMinusA2[numLanes] {};

    /** The run path's working arrays, a run's bands and controls with both channels interleaved
        (kept here rather than on the audio thread's stack, for their size). */
    struct PairRun
    {
        static constexpr int lanes = 2 * maxPairRun;
        alignas (64) double powers[lanes], middles[lanes], middlesShifted[lanes], highs[lanes], highsShifted[lanes], inputs[lanes];
        alignas (64) float power[lanes], middle[lanes], middleShifted[lanes], high[lanes], highShifted[lanes], colour[lanes];
        alignas (64) float clean[maxChannels][maxPairRun], runControls[maxPairRun];
    };
    PairRun pairRun;

    FlushCadence flushCadence[maxChannels];
    float rateWeight = 0.0f;
    float weights[numWeightTables][LustreTables::numColourLevels][LustreTables::numColourNodes][numHarmonics] {};
    float cubicCoefficients[LustreTables::numColourLevels][LustreTables::numColourNodes] {};
    WeightLines segmentLines[LustreTables::numColourNodes - 1];

    bool prepared = false;
};

} // namespace nimbrel
