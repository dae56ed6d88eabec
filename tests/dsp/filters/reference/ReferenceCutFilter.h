/*
 * Turns an input into a low- or high-cut version of itself, in place, blending parallel filters of
 * different steepness. `prepare` must run before `process`, as it gives the filters their rate,
 * type and per-channel state. For each sample, `process` takes a set of slope weights and an
 * enable gain shared by all channels, then mixes the filter outputs with the input. `setSlope`
 * records a target, and the weights walk there one neighbouring slope at a time while samples are
 * processed.
 */
#pragma once

// The cut filter as it was first written, on the framework's TPT filters, one call per filter per
// sample. The shipped filter runs the same arithmetic inline; the differential test holds it to
// this.

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace nimbrel::reference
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

    // Slope indices 0, 1 and 2 stand for 6, 12 and 24 dB/oct, and also index the weights.
    static constexpr int numSlopes = 3;

    void prepare (const juce::dsp::ProcessSpec& spec, int kind, int slopeIndex);
    void reset() noexcept;
    void setCutoff (float frequencyHz) noexcept;
    void setSlope (int slopeIndex) noexcept;
    void process (const juce::dsp::AudioBlock<float>& block, bool enabled) noexcept;

    float getCutoff() const noexcept { return cutoff; }
    int getCurrentSlope() const noexcept { return currentSlope; }
    int getTargetSlope() const noexcept { return targetSlope; }
    bool isCrossfading() const noexcept { return crossfadeActive; }

private:
    static int sanitiseSlope (int slopeIndex) noexcept;
    void startCrossfadeStep() noexcept;
    void nextSlopeWeights (float (&weights)[numSlopes]) noexcept;

    juce::dsp::FirstOrderTPTFilter<float> firstOrder;
    juce::dsp::StateVariableTPTFilter<float> secondOrder;
    juce::dsp::StateVariableTPTFilter<float> fourthOrderFirst, fourthOrderSecond;

    double sampleRate = 44100.0;
    int filterKind = lowCut;
    float cutoff = 1000.0f;

    // `targetSlope` is the last request and `currentSlope` the last slope fully reached.
    // `fromSlope` and `toSlope` are the ends of the running step and differ by one while it runs.
    int targetSlope = 0, currentSlope = 0, fromSlope = 0, toSlope = 0;
    int crossfadeLength = 1;
    int crossfadeCounter = 0;
    bool crossfadeActive = false;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> enableGain;
    // False until the first block after `prepare` or `reset`, which sets the enable gain directly.
    bool enableInitialised = false;
    bool prepared = false;
};

} // namespace nimbrel::reference

namespace nimbrel::reference
{

namespace
{
// Butterworth Q values: one section for 12 dB/oct, two for 24 dB/oct.
constexpr float butterworthSecondOrderQ = 0.70710677f;
// In series the two sections' gains at the cutoff multiply: 0.5412 * 1.3066 = 0.7071, the same -3
// dB as the single section.
constexpr float butterworthFourthOrderQ1 = 0.5411961f;
constexpr float butterworthFourthOrderQ2 = 1.306563f;
constexpr double transitionSeconds = 0.005;
constexpr double cutoffCeilingRatio = 0.475;
} // namespace

inline int CutFilter::sanitiseSlope (int slopeIndex) noexcept
{
    // An index out of range, negative ones included, selects the steepest slope.
    return (slopeIndex >= 0 && slopeIndex < numSlopes) ? slopeIndex : numSlopes - 1;
}

inline void CutFilter::prepare (const juce::dsp::ProcessSpec& spec, int kind, int slopeIndex)
{
    sampleRate = std::max (spec.sampleRate, 1.0);
    filterKind = kind == highCut ? highCut : lowCut;

    targetSlope = currentSlope = fromSlope = toSlope = sanitiseSlope (slopeIndex);
    // 48000 Hz gives 240 samples per step. At least one is kept, so that a step ends even at tiny
    // rates.
    crossfadeLength = std::max (1, (int) std::llrint (sampleRate * transitionSeconds));
    enableGain.reset ((int) std::floor (sampleRate * transitionSeconds));

    juce::dsp::ProcessSpec filterSpec = spec;
    filterSpec.sampleRate = sampleRate;

    const bool isLowCut = filterKind == lowCut;
    firstOrder.prepare (filterSpec);
    firstOrder.setType (isLowCut ? juce::dsp::FirstOrderTPTFilterType::highpass
                                 : juce::dsp::FirstOrderTPTFilterType::lowpass);

    const auto svfType = isLowCut ? juce::dsp::StateVariableTPTFilterType::highpass
                                  : juce::dsp::StateVariableTPTFilterType::lowpass;
    const std::pair<juce::dsp::StateVariableTPTFilter<float>*, float> sections[] = {
        { &secondOrder, butterworthSecondOrderQ },
        { &fourthOrderFirst, butterworthFourthOrderQ1 },
        { &fourthOrderSecond, butterworthFourthOrderQ2 },
    };

    for (auto [filter, q] : sections)
    {
        filter->prepare (filterSpec);
        filter->setType (svfType);
        filter->setResonance (q);
    }

    prepared = true;
    // Applies the stored cutoff again, because both its ceiling and the filter coefficients depend
    // on the new rate.
    setCutoff (cutoff);
    reset();
}

inline void CutFilter::reset() noexcept
{
    firstOrder.reset();
    secondOrder.reset();
    fourthOrderFirst.reset();
    fourthOrderSecond.reset();

    // Drops a running fade and lands on the requested slope, since cleared filters leave no
    // settled output to fade from.
    currentSlope = fromSlope = toSlope = targetSlope;
    crossfadeCounter = 0;
    crossfadeActive = false;

    enableGain.setCurrentAndTargetValue (0.0f);
    enableInitialised = false;
}

inline void CutFilter::setCutoff (float frequencyHz) noexcept
{
    const float ceiling = (float) (cutoffCeilingRatio * sampleRate);
    // At rates below about 2.1 Hz the ceiling falls under 1 Hz. The floor follows it down, as
    // `std::clamp` needs its lower bound no higher than its upper.
    const float floor = std::min (ceiling, 1.0f);
    cutoff = std::isfinite (frequencyHz) ? std::clamp (frequencyHz, floor, ceiling) : floor;

    firstOrder.setCutoffFrequency (cutoff);
    secondOrder.setCutoffFrequency (cutoff);
    fourthOrderFirst.setCutoffFrequency (cutoff);
    fourthOrderSecond.setCutoffFrequency (cutoff);
}

inline void CutFilter::setSlope (int slopeIndex) noexcept
{
    const int slope = sanitiseSlope (slopeIndex);

    if (slope == targetSlope)
        return;

    targetSlope = slope;

    if (! prepared)
    {
        currentSlope = fromSlope = toSlope = slope;
        crossfadeActive = false;
        return;
    }

    // A running step is left to finish, because restarting it would make the weights jump.
    // `nextSlopeWeights` then heads for the new target.
    if (! crossfadeActive)
        startCrossfadeStep();
}

inline void CutFilter::startCrossfadeStep() noexcept
{
    if (targetSlope == currentSlope)
        return;

    fromSlope = currentSlope;
    toSlope = currentSlope < targetSlope ? currentSlope + 1 : currentSlope - 1;
    crossfadeCounter = 0;
    crossfadeActive = true;
}

inline void CutFilter::nextSlopeWeights (float (&weights)[numSlopes]) noexcept
{
    // Continues a change of two slopes: 0 to 2 runs 0 to 1, then 1 to 2, taking 480 samples at 48
    // kHz.
    if (! crossfadeActive && targetSlope != currentSlope)
        startCrossfadeStep();

    weights[0] = weights[1] = weights[2] = 0.0f;

    if (! crossfadeActive)
    {
        weights[currentSlope] = 1.0f;
        return;
    }

    // With a length of 240, counters 0 to 239 give positions 0 to 1 with both ends included. A
    // length of 1 would divide by zero, so it goes straight to 1.
    const float position = crossfadeLength >= 2 ? (float) crossfadeCounter / (float) (crossfadeLength - 1) : 1.0f;
    weights[fromSlope] = 1.0f - position;
    weights[toSlope] = position;

    if (++crossfadeCounter >= crossfadeLength)
    {
        currentSlope = toSlope;
        crossfadeCounter = 0;
        crossfadeActive = false;
    }
}

inline void CutFilter::process (const juce::dsp::AudioBlock<float>& block, bool enabled) noexcept
{
    const float enableTarget = enabled ? 1.0f : 0.0f;

    if (enableInitialised)
    {
        enableGain.setTargetValue (enableTarget);
    }
    else
    {
        // The first block after prepare or reset takes the switch state without a fade.
        enableGain.setCurrentAndTargetValue (enableTarget);
        enableInitialised = true;
    }

    const auto numChannels = (int) block.getNumChannels();
    const auto numSamples = (int) block.getNumSamples();

    for (int i = 0; i < numSamples; ++i)
    {
        float weights[numSlopes];
        nextSlopeWeights (weights);
        // Drawn once per sample, outside the channel loop, so that all channels fade together and
        // the ramp keeps its length.
        const float gain = enableGain.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            float* samples = block.getChannelPointer ((size_t) channel);
            const float input = samples[i];
            const float sixDb = firstOrder.processSample (channel, input);
            const float twelveDb = secondOrder.processSample (channel, input);
            const float twentyFourDb = fourthOrderSecond.processSample (channel, fourthOrderFirst.processSample (channel, input));
            // The weights sum to 1, so a gain of 1 gives the filtered signal and 0 the input.
            // Regrouping the sum would change its float rounding.
            samples[i] = (weights[1] * twelveDb + weights[0] * sixDb + weights[2] * twentyFourDb - input) * gain + input;
        }
    }
}

} // namespace nimbrel::reference
