#pragma once

#include <juce_dsp/juce_dsp.h>

#include "../core/FlushCadence.h"

#include <array>

namespace nimbrel
{

/** Low cut (highpass) or high cut (lowpass) with 6, 12 and 24 dB/oct Butterworth slopes.

    All four filters run on every sample whatever slope is selected, so a slope change can
    crossfade between settled outputs: one slope step (6 -> 12 or 12 -> 24) at a time, 5 ms per
    step. Switching the filter on or off crossfades between input and filtered signal over 5 ms.
*/
class CutFilter
{
public:
    enum Kind
    {
        lowCut = 0,
        highCut = 1
    };

    static constexpr int numSlopes = 3;

    void prepare (const juce::dsp::ProcessSpec& spec, int kind, int slopeIndex);
    void reset() noexcept;
    /** Every state exactly zero and nothing gliding: silent input then yields exact zeros. */
    bool isSilent() const noexcept;
    /** Keeps in step over n samples of silence that were not processed (the filter was silent). */
    void skipSilentSamples (long n) noexcept { flushCadence.skip (n); }
    void setCutoff (float frequencyHz) noexcept;
    void setSlope (int slopeIndex) noexcept;
    /** Takes the on/off switch: a change fades over 5 ms from the next sample processed; the first
        call after prepare or reset takes the state at once. Calling it before deciding whether the
        filter may be skipped lets isSilent() see a fade that is about to run. */
    void setEnabled (bool enabled) noexcept;
    /** setEnabled, then the block. */
    void process (const juce::dsp::AudioBlock<float>& block, bool enabled) noexcept;

    /** Two filters in series over a block, the second on the first's output: the same samples and
        states as first.process, then second.process. Both run in one loop, sample by sample, so
        each filter's recurrences run while the other's wait, rather than one block after the other
        each waiting on its own. */
    static void processInSeries (CutFilter& first, bool firstEnabled, CutFilter& second, bool secondEnabled,
                                 const juce::dsp::AudioBlock<float>& block) noexcept;

    float getCutoff() const noexcept { return cutoff; }
    int getCurrentSlope() const noexcept { return currentSlope; }
    int getTargetSlope() const noexcept { return targetSlope; }
    bool isCrossfading() const noexcept { return crossfadeActive; }

private:
    static int sanitiseSlope (int slopeIndex) noexcept;
    void startCrossfadeStep() noexcept;
    void nextSlopeWeights (float (&weights)[numSlopes]) noexcept;

    // The framework's TPT filters' arithmetic, inline: one first-order section and three state
    // variable sections, each with the state of up to two channels.
    struct FirstOrderSection
    {
        float G = 0.0f;
        std::array<float, 2> s {};
    };

    struct StateVariableSection
    {
        float g = 0.0f, R2 = 0.0f, h = 0.0f;
        std::array<float, 2> s1 {}, s2 {};
    };

    void flushVanishedStates() noexcept;

    // Both channels' states side by side in the lanes of one vector, as a block runs.
    using Float4 = float __attribute__ ((vector_size (16)));
    struct Lanes
    {
        Float4 first, s1[3], s2[3];
    };

    Lanes loadLanes() const noexcept;
    void storeLanes (const Lanes& lanes, int numChannels) noexcept;
    /** The slope weights and switch gain of one sample, in every lane. */
    struct Mix
    {
        Float4 weights[numSlopes];
        Float4 gain;
    };
    /** The sections' coefficients in every lane (and g + R2 as the framework sums it). */
    struct Coefficients
    {
        Float4 G, g[3], gR[3], h[3];
        bool isLowCut = true;
    };
    Coefficients coefficients() const noexcept;
    /** The next sample's: the fades advance. */
    Mix nextMix() noexcept;
    /** Whether no fade runs or waits to start: every sample's mix is then the same. */
    bool isSteady() const noexcept { return ! crossfadeActive && targetSlope == currentSlope && ! enableGain.isSmoothing(); }
    /** One sample of both channels (the lanes' states) with the sample's mix. */
    static Float4 step (const Coefficients& c, Lanes& lanes, Float4 input, const Mix& mix) noexcept;

    /** numFilters (one or two) filters in series over a block. */
    static void runInSeries (CutFilter* const* filters, int numFilters, const juce::dsp::AudioBlock<float>& block) noexcept;
    template <int numFilters>
    static void runInSeriesOf (CutFilter* const* filters, const juce::dsp::AudioBlock<float>& block) noexcept;

    FlushCadence flushCadence;

    FirstOrderSection firstOrder;
    StateVariableSection secondOrder, fourthOrderFirst, fourthOrderSecond;

    double sampleRate = 44100.0;
    int filterKind = lowCut;
    float cutoff = 1000.0f;

    int targetSlope = 0, currentSlope = 0, fromSlope = 0, toSlope = 0;
    int crossfadeLength = 1;
    int crossfadeCounter = 0;
    bool crossfadeActive = false;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> enableGain;
    bool enableInitialised = false;
    bool prepared = false;
};

} // namespace nimbrel
