#include "CutFilter.h"

#include "../core/SampleChecks.h"
#include "../core/TargetClones.h"

#include <cmath>

namespace nimbrel
{

namespace
{
// Butterworth Q values: one section for 12 dB/oct, two for 24 dB/oct.
constexpr float butterworthSecondOrderQ = 0.70710677f;
// At the cutoff a section's gain equals its Q, so the cascade gives 0.5412 * 1.3066 = 0.7071, the
// same 3 dB drop as the single section above.
constexpr float butterworthFourthOrderQ1 = 0.5411961f;
constexpr float butterworthFourthOrderQ2 = 1.306563f;
constexpr double transitionSeconds = 0.005;
// Keeps the cutoff below half the sample rate, where the tangent in setCutoff runs to infinity. At
// 48000 Hz the ceiling is 22800 Hz.
constexpr double cutoffCeilingRatio = 0.475;
} // namespace

// An index out of range on either side becomes the steepest slope, not the nearest one: -1 gives
// 2.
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

    prepared = true;
    // Runs after the sample rate is stored, because both the clamp and the coefficients depend on
    // it.
    setCutoff (cutoff);
    reset();
}

void CutFilter::reset() noexcept
{
    firstOrder.s = {};
    for (auto* section : { &secondOrder, &fourthOrderFirst, &fourthOrderSecond })
        section->s1 = section->s2 = {};
    flushCadence.reset();

    // With the states cleared there is nothing to fade from, so a pending or running slope change
    // lands on its target at once.
    currentSlope = fromSlope = toSlope = targetSlope;
    crossfadeCounter = 0;
    crossfadeActive = false;

    enableGain.setCurrentAndTargetValue (0.0f);
    enableInitialised = false;
}

void CutFilter::flushVanishedStates() noexcept
{
    // In single precision these filters would otherwise circle around 1e-36 for ever.
    for (size_t channel = 0; channel < 2; ++channel)
    {
        // The first-order section has a single state per channel, so it stands in for both members
        // of the pair.
        clearVanishedPair (firstOrder.s[channel], firstOrder.s[channel]);
        for (auto* section : { &secondOrder, &fourthOrderFirst, &fourthOrderSecond })
            clearVanishedPair (section->s1[channel], section->s2[channel]);
    }
}

bool CutFilter::isSilent() const noexcept
{
    // A fade moves on only when step runs, so a filter with one running or still waiting to start
    // does not count as silent.
    if (crossfadeActive || targetSlope != currentSlope || enableGain.isSmoothing())
        return false;

    for (const auto* section : { &secondOrder, &fourthOrderFirst, &fourthOrderSecond })
        if (! allBitsZero (section->s1.data(), 2) || ! allBitsZero (section->s2.data(), 2))
            return false;

    return allBitsZero (firstOrder.s.data(), 2);
}

void CutFilter::setCutoff (float frequencyHz) noexcept
{
    const float ceiling = (float) (cutoffCeilingRatio * sampleRate);
    // The lower limit is 1 Hz unless the ceiling is lower still (0.475 Hz at a rate of 1 Hz),
    // because std::clamp needs its bounds in order.
    const float floor = std::min (ceiling, 1.0f);
    // std::clamp would let a NaN through into the coefficients and from there into the states.
    // Infinities also go to the lower limit, even positive ones.
    cutoff = std::isfinite (frequencyHz) ? std::clamp (frequencyHz, floor, ceiling) : floor;

    // The coefficients as the framework's TPT filters form them, in the same precisions.
    const auto g = (float) std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
    firstOrder.G = g / (1 + g);

    StateVariableSection* sections[] = { &secondOrder, &fourthOrderFirst, &fourthOrderSecond };
    const float resonances[] = { butterworthSecondOrderQ, butterworthFourthOrderQ1, butterworthFourthOrderQ2 };
    for (size_t i = 0; i < 3; ++i)
    {
        auto& section = *sections[i];
        section.g = g;
        // The damping term is 1 / Q, about 1.414 for the second-order section. h is the reciprocal
        // that solves the section's feedback loop without a delay, so step needs no division.
        section.R2 = (float) (1.0 / resonances[i]);
        section.h = (float) (1.0 / (1.0 + section.R2 * section.g + section.g * section.g));
    }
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

    // During a running step only the target changes. That step finishes first, and
    // nextSlopeWeights then starts the next one towards the new target.
    if (! crossfadeActive)
        startCrossfadeStep();
}

void CutFilter::startCrossfadeStep() noexcept
{
    if (targetSlope == currentSlope)
        return;

    fromSlope = currentSlope;
    // Moves to the neighbouring slope, so going from 0 to 2 runs as 0 to 1, then 1 to 2.
    toSlope = currentSlope < targetSlope ? currentSlope + 1 : currentSlope - 1;
    crossfadeCounter = 0;
    crossfadeActive = true;
}

// Gives the weights for one sample and advances the crossfade, so it must be called exactly once
// per sample. The weights add up to one.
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

    // Dividing by the length minus one makes the fade reach both ends: with 240 samples, position
    // runs from 0 / 239 to 239 / 239. A length of one jumps straight to the new slope.
    const float position = crossfadeLength >= 2 ? (float) crossfadeCounter / (float) (crossfadeLength - 1) : 1.0f;
    weights[fromSlope] = 1.0f - position;
    weights[toSlope] = position;

    // The last sample already has its full weight on toSlope, so making that the current slope
    // causes no jump, and a following step starts from the same output.
    if (++crossfadeCounter >= crossfadeLength)
    {
        currentSlope = toSlope;
        crossfadeCounter = 0;
        crossfadeActive = false;
    }
}

void CutFilter::setEnabled (bool enabled) noexcept
{
    const float enableTarget = enabled ? 1.0f : 0.0f;

    if (enableInitialised)
    {
        // Passing the same target again leaves a running ramp alone, so this may be called for
        // every block.
        enableGain.setTargetValue (enableTarget);
    }
    else
    {
        // The first block after prepare or reset takes the switch state without a fade.
        enableGain.setCurrentAndTargetValue (enableTarget);
        enableInitialised = true;
    }
}

// Both channels run side by side in the lanes of one vector (the upper two lanes idle); the
// states stay in registers over a block except around the periodic clearing of vanished states.
CutFilter::Lanes CutFilter::loadLanes() const noexcept
{
    const auto pair = [] (const std::array<float, 2>& a) { return Float4 { a[0], a[1], 0.0f, 0.0f }; };
    const StateVariableSection* const sections[3] = { &secondOrder, &fourthOrderFirst, &fourthOrderSecond };
    Lanes lanes;
    lanes.first = pair (firstOrder.s);
    for (int k = 0; k < 3; ++k)
    {
        lanes.s1[k] = pair (sections[k]->s1);
        lanes.s2[k] = pair (sections[k]->s2);
    }
    return lanes;
}

void CutFilter::storeLanes (const Lanes& lanes, int numChannels) noexcept
{
    // A mono chain leaves the second channel's states as they are.
    StateVariableSection* const sections[3] = { &secondOrder, &fourthOrderFirst, &fourthOrderSecond };
    for (int channel = 0; channel < numChannels; ++channel)
    {
        firstOrder.s[(size_t) channel] = lanes.first[channel];
        for (int k = 0; k < 3; ++k)
        {
            sections[k]->s1[(size_t) channel] = lanes.s1[k][channel];
            sections[k]->s2[(size_t) channel] = lanes.s2[k][channel];
        }
    }
}

// The per-sample arithmetic of the framework's filters, operation for operation: the clones of
// wider instruction sets must not fuse multiplies and adds the framework's baseline code does not
// (the file is compiled with -ffp-contract=off).
CutFilter::Mix CutFilter::nextMix() noexcept
{
    float weights[numSlopes];
    nextSlopeWeights (weights);
    const float gain = enableGain.getNextValue();
    return { { Float4 {} + weights[0], Float4 {} + weights[1], Float4 {} + weights[2] }, Float4 {} + gain };
}

CutFilter::Coefficients CutFilter::coefficients() const noexcept
{
    Coefficients c;
    c.isLowCut = filterKind == lowCut;
    c.G = Float4 {} + firstOrder.G;
    const StateVariableSection* const sections[3] = { &secondOrder, &fourthOrderFirst, &fourthOrderSecond };
    for (int k = 0; k < 3; ++k)
    {
        c.g[k] = Float4 {} + sections[k]->g;
        c.gR[k] = Float4 {} + (sections[k]->g + sections[k]->R2);
        c.h[k] = Float4 {} + sections[k]->h;
    }
    return c;
}

__attribute__ ((always_inline)) inline CutFilter::Float4 CutFilter::step (const Coefficients& c, Lanes& lanes, Float4 input, const Mix& mix) noexcept
{
    const auto stateVariable = [&c] (int k, Float4& s1, Float4& s2, Float4 x) __attribute__ ((always_inline)) {
        const Float4 yHP = c.h[k] * (x - s1 * c.gR[k] - s2);
        const Float4 yBP = yHP * c.g[k] + s1;
        s1 = yHP * c.g[k] + yBP;
        const Float4 yLP = yBP * c.g[k] + s2;
        s2 = yBP * c.g[k] + yLP;
        return c.isLowCut ? yHP : yLP;
    };

    const Float4 v = c.G * (input - lanes.first);
    const Float4 y = v + lanes.first;
    lanes.first = y + v;
    const Float4 sixDb = c.isLowCut ? input - y : y;

    const Float4 twelveDb = stateVariable (0, lanes.s1[0], lanes.s2[0], input);
    const Float4 twentyFourDb = stateVariable (2, lanes.s1[2], lanes.s2[2], stateVariable (1, lanes.s1[1], lanes.s2[1], input));
    return (mix.weights[1] * twelveDb + mix.weights[0] * sixDb + mix.weights[2] * twentyFourDb - input) * mix.gain + input;
}

template <int numFilters>
__attribute__ ((always_inline)) inline void CutFilter::runInSeriesOf (CutFilter* const* filters, const juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto numChannels = std::min ((int) block.getNumChannels(), 2);
    const auto numSamples = (int) block.getNumSamples();
    float* const left = numChannels > 0 ? block.getChannelPointer (0) : nullptr;
    float* const right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;

    // The coefficients and states held locally through the block: the output stores could
    // otherwise alias the filters' own floats, and every sample would load the coefficients again.
    Lanes lanes[numFilters];
    Coefficients coefficients[numFilters];
    for (int k = 0; k < numFilters; ++k)
    {
        lanes[k] = filters[k]->loadLanes();
        coefficients[k] = filters[k]->coefficients();
    }

    // Stretches of at most one flush interval, split where a filter clears its vanished states
    // (before its flush sample). Where no filter has a fade running or waiting, every sample takes
    // the same mix, and the stretch needs no per-sample bookkeeping.
    for (int position = 0; position < numSamples;)
    {
        const int piece = std::min (numSamples - position, FlushCadence::interval);
        int flushAt[numFilters];
        for (int k = 0; k < numFilters; ++k)
            flushAt[k] = filters[k]->flushCadence.advanceRun (piece);

        for (int done = 0; done < piece;)
        {
            for (int k = 0; k < numFilters; ++k)
                if (flushAt[k] == done)
                {
                    filters[k]->storeLanes (lanes[k], numChannels);
                    filters[k]->flushVanishedStates();
                    lanes[k] = filters[k]->loadLanes();
                }
            int end = piece;
            for (int k = 0; k < numFilters; ++k)
                if (flushAt[k] > done)
                    end = std::min (end, flushAt[k]);

            const auto inputAt = [&] (int i) __attribute__ ((always_inline))
            { return Float4 { left != nullptr ? left[i] : 0.0f, right != nullptr ? right[i] : 0.0f, 0.0f, 0.0f }; };
            const auto outputAt = [&] (int i, Float4 x) __attribute__ ((always_inline))
            {
                if (left != nullptr)
                    left[i] = x[0];
                if (right != nullptr)
                    right[i] = x[1];
            };
            // (In a mono block the second lane carries what the first filter made of stale states
            // into the next filter, but neither its samples nor its states are kept.)
            const auto run = [&] (auto mixOf) __attribute__ ((always_inline))
            {
                const int first = position + done, last = position + end;
                if constexpr (numFilters == 2)
                {
                    // The second filter a sample behind the first: each loop takes the first
                    // filter's sample i and the second's i - 1, whose input is ready, instead of
                    // one sample through both, the second waiting on the first.
                    Float4 pending = step (coefficients[0], lanes[0], inputAt (first), mixOf (0));
                    for (int i = first + 1; i < last; ++i)
                    {
                        const Float4 next = step (coefficients[0], lanes[0], inputAt (i), mixOf (0));
                        outputAt (i - 1, step (coefficients[1], lanes[1], pending, mixOf (1)));
                        pending = next;
                    }
                    outputAt (last - 1, step (coefficients[1], lanes[1], pending, mixOf (1)));
                }
                else
                {
                    for (int i = first; i < last; ++i)
                        outputAt (i, step (coefficients[0], lanes[0], inputAt (i), mixOf (0)));
                }
            };

            bool steady = true;
            for (int k = 0; k < numFilters; ++k)
                steady = steady && filters[k]->isSteady();
            Mix mixes[numFilters];
            if (steady)
            {
                for (int k = 0; k < numFilters; ++k)
                    mixes[k] = filters[k]->nextMix();
                run ([&mixes] (int k) -> const Mix& { return mixes[k]; });
            }
            else
            {
                run ([&] (int k) -> const Mix& { return mixes[k] = filters[k]->nextMix(); });
            }
            done = end;
        }
        position += piece;
    }

    for (int k = 0; k < numFilters; ++k)
        filters[k]->storeLanes (lanes[k], numChannels);
}

NIMBREL_TARGET_CLONES
void CutFilter::runInSeries (CutFilter* const* filters, int numFilters, const juce::dsp::AudioBlock<float>& block) noexcept
{
    if (numFilters >= 2)
        runInSeriesOf<2> (filters, block);
    else
        runInSeriesOf<1> (filters, block);
}

void CutFilter::process (const juce::dsp::AudioBlock<float>& block, bool enabled) noexcept
{
    setEnabled (enabled);
    CutFilter* const filters[1] = { this };
    runInSeries (filters, 1, block);
}

void CutFilter::processInSeries (CutFilter& first, bool firstEnabled, CutFilter& second, bool secondEnabled,
                                 const juce::dsp::AudioBlock<float>& block) noexcept
{
    first.setEnabled (firstEnabled);
    second.setEnabled (secondEnabled);
    CutFilter* const filters[2] = { &first, &second };
    runInSeries (filters, 2, block);
}

} // namespace nimbrel
