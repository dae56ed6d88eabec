/*
 * Blends a wet signal with a dry one that is held back by a fixed number of samples. For each
 * chunk, pushDrySamples exchanges the input with a ring of `delay` samples and leaves the delayed
 * result in a side buffer, and mixWetSamples then adds that buffer to the wet samples in place.
 * pushedSamples ties the two together, so a push has to come before each mix. prepare sizes both
 * buffers and has to run first.
 */
#include "LatencyAlignedMixer.h"

#include "../core/SampleChecks.h"

namespace nimbrel
{

namespace
{
constexpr double gainRampSeconds = 0.05;
}

LatencyAlignedMixer::LatencyAlignedMixer (int maximumDelaySamples)
    : maximumDelay (std::max (maximumDelaySamples, 1))
{
}

void LatencyAlignedMixer::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    const int channels = std::max ((int) spec.numChannels, 1);
    delayLine.setSize (channels, maximumDelay, false, true, false);
    delayedDry.setSize (channels, std::max ((int) spec.maximumBlockSize, 1), false, true, false);
    // The targets are set before reset, because resetting a SmoothedValue snaps it to its target:
    // playback starts at the chosen mix without a ramp.
    updateGains();
    reset();
}

void LatencyAlignedMixer::reset() noexcept
{
    dryGain.reset (sampleRate, gainRampSeconds);
    wetGain.reset (sampleRate, gainRampSeconds);
    delayLine.clear();
    delayedDry.clear();
    writePosition = 0;
    pushedSamples = 0;
}

bool LatencyAlignedMixer::isSilent() const noexcept
{
    if (dryGain.isSmoothing() || wetGain.isSmoothing())
        return false;

    // Only the first `delay` slots of each row serve as the ring, so the rest need no test.
    const int stored = std::min (delay, delayLine.getNumSamples());
    for (int channel = 0; channel < delayLine.getNumChannels(); ++channel)
        if (! allBitsZero (delayLine.getReadPointer (channel), (size_t) stored))
            return false;
    return true;
}

void LatencyAlignedMixer::setWetMixProportion (float newWetProportion) noexcept
{
    mix = juce::jlimit (0.0f, 1.0f, newWetProportion);
    updateGains();
}

void LatencyAlignedMixer::setWetLatency (int delaySamples) noexcept
{
    delay = juce::jlimit (0, maximumDelay, delaySamples);
    writePosition = 0;
    delayLine.clear();
}

void LatencyAlignedMixer::updateGains() noexcept
{
    dryGain.setTargetValue (1.0f - mix);
    wetGain.setTargetValue (mix);
}

void LatencyAlignedMixer::pushDrySamples (const juce::dsp::AudioBlock<const float>& drySamples) noexcept
{
    const int numChannels = std::min ((int) drySamples.getNumChannels(), delayedDry.getNumChannels());
    const int numSamples = std::min ((int) drySamples.getNumSamples(), delayedDry.getNumSamples());
    int position = writePosition;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* in = drySamples.getChannelPointer ((size_t) channel);
        float* out = delayedDry.getWritePointer (channel);

        if (delay == 0)
        {
            std::copy (in, in + numSamples, out);
            continue;
        }

        float* line = delayLine.getWritePointer (channel);
        position = writePosition;

        for (int i = 0; i < numSamples; ++i)
        {
            // Each slot is read before it is overwritten, so a sample comes out exactly `delay`
            // samples later. With delay 3, writePosition 0 and five samples, the output is the
            // three stored ones, then in[0] and in[1], and the next chunk starts at 5 % 3 = 2.
            out[i] = line[position];
            line[position] = in[i];
            if (++position == delay)
                position = 0;
        }
    }

    if (delay > 0)
        writePosition = (writePosition + numSamples) % delay;

    pushedSamples = numSamples;
}

void LatencyAlignedMixer::mixWetSamples (const juce::dsp::AudioBlock<float>& wetSamples) noexcept
{
    const int numChannels = std::min ((int) wetSamples.getNumChannels(), delayedDry.getNumChannels());
    const int numSamples = std::min ((int) wetSamples.getNumSamples(), pushedSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float wet = wetGain.getNextValue();
        const float dry = dryGain.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            float* samples = wetSamples.getChannelPointer ((size_t) channel);
            samples[i] = samples[i] * wet + delayedDry.getSample (channel, i) * dry;
        }
    }

    // A second mix without a new push therefore changes neither the samples nor the gain ramps.
    pushedSamples = 0;
}

} // namespace nimbrel
