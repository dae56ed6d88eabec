#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace nimbrel
{

/** Dry/wet mixer with the linear rule (wet gain = mix, dry gain = 1 - mix, both gliding over
    50 ms) whose dry path is delayed by a whole number of samples.

    The dry delay is a plain circular copy. An interpolating delay (as in juce::dsp::DryWetMixer)
    does arithmetic on the stored samples even at integer delays, so two huge finite samples of
    opposite sign can overflow its state to NaN and silence the dry signal for good; copying
    cannot, and the delay stays exact.
*/
class LatencyAlignedMixer
{
public:
    explicit LatencyAlignedMixer (int maximumDelaySamples);

    void prepare (const juce::dsp::ProcessSpec& spec);
    void reset() noexcept;
    /** The delayed dry samples all exactly zero and neither gain gliding. */
    bool isSilent() const noexcept;
    void setWetMixProportion (float newWetProportion) noexcept;
    void setWetLatency (int delaySamples) noexcept;

    /** Stores the dry samples of this chunk, delayed. */
    void pushDrySamples (const juce::dsp::AudioBlock<const float>& drySamples) noexcept;

    /** Scales the wet chunk and adds the delayed dry samples pushed for it. */
    void mixWetSamples (const juce::dsp::AudioBlock<float>& wetSamples) noexcept;

private:
    void updateGains() noexcept;

    const int maximumDelay;
    int delay = 0;
    int writePosition = 0;
    int pushedSamples = 0;
    double sampleRate = 44100.0;
    float mix = 1.0f;
    juce::AudioBuffer<float> delayLine; // rows of `maximumDelay` samples
    juce::AudioBuffer<float> delayedDry; // the current chunk's delayed dry samples
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dryGain, wetGain;
};

} // namespace nimbrel
