/*
 * Runs the whole signal path on one or two channels, in place: input gain, cut filters, one of
 * several saturation models, makeup gain and a latency-matched dry/wet mix. setParameters stores
 * and applies the settings, prepare sizes every part, and process then walks the buffer in chunks.
 * Lustre and Ember run between the oversampler's up and down passes and read smoothed saturation
 * controls from delay rings; the other models work on the chunk directly. Changing the model fades
 * the wet signal out, swaps at zero gain, waits for the new path to fill and fades in. Once
 * everything holding state has come to rest, silent chunks bypass the path altogether.
 */
#include "SaturationEngine.h"

#include "../core/SampleChecks.h"

#include <cmath>
#include <cstring>

namespace nimbrel
{

namespace
{
// -0 has its sign bit set, so without this rewriting a chunk of negative zeros would not pass the
// bitwise silence test in isSilentChunk.
void zeroNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        float* samples = channels[channel];
        for (int i = 0; i < numSamples; ++i)
            samples[i] = isNonFinite (samples[i]) || samples[i] == 0.0f ? 0.0f : samples[i]; // -0 as +0 too
    }
}

// Compares bit patterns, so even the smallest denormal counts as signal. Expects zeroNonFinite to
// have run on the chunk first.
bool isSilentChunk (const float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
        if (! allBitsZero (channels[channel], (size_t) numSamples))
            return false;
    return true;
}

// The non-finite check has to come first: std::clamp would hand a NaN back unchanged, and would
// turn infinity into a full-size sample instead of silence.
void limitInput (float* const* channels, int numChannels, int numSamples, float limit) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
    {
        float* samples = channels[channel];
        for (int i = 0; i < numSamples; ++i)
            samples[i] = isNonFinite (samples[i]) ? 0.0f : std::clamp (samples[i], -limit, limit);
    }
}

// Adds to the sums rather than overwriting them, so the chunks of one host block accumulate. It
// stops after two channels because the telemetry arrays hold two entries.
void addSquares (double* sums, const float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
    {
        double sum = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const float sample = channels[channel][i];
            if (! isNonFinite (sample))
                sum += (double) sample * (double) sample;
        }
        sums[channel] += sum;
    }
}

// Amplitude gain 10^(dB / 20): -6 dB gives about 0.501 and +20 dB gives 10. At -100 dB and below
// the result is exactly 0, not a tiny remainder, so the signal is fully muted.
float gainFromDecibels (float decibels) noexcept
{
    return decibels <= -100.0f ? 0.0f : std::pow (10.0f, decibels * 0.05f);
}
} // namespace

SaturationEngine::SaturationEngine() = default;

// The delay added after the model. The dry path is delayed by kFixedLatencySamples whichever model
// plays, so a model whose own path is shorter needs a pad to stay aligned with it. Lustre and
// Ember get what the oversampler leaves over from that total.
int SaturationEngine::getLatencyPadSamples (int model) noexcept
{
    switch (model)
    {
        case lustre:
        case ember:
            return kFixedLatencySamples - PolyphaseOversampler::latencySamples;
        case flux:
        case cobalt:
            return 28;
        default:
            return 0;
    }
}

// Whatever is neither Flux nor Cobalt is taken as Velvet here, so callers must have dealt with
// Lustre and Ember beforehand, as resetModel does.
void SaturationEngine::resetBlockModel (int model) noexcept
{
    switch (model)
    {
        case flux:
            fluxModel.reset();
            break;
        case cobalt:
            cobaltModel.reset();
            break;
        default:
            velvetModel.reset();
            break;
    }
}

// Same fallback as resetBlockModel: process must send Lustre and Ember to runOversampledModel
// instead.
void SaturationEngine::processBlockModel (int model, float* const* chunk, int numChannels, int numSamples) noexcept
{
    switch (model)
    {
        case flux:
            fluxModel.process (chunk, numChannels, numSamples);
            break;
        case cobalt:
            cobaltModel.process (chunk, numChannels, numSamples);
            break;
        default:
            velvetModel.process (chunk, numChannels, numSamples);
            break;
    }
}

// A real change withdraws the cached `settled` verdict, since it may start a ramp or a fade that
// silent input must not skip; identical settings keep it. Before prepare the settings are only
// stored, and prepare picks them up from there.
void SaturationEngine::setParameters (const EngineParameters& newParameters) noexcept
{
    const auto sanitised = newParameters.sanitised();
    if (! sanitised.sameAs (parameters))
        settled = false;

    parameters = sanitised;

    if (prepared)
        applyParameters();
}

// Sets targets and never swaps the model itself: a new model number only starts a fade-out, and
// the swap waits until startChunkSwitchBookkeeping finds that fade finished. If yet another model
// is requested during the fade-out, nothing needs to change here, because the swap reads
// parameters.model when it happens.
void SaturationEngine::applyParameters() noexcept
{
    inputGain.setGainLinear (gainFromDecibels (parameters.inputDb));
    makeupGain.setGainLinear (gainFromDecibels (parameters.makeupDb));

    oversampledSaturation.setTargetValue (parameters.saturation);
    hostRateSaturation.setTargetValue (parameters.saturation);

    velvetModel.setSaturation (parameters.saturation);
    velvetModel.setRaw (parameters.velvetRaw);
    fluxModel.setSaturation (parameters.saturation);
    fluxModel.setRaw (parameters.fluxRaw);
    cobaltModel.setSaturation (parameters.saturation);
    cobaltModel.setRaw (parameters.cobaltRaw);

    if (parameters.model == activeModel && switchState == fadingOut)
    {
        // Turn back: the active model was asked for again before it was switched out.
        switchState = fadingIn;
        // Starts from the gain reached so far, so there is no jump. With fadeGain at 0.4 the step
        // becomes 0.6 / fadeLength: the way back takes a full fade length however short the
        // distance.
        fadeRemaining = fadeLength;
        fadeStep = (1.0 - fadeGain) / fadeLength;
    }
    else if (parameters.model != activeModel && switchState != fadingOut)
    {
        // Also reached in the middle of a fade-in, which then turns downwards from its present
        // gain.
        switchState = fadingOut;
        fadeRemaining = fadeLength;
        fadeStep = (0.0 - fadeGain) / fadeLength;
    }

    mixer.setWetMixProportion (parameters.mix);

    // Keeps both cutoffs below half the sample rate. At 44.1 kHz the ceiling is 20947.5 Hz, so the
    // default high cut of 22000 Hz is lowered to it.
    const auto ceiling = (float) (0.475 * sampleRate);
    lowCut.setCutoff (std::min (ceiling, parameters.lowCutHz));
    lowCut.setSlope (parameters.lowCutSlope);
    // The lower bound is itself capped by the ceiling because std::clamp needs low <= high. At a
    // sample rate of 1 Hz the ceiling is 0.475 Hz, and a fixed bound of 40 Hz would break that
    // condition.
    highCut.setCutoff (std::clamp (parameters.highCutHz, std::min (40.0f, ceiling), ceiling));
    highCut.setSlope (parameters.highCutSlope);
}

void SaturationEngine::prepare (double newSampleRate, int maximumBlockSize, int numChannels)
{
    // Anything below 1 Hz, or not a number at all, runs as 1 Hz: every part stays well defined.
    sampleRate = newSampleRate >= 1.0 && std::isfinite (newSampleRate) ? newSampleRate : 1.0;
    // At least 1, because process cuts its chunks to this length and a length of 0 would never
    // advance through the buffer.
    maximumBlock = std::max (maximumBlockSize, 1);
    channels = std::clamp (numChannels, 1, 2);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maximumBlock, (juce::uint32) channels };
    const double oversampledRate = sampleRate * oversamplingFactor;

    oversampler.prepare (channels, maximumBlock);
    latency = kFixedLatencySamples;
    latencyPad.prepare();

    // At least one sample: fadeLength is a divisor in every fade step, and a fade of zero samples
    // would never reach its end value.
    fadeLength = std::max (1, (int) std::lround (fadeSeconds * sampleRate));

    lowCut.prepare (spec, CutFilter::lowCut, parameters.lowCutSlope);
    highCut.prepare (spec, CutFilter::highCut, parameters.highCutSlope);

    // Unlike the three models below, these two are given no saturation here: they receive it
    // sample by sample from the control rings.
    lustreModel.prepare (sampleRate, maximumBlock, channels);
    emberModel.prepare (sampleRate, maximumBlock, channels);

    // Controls first, so that each model starts from them without ramps.
    const float saturation = std::clamp (parameters.saturation, 0.0f, 1.0f);
    fluxModel.setSaturation (saturation);
    fluxModel.setRaw (parameters.fluxRaw);
    fluxModel.prepare (sampleRate, maximumBlock, channels);
    cobaltModel.setSaturation (saturation);
    cobaltModel.setRaw (parameters.cobaltRaw);
    cobaltModel.prepare (sampleRate, maximumBlock, channels);
    velvetModel.setSaturation (saturation);
    velvetModel.setRaw (parameters.velvetRaw);
    velvetModel.prepare (sampleRate, maximumBlock, channels);

    for (auto* gain : { &inputGain, &makeupGain })
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (gainRampSeconds);
    }

    mixer.prepare (spec);
    mixer.setWetLatency (kFixedLatencySamples);

    // Both smoothers ramp over the same time, each counted in samples of its own rate. If the
    // product is below 1 it floors to 0 steps, and the smoother then jumps straight to new
    // targets.
    oversampledSaturation.reset ((int) std::floor (oversampledRate * gainRampSeconds));
    oversampledSaturation.setCurrentAndTargetValue (saturation);
    hostRateSaturation.reset ((int) std::floor (sampleRate * gainRampSeconds));
    hostRateSaturation.setCurrentAndTargetValue (saturation);

    prepared = true;
    // applyParameters may see a model number that differs from activeModel and start a fade. The
    // reset after it adopts the requested model and cancels that fade, so the order of these two
    // calls matters.
    applyParameters();
    reset();
}

void SaturationEngine::resetModel (int model) noexcept
{
    switch (model)
    {
        case lustre:
            lustreModel.reset();
            break;
        case ember:
            emberModel.reset();
            break;
        default:
            resetBlockModel (model);
            break;
    }
}

// Puts the path in the state it would have after running at the current settings on silence:
// controls at their targets, rings full of the settled saturation, and the requested model active
// at full gain with no fade or hold pending.
void SaturationEngine::reset() noexcept
{
    oversampler.reset();
    latencyPad.reset();
    markPadSilent();
    settled = lastChunkSkipped = false;
    lowCut.reset();
    highCut.reset();
    // Clears all the models, while a switch during playback clears only the one coming in.
    for (int model = 0; model < numModels; ++model)
        resetModel (model);
    inputGain.reset();
    makeupGain.reset();
    mixer.reset();

    const float saturation = std::clamp (parameters.saturation, 0.0f, 1.0f);
    oversampledSaturation.setCurrentAndTargetValue (saturation);
    hostRateSaturation.setCurrentAndTargetValue (saturation);
    oversampledControl.fill (saturation);
    hostRateControl.fill (saturation);
    oversampledControlIndex = 0;
    hostRateControlIndex = 0;

    activeModel = parameters.model;
    latencyPad.setDelay (getLatencyPadSamples (activeModel));

    switchState = idle;
    fadeGain = 1.0;
    fadeStep = 0.0;
    fadeRemaining = 0;
    holdRemaining = 0;
}

// Called once the fade-out has brought the gain to exactly 0, so clearing state and changing the
// pad length cannot be heard.
void SaturationEngine::switchToRequestedModel() noexcept
{
    activeModel = parameters.model;
    // The delay line keeps its history when its length changes, so without this the old model's
    // last samples would come out through the new model's pad.
    latencyPad.reset();
    markPadSilent();
    latencyPad.setDelay (getLatencyPadSamples (activeModel));

    // Lustre and Ember share the oversampler, and it stands still while another model plays.
    // Either way it may hold old signal, which must not reach the incoming model.
    if (activeModel == lustre || activeModel == ember)
        oversampler.reset();

    resetModel (activeModel);
    // The new path is silent until its own latency has filled.
    holdRemaining = latency;
}

// Must run at the start of each chunk. Chunks are cut where fades end, so fadeRemaining is 0 here
// either because no fade is running or because one ended with the last sample of the previous
// chunk.
void SaturationEngine::startChunkSwitchBookkeeping() noexcept
{
    if (fadeRemaining != 0)
        return;

    // The fade-out is complete: swap models, then rise from the gain reached. The fade-in only
    // begins to count once the hold set by the swap has run out.
    if (switchState == fadingOut)
    {
        if (parameters.model != activeModel)
            switchToRequestedModel();

        switchState = fadingIn;
        fadeRemaining = fadeLength;
        fadeStep = (1.0 - fadeGain) / fadeLength;
    }
    else if (switchState == fadingIn)
    {
        switchState = idle;
    }
}

// Upsamples the chunk, lets the active model work on the oversampled data in place, then
// downsamples back into the chunk. The control advances once per oversampled sample, not once per
// channel, so both channels always see the same saturation.
void SaturationEngine::runOversampledModel (float* const* chunk, int numChannels, int numSamples) noexcept
{
    float* const* oversampled = oversampler.processSamplesUp (chunk, numChannels, numSamples);
    const int numOversampled = numSamples * oversamplingFactor;
    const bool isEmber = activeModel == ember;

    // The controls of a run of oversampled samples first, then the model over the run: runs as
    // long as the active model takes at once.
    constexpr int longestRun = std::max ((int) EmberStage::maxRun, (int) LustreModel::maxRun);
    const int run = isEmber ? EmberStage::maxRun : LustreModel::maxRun;
    alignas (64) float controls[longestRun];

    for (int start = 0; start < numOversampled; start += run)
    {
        const int count = std::min (run, numOversampled - start);

        advanceOversampledControl (controls, count);

        if (isEmber)
        {
            // A mono chunk has no second oversampled channel, so the model gets a null pointer for
            // it and must go by numChannels.
            float* runChannels[2] = { oversampled[0] + start, numChannels > 1 ? oversampled[1] + start : nullptr };
            emberModel.processOversampledRun (runChannels, numChannels, controls, count);
        }
        else if (numChannels == 2)
        {
            lustreModel.processOversampledPairs (oversampled[0] + start, oversampled[1] + start, controls, count);
        }
        else
        {
            lustreModel.processOversampledRun (oversampled[0] + start, controls, count);
        }
    }

    oversampler.processSamplesDown (chunk, numChannels, numSamples);
}

void SaturationEngine::advanceOversampledControlOnly (int numSamples) noexcept
{
    // The oversampled control keeps running while a block model plays, so it is current when
    // Lustre or Ember comes back.
    advanceUnreadControlRing (oversampledControl, oversampledControlIndex, oversampledSaturation, numSamples * oversamplingFactor);
}

void SaturationEngine::advanceOversampledControl (float* controls, int count) noexcept
{
    advanceControlRing (oversampledControl, oversampledControlIndex, oversampledSaturation, controls, count);
}

// Delays the smoothed control by exactly Length samples, using one slot for both the read and the
// write. With Length 8, index 6 and count 5, the first stretch covers slots 6 and 7, the index
// wraps to 0, and the second covers slots 0 to 2, leaving index 3.
template <size_t Length>
void SaturationEngine::advanceControlRing (std::array<float, Length>& ring, int& index, LinearSmoother& smoother, float* controls,
                                           int count) noexcept
{
    // Each sample takes the control written a ring's length ago (into `controls`, when given),
    // and the next one takes its place; in stretches up to the end of the ring.
    constexpr int length = (int) Length;
    for (int done = 0; done < count;)
    {
        const int n = std::min (count - done, length - index);
        float* const slots = ring.data() + index;
        if (controls != nullptr)
            std::copy (slots, slots + n, controls + done);
        // Must follow the copy above, since it overwrites the very slots that were just read.
        smoother.nextValues (slots, n);
        index = index + n == length ? 0 : index + n;
        done += n;
    }
}

// Leaves the ring and index where count single steps would, without computing values that would be
// overwritten unread. With Length 100, index 30 and count 250, the smoother skips 150 steps, the
// index moves to (30 + 150) % 100 = 80, and the last 100 values then fill the ring, ending at 80
// again.
template <size_t Length>
void SaturationEngine::advanceUnreadControlRing (std::array<float, Length>& ring, int& index, LinearSmoother& smoother, int count) noexcept
{
    constexpr int length = (int) Length;
    const int written = std::min (count, length);
    smoother.skip (count - written);
    index = (index + count - written) % length;
    advanceControlRing (ring, index, smoother, nullptr, written);
}

void SaturationEngine::runHostRateStage (float* const* chunk, int numChannels, int numSamples) noexcept
{
    // A run at a time: the run's controls from the delay ring, the model's host-rate stage over
    // the run, then the latency pad. Only Lustre and Ember read the host-rate control; while
    // another model plays it keeps running unread, so that it is current when they come back.
    const bool controlsRead = activeModel == lustre || activeModel == ember;
    // Has to come before Velvet's early return, or the control would stand still while Velvet
    // plays.
    if (! controlsRead)
        advanceUnreadControlRing (hostRateControl, hostRateControlIndex, hostRateSaturation, numSamples);
    if (activeModel == velvet)
        return; // Velvet carries the whole latency itself: no pad.

    constexpr int run = 64;
    float controls[run];

    for (int start = 0; start < numSamples; start += run)
    {
        const int count = std::min (run, numSamples - start);
        float* runChannels[2] = { chunk[0] + start, numChannels > 1 ? chunk[1] + start : nullptr };
        // Advanced once per run, outside any channel loop, so both channels share the same
        // controls. Flux and Cobalt pass through this loop for the pad alone.
        if (controlsRead)
            advanceControlRing (hostRateControl, hostRateControlIndex, hostRateSaturation, controls, count);
        if (activeModel == lustre)
            lustreModel.processHostRateRun (runChannels, numChannels, controls, count);
        else if (activeModel == ember)
            emberModel.processHostRateRun (runChannels, numChannels, controls, count);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            // Counts the zeros that have gone into the pad in a row, for wetPathIsSilent. It stops
            // at maximumPadSamples + 1, which already exceeds any pad length it is compared with
            // and keeps the counter from overflowing in long silences.
            int& silentRun = padSilentRun[(size_t) channel];
            for (int i = 0; i < count; ++i)
            {
                const float sample = runChannels[channel][i];
                runChannels[channel][i] = latencyPad.process (channel, sample);
                silentRun = allBitsZero (&sample, 1) ? std::min (silentRun + 1, maximumPadSamples + 1) : 0;
            }
        }
    }
}

// Multiplies the wet signal by the switch gain, one step per sample. With a hold of 2 and a fade
// of 4 from zero, the gains are 0, 0, 0.25, 0.5, 0.75, 1: six samples, the chunk length process
// allows for them.
void SaturationEngine::applySwitchFade (float* const* chunk, int numChannels, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        bool holding = false;

        if (holdRemaining > 0)
        {
            --holdRemaining;
            // The hold delays only a fade-in. If the model is changed again during the hold, the
            // fade-out goes ahead while the hold keeps counting down.
            holding = switchState == fadingIn;
        }

        if (! holding && fadeRemaining > 0)
        {
            fadeGain += fadeStep;
            // The last step sets the end value outright, so rounding errors summed over the fade
            // cannot leave the gain slightly off 0 or 1.
            if (--fadeRemaining == 0)
                fadeGain = switchState == fadingOut ? 0.0 : 1.0;
        }

        const auto gain = (float) fadeGain;
        for (int channel = 0; channel < numChannels; ++channel)
            chunk[channel][i] *= gain;
    }
}

// True only when zeros going in would give zeros out and leave every state as it is. Each test
// covers one place that may still hold signal or movement; a wrong true would cut off a tail or
// freeze a ramp.
bool SaturationEngine::wetPathIsSilent() const noexcept
{
    if (! prepared || switchState != idle || holdRemaining > 0 || fadeRemaining > 0 || parameters.model != activeModel)
        return false;

    // A control ramp that has ended is not enough: its last values are still travelling through
    // the delay rings, which the test after this one covers.
    if (inputGain.isSmoothing() || makeupGain.isSmoothing() || oversampledSaturation.isSmoothing() || hostRateSaturation.isSmoothing())
        return false;

    // The delayed controls hold the settled value throughout.
    if (! allEqualTo (oversampledControl.data(), oversampledControl.size(), oversampledSaturation.getCurrentValue())
        || ! allEqualTo (hostRateControl.data(), hostRateControl.size(), hostRateSaturation.getCurrentValue()))
        return false;

    // The mixer is included because its dry delay may still hold signal to be heard after the
    // input has gone silent.
    if (! lowCut.isSilent() || ! highCut.isSilent() || ! mixer.isSilent())
        return false;

    // The pad returns only exact zeros once more of them went in than it delays.
    if (activeModel != velvet)
        for (int channel = 0; channel < channels; ++channel)
            if (padSilentRun[(size_t) channel] <= getLatencyPadSamples (activeModel))
                return false;

    // The oversampler matters only to the two models that run through it. For the others its
    // leftover contents are harmless, as a switch back to Lustre or Ember clears it.
    switch (activeModel)
    {
        case lustre: return oversampler.isSilent() && lustreModel.isSilent();
        case ember: return oversampler.isSilent() && emberModel.isSilent();
        case flux: return fluxModel.isSilent();
        case velvet: return velvetModel.isSilent();
        case cobalt: return cobaltModel.isSilent();
        default: return false;
    }
}

// Overwrites the buffer with the mixed result and adds to the telemetry if one is given. Returns
// with the buffer untouched when the engine is not prepared or there is nothing to process.
void SaturationEngine::process (juce::AudioBuffer<float>& buffer, BlockTelemetry* telemetry) noexcept
{
    const int numSamples = buffer.getNumSamples();

    if (! prepared || numSamples <= 0)
        return;

    // Channels beyond the prepared count are left as they came.
    const int numChannels = std::min (buffer.getNumChannels(), channels);
    if (numChannels < 1)
        return;

    buffer.setNotClear();

    // The cut switches reach their filters before anything decides to skip, so a fade they start
    // keeps the path running until it has ended, silence or not.
    lowCut.setEnabled (parameters.lowCutEnabled);
    highCut.setEnabled (parameters.highCutEnabled);

    for (int position = 0; position < numSamples;)
    {
        startChunkSwitchBookkeeping();

        // While a fade-in is held back, its end lies holdRemaining samples further on, so both
        // counts add up: 100 samples of hold and 200 of fade allow a chunk of up to 300.
        int chunkLength = std::min (numSamples - position, maximumBlock);
        // Chunks end exactly where a fade ends, so switching decisions fall on chunk starts.
        if (fadeRemaining > 0)
            chunkLength = std::min (chunkLength, fadeRemaining + (switchState == fadingIn ? holdRemaining : 0));

        for (int channel = 0; channel < numChannels; ++channel)
            chunkChannels[(size_t) channel] = buffer.getWritePointer (channel, position);

        float* const* chunk = chunkChannels.data();
        juce::dsp::AudioBlock<float> block (chunk, (size_t) numChannels, (size_t) chunkLength);
        const juce::dsp::ProcessContextReplacing<float> context (block);

        // Comes first so that the silence test sees true zeros and neither the dry delay nor the
        // filters ever take in a NaN or infinity.
        zeroNonFinite (chunk, numChannels, chunkLength);

        // Silent input to a settled path: every stage would turn these zeros into zeros and keep
        // its state, so the chunk stays as it is and only the telemetry counts it.
        if (silenceSkipping && isSilentChunk (chunk, numChannels, chunkLength) && (settled || (settled = wetPathIsSilent())))
        {
            // The control rings and the pad are not advanced: the rings hold one value throughout
            // and the pad yields only zeros, so their positions make no difference.
            lastChunkSkipped = true;
            lowCut.skipSilentSamples (chunkLength);
            highCut.skipSilentSamples (chunkLength);
            if (activeModel == lustre)
            {
                lustreModel.skipSilentOversampled ((long) chunkLength * oversamplingFactor);
                lustreModel.skipSilentHostRate (chunkLength);
            }
            else if (activeModel == ember)
            {
                emberModel.skipSilentOversampled ((long) chunkLength * oversamplingFactor);
                emberModel.skipSilentHostRate (chunkLength);
            }
            else if (activeModel == velvet)
                velvetModel.skipSilentSamples (chunkLength);

            // Only the counts move on. The sums and peaks stay, since a chunk of zeros would add
            // nothing to them.
            if (telemetry != nullptr)
            {
                telemetry->sampleCount += (uint64_t) chunkLength;
                telemetry->channelCount = std::max (telemetry->channelCount, (int32_t) numChannels);
            }
            position += chunkLength;
            continue;
        }

        // Real processing may put signal back into the path, so the next silent chunk has to pass
        // wetPathIsSilent again before it can be skipped.
        settled = lastChunkSkipped = false;
        // Taken before the limit, the gain and the filters, which all overwrite the chunk in
        // place: the dry signal is the input before any of them.
        mixer.pushDrySamples (block);
        limitInput (chunk, numChannels, chunkLength, inputSampleLimit);

        inputGain.process (context);
        CutFilter::processInSeries (lowCut, parameters.lowCutEnabled, highCut, parameters.highCutEnabled, block);

        // Measured after the input gain and the cuts, so it shows the level that actually drives
        // the model.
        if (telemetry != nullptr)
            addSquares (telemetry->driveSums, chunk, numChannels, chunkLength);

        if (activeModel == lustre || activeModel == ember)
        {
            runOversampledModel (chunk, numChannels, chunkLength);
        }
        else
        {
            processBlockModel (activeModel, chunk, numChannels, chunkLength);
            // The block models do not read this control, but its ring must cover the same stretch
            // of time. The host-rate control is kept up in runHostRateStage.
            advanceOversampledControlOnly (chunkLength);
        }

        runHostRateStage (chunk, numChannels, chunkLength);
        makeupGain.process (context);

        if (switchState != idle)
            applySwitchFade (chunk, numChannels, chunkLength);

        // Needed before mixing: an infinite wet sample times a wet gain of 0 is NaN, which would
        // spoil the output even with the mix fully dry.
        zeroNonFinite (chunk, numChannels, chunkLength);

        if (telemetry != nullptr)
        {
            addSquares (telemetry->wetSums, chunk, numChannels, chunkLength);
            for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
                for (int i = 0; i < chunkLength; ++i)
                    if (! isNonFinite (chunk[channel][i]))
                        telemetry->wetPeaks[channel] = std::max (telemetry->wetPeaks[channel], std::abs (chunk[channel][i]));
            telemetry->sampleCount += (uint64_t) chunkLength;
            telemetry->channelCount = std::max (telemetry->channelCount, (int32_t) numChannels);
        }

        mixer.mixWetSamples (block);
        zeroNonFinite (chunk, numChannels, chunkLength);

        position += chunkLength;
    }
}

} // namespace nimbrel
