#include "CutFilter.h"

#include <cmath>

namespace nimbrel
{

namespace
{
// Butterworth Q values: one section for 12 dB/oct, two for 24 dB/oct.
constexpr float butterworthSecondOrderQ = 0.70710677f;
constexpr float butterworthFourthOrderQ1 = 0.5411961f;
constexpr float butterworthFourthOrderQ2 = 1.306563f;
constexpr double transitionSeconds = 0.005;
constexpr double cutoffCeilingRatio = 0.475;
} // namespace

int CutFilter::sanitiseSlope (int slopeIndex) noexcept
{
    return (slopeIndex >= 0 && slopeIndex < numSlopes) ? slopeIndex : numSlopes - 1;
}

void CutFilter::prepare (const juce::dsp::ProcessSpec& spec, int kind, int slopeIndex)
{
    sampleRate = std::max (spec.sampleRate, 1.0);
    filterKind = kind == highCut ? highCut : lowCut;

    targetSlope = currentSlope = fromSlope = toSlope = sanitiseSlope (slopeIndex);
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
    setCutoff (cutoff);
    reset();
}

void CutFilter::reset() noexcept
{
    firstOrder.reset();
    secondOrder.reset();
    fourthOrderFirst.reset();
    fourthOrderSecond.reset();

    currentSlope = fromSlope = toSlope = targetSlope;
    crossfadeCounter = 0;
    crossfadeActive = false;

    enableGain.setCurrentAndTargetValue (0.0f);
    enableInitialised = false;
}

void CutFilter::setCutoff (float frequencyHz) noexcept
{
    const float ceiling = (float) (cutoffCeilingRatio * sampleRate);
    const float floor = std::min (ceiling, 1.0f);
    cutoff = std::isfinite (frequencyHz) ? std::clamp (frequencyHz, floor, ceiling) : floor;

    firstOrder.setCutoffFrequency (cutoff);
    secondOrder.setCutoffFrequency (cutoff);
    fourthOrderFirst.setCutoffFrequency (cutoff);
    fourthOrderSecond.setCutoffFrequency (cutoff);
}

void CutFilter::setSlope (int slopeIndex) noexcept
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

    if (! crossfadeActive)
        startCrossfadeStep();
}

void CutFilter::startCrossfadeStep() noexcept
{
    if (targetSlope == currentSlope)
        return;

    fromSlope = currentSlope;
    toSlope = currentSlope < targetSlope ? currentSlope + 1 : currentSlope - 1;
    crossfadeCounter = 0;
    crossfadeActive = true;
}

void CutFilter::nextSlopeWeights (float (&weights)[numSlopes]) noexcept
{
    if (! crossfadeActive && targetSlope != currentSlope)
        startCrossfadeStep();

    weights[0] = weights[1] = weights[2] = 0.0f;

    if (! crossfadeActive)
    {
        weights[currentSlope] = 1.0f;
        return;
    }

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

void CutFilter::process (const juce::dsp::AudioBlock<float>& block, bool enabled) noexcept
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
        const float gain = enableGain.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
        {
            float* samples = block.getChannelPointer ((size_t) channel);
            const float input = samples[i];
            const float sixDb = firstOrder.processSample (channel, input);
            const float twelveDb = secondOrder.processSample (channel, input);
            const float twentyFourDb = fourthOrderSecond.processSample (channel, fourthOrderFirst.processSample (channel, input));
            samples[i] = (weights[1] * twelveDb + weights[0] * sixDb + weights[2] * twentyFourDb - input) * gain + input;
        }
    }
}

} // namespace nimbrel
