/*
 * Runs a mono or stereo saturation engine inside a JUCE plugin and reports levels to an editor
 * while audio plays. Each block first feeds the dry input to a delay line as long as the engine's
 * latency, then takes fresh parameter values into the engine and processes in place. The bypassed
 * path outputs that delay line instead, while the engine works on a scratch copy. Telemetry and
 * meter results leave the audio callback through atomics tagged with a generation, so values from
 * an earlier subscription or preparation can be told apart and dropped. prepareToPlay must size
 * the buffers before the delay line or scratch copy can work.
 */
#include "PluginProcessor.h"

#include "StatePersistence.h"

#include "dsp/core/SampleChecks.h"

#include <cmath>
#include <cstring>
#include <limits>

using nimbrel::BlockTelemetry;
using nimbrel::isNonFinite;
using nimbrel::OutputMeterState;
using nimbrel::TelemetrySnapshot;

namespace
{
// Time constants in seconds for followLevel. The slow and fast pairs track the same level, and the
// gap between them is what publishTelemetry reports as the transient.
constexpr double slowAttack = 0.07, slowRelease = 0.52;
constexpr double fastAttack = 0.01, fastRelease = 0.18;

// Copies the bytes because reading a float through an integer pointer would be undefined
// behaviour. For non-negative finite floats the bit patterns sort in the same order as the values,
// which lets updateOutputMeter compare peaks as integers.
inline uint32_t floatBits (float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// Advances a one-pole follower by a whole block in one step, so the result doesn't depend on how a
// steady level is split into blocks. With attack 0.07 at 48000 Hz and 480 samples, the coefficient
// is exp(-480 / 3360), about 0.867, so a follower at 0 moves to about 0.133 towards a value of 1.
// The rate must be above zero.
float followLevel (float follower, float value, double attack, double release, double samples, double sampleRate) noexcept
{
    const double tau = value > follower ? attack : release;
    const double coefficient = std::exp (-samples / (tau * sampleRate));
    return (float) (coefficient * ((double) follower - (double) value) + (double) value);
}

float channelPeak (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    // JUCE marks a cleared buffer with a flag, so the scan can be skipped.
    if (buffer.hasBeenCleared())
        return 0.0f;

    // A non-finite sample surfaces as an infinite peak so the meter can show a clip.
    float peak = 0.0f;
    const float* samples = buffer.getReadPointer (channel);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        if (isNonFinite (samples[i]))
            return std::numeric_limits<float>::infinity();
        peak = std::max (peak, std::abs (samples[i]));
    }
    return peak;
}
} // namespace

NimbrelSaturatorAudioProcessor::NimbrelSaturatorAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, nimbrel::createParameterLayout())
{
    using namespace nimbrel::ParameterIds;
    // These pointers refer to atomics held by the parameter tree, so the audio thread can read
    // values without looking up an ID string. Each ID must exist in the layout, because
    // makeEngineParameters dereferences the pointers without a null check.
    modelValue = parameters.getRawParameterValue (model);
    saturationValue = parameters.getRawParameterValue (saturation);
    inputValue = parameters.getRawParameterValue (input);
    lowCutValue = parameters.getRawParameterValue (lowCut);
    lowCutSlopeValue = parameters.getRawParameterValue (lowCutSlope);
    lowCutEnabledValue = parameters.getRawParameterValue (lowCutEnabled);
    highCutValue = parameters.getRawParameterValue (highCut);
    highCutSlopeValue = parameters.getRawParameterValue (highCutSlope);
    highCutEnabledValue = parameters.getRawParameterValue (highCutEnabled);
    makeupValue = parameters.getRawParameterValue (makeup);
    mixValue = parameters.getRawParameterValue (mix);
    velvetRawValue = parameters.getRawParameterValue (velvetRaw);
    fluxRawValue = parameters.getRawParameterValue (fluxRaw);
    cobaltRawValue = parameters.getRawParameterValue (cobaltRaw);

    nimbrel::StatePersistence::seedRootProperties (parameters.state);

    // Gives the host a latency figure before the first prepareToPlay, which reports the engine's
    // own value again.
    setLatencySamples (kFixedLatencySamples);
}

NimbrelSaturatorAudioProcessor::~NimbrelSaturatorAudioProcessor() = default;

const juce::String NimbrelSaturatorAudioProcessor::getName() const { return "Nimbrel Saturator"; }
double NimbrelSaturatorAudioProcessor::getTailLengthSeconds() const { return tailLengthSeconds; }
bool NimbrelSaturatorAudioProcessor::acceptsMidi() const { return false; }
bool NimbrelSaturatorAudioProcessor::producesMidi() const { return false; }
bool NimbrelSaturatorAudioProcessor::isMidiEffect() const { return false; }
bool NimbrelSaturatorAudioProcessor::hasEditor() const { return true; }
int NimbrelSaturatorAudioProcessor::getNumPrograms() { return 1; }
int NimbrelSaturatorAudioProcessor::getCurrentProgram() { return 0; }
void NimbrelSaturatorAudioProcessor::setCurrentProgram (int) {}
// The one program has a name: hosts list it, and an unnamed program fails the VST3 conformance
// suite. States do not store it, so nothing saved changes.
const juce::String NimbrelSaturatorAudioProcessor::getProgramName (int) { return "Default"; }
void NimbrelSaturatorAudioProcessor::changeProgramName (int, const juce::String&) {}

// createEditor is defined with the editor (ui/EditorFactory.cpp).

bool NimbrelSaturatorAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    // Input and output must match, so mono to mono and stereo to stereo pass while mono to stereo
    // is refused.
    return input == output
           && (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo());
}

// Converts raw parameter values to engine units. It only loads atomics and builds a value, so both
// process methods can call it for every block.
nimbrel::EngineParameters NimbrelSaturatorAudioProcessor::makeEngineParameters() const noexcept
{
    nimbrel::EngineParameters p;
    p.model = nimbrel::modelIndexFromValue (modelValue->load());
    // Percent becomes a fraction: a saturation of 50 gives 0.5. The mix below is scaled in the
    // same way.
    p.saturation = saturationValue->load() * 0.01f;
    p.inputDb = inputValue->load();
    p.lowCutHz = lowCutValue->load();
    p.lowCutSlope = nimbrel::slopeIndexFromValue (lowCutSlopeValue->load());
    // Switches are stored as floats, so 0.5 and above counts as on.
    p.lowCutEnabled = lowCutEnabledValue->load() >= 0.5f;
    p.highCutHz = highCutValue->load();
    p.highCutSlope = nimbrel::slopeIndexFromValue (highCutSlopeValue->load());
    p.highCutEnabled = highCutEnabledValue->load() >= 0.5f;
    p.makeupDb = makeupValue->load();
    p.mix = mixValue->load() * 0.01f;
    p.velvetRaw = velvetRawValue->load() >= 0.5f;
    p.fluxRaw = fluxRawValue->load() >= 0.5f;
    p.cobaltRaw = cobaltRawValue->load() >= 0.5f;
    return p;
}

//==============================================================================
void NimbrelSaturatorAudioProcessor::zeroFollowers() noexcept
{
    wetSlowFollower = wetFastFollower = driveSlowFollower = driveFastFollower = 0.0f;
}

// Publishes zeros under the sequence lock, which is odd during the writes and even again
// afterwards. Storing the current generation lets readTelemetry accept the zeros at once. The
// publish counter stays as it is, since no new measurement was made.
void NimbrelSaturatorAudioProcessor::clearPublishedTelemetry() noexcept
{
    telemetrySequenceLock.fetch_add (1);
    for (auto* value : { &publishedDriveRms, &publishedWetRms, &publishedWetPeak,
                         &publishedWetLevelSlow, &publishedWetLevelFast, &publishedTransient })
        value->store (0.0f);
    publishedGeneration.store (telemetryGeneration.load());
    telemetrySequenceLock.fetch_add (1);
}

void NimbrelSaturatorAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // followLevel divides by this rate, so a zero, negative or non-finite rate is replaced by the
    // default.
    telemetrySampleRate = (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : defaultTelemetryRate;
    zeroFollowers();
    clearPublishedTelemetry();

    // A new meter epoch (the armed bit is kept): peaks not yet drained become stale.
    outputMeter.generation.fetch_add (2);

    const int numChannels = getTotalNumOutputChannels();
    // Set before prepare so that the engine already holds the current settings when it is
    // prepared.
    engine.setParameters (makeEngineParameters());
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock, numChannels);
    setLatencySamples (engine.getLatencySamples());

    // The lengths and row count are kept at 1 or more so the buffers are never sized to nothing,
    // even with zero latency or a zero block size.
    const int delayLength = std::max (1, engine.getLatencySamples());
    const int scratchLength = std::max (1, maximumExpectedSamplesPerBlock);
    const int rows = std::max (1, numChannels);
    // The last argument lets JUCE keep the existing allocation when it is big enough. Old samples
    // may then remain, so both buffers are cleared below.
    bypassDelayBuffer.setSize (rows, delayLength, false, false, true);
    bypassScratchBuffer.setSize (rows, scratchLength, false, false, true);
    bypassDelayBuffer.clear();
    bypassScratchBuffer.clear();
    bypassWritePosition = 0;
}

// Drops audio history and levels but keeps the buffer sizes, so processing can go on without
// another prepareToPlay.
void NimbrelSaturatorAudioProcessor::reset()
{
    engine.reset();
    bypassDelayBuffer.clear();
    bypassScratchBuffer.clear();
    bypassWritePosition = 0;
    zeroFollowers();
    clearPublishedTelemetry();
}

void NimbrelSaturatorAudioProcessor::releaseResources()
{
    reset();
}

//==============================================================================
void NimbrelSaturatorAudioProcessor::runBypassDelay (juce::AudioBuffer<float>& buffer, bool swap, int startSample, int numSamples) noexcept
{
    // The ring wraps at the engine's latency, which keeps the bypassed signal in time with the
    // processed one.
    const int delay = engine.getLatencySamples();
    const int channels = std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(),
                                     buffer.getNumChannels(), bypassDelayBuffer.getNumChannels() });

    // Without latency or a prepared line there is nothing to delay, and the buffer is left
    // untouched. In bypass that passes the input straight through.
    if (delay <= 0 || channels <= 0 || numSamples <= 0 || bypassDelayBuffer.getNumSamples() < delay)
        return;

    int position = bypassWritePosition;

    for (int i = startSample; i < startSample + numSamples; ++i)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            float* samples = buffer.getWritePointer (channel);
            float* line = bypassDelayBuffer.getWritePointer (channel);
            // The input is saved before a swap can overwrite it. Non-finite samples enter the line
            // as zero, so they can't come back out later.
            const float input = isNonFinite (samples[i]) ? 0.0f : samples[i];

            // The slot is read before it is written, so it holds the sample from one full turn
            // ago. With a delay of 3 and inputs a, b, c, d, the step that stores d outputs a.
            if (swap)
                samples[i] = line[position];

            line[position] = input;
        }

        // The position moves once per sample frame, after all channels have used the same slot.
        if (++position == delay)
            position = 0;
    }

    bypassWritePosition = position;
}

// Silences outputs that have no matching input, whose contents would otherwise reach the host as
// they were. With equal channel counts the loop does nothing.
void NimbrelSaturatorAudioProcessor::clearSurplusOutputChannels (juce::AudioBuffer<float>& buffer) noexcept
{
    const int last = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int channel = getTotalNumInputChannels(); channel < last; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

bool NimbrelSaturatorAudioProcessor::hasSettledToSilence() const noexcept
{
    // The engine's answer comes first because it spares the scan of the delay line when the engine
    // is still active.
    if (! engine.isSettledToSilence())
        return false;

    // The bypass line passes the input on as it came, so a -0 there is silence too.
    const int stored = std::min (engine.getLatencySamples(), bypassDelayBuffer.getNumSamples());
    for (int channel = 0; channel < bypassDelayBuffer.getNumChannels(); ++channel)
    {
        const float* line = bypassDelayBuffer.getReadPointer (channel);
        for (int i = 0; i < stored; ++i)
            if (line[i] != 0.0f)
                return false;
    }
    return true;
}

void NimbrelSaturatorAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    // Read before any audio work. If the meter is armed, released or prepared again during the
    // block, updateOutputMeter sees a different generation and drops this block's peaks.
    const uint32_t meterGeneration = outputMeter.generation.load();

    // Must run before the engine, which overwrites the buffer. Recording the dry input on active
    // blocks as well means a switch to bypass continues with the right delayed samples instead of
    // stale ones.
    runBypassDelay (buffer, false, 0, buffer.getNumSamples());
    clearSurplusOutputChannels (buffer);
    engine.setParameters (makeEngineParameters());

    // Without a subscriber the engine gets a null pointer and nothing is published. The followers
    // may then hold old levels, which the reset request from the next first subscriber clears.
    if (telemetrySubscribers.load() != 0)
    {
        BlockTelemetry telemetry {};
        engine.process (buffer, &telemetry);
        publishTelemetry (telemetry);
    }
    else
    {
        engine.process (buffer, nullptr);
    }

    updateOutputMeter (buffer, meterGeneration);
}

void NimbrelSaturatorAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const uint32_t meterGeneration = outputMeter.generation.load();

    // A buffer that was never prepared has no scratch channels, which makes this 0 and selects the
    // fallback branch below.
    const int channels = std::min ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), buffer.getNumChannels(),
                                     bypassScratchBuffer.getNumChannels(), 2 });
    const int scratchLength = bypassScratchBuffer.getNumSamples();

    engine.setParameters (makeEngineParameters());
    BlockTelemetry telemetry {};
    // Read once so that all chunks and the final publish agree, even if the editor subscribes or
    // leaves during the block.
    const bool subscribed = telemetrySubscribers.load() != 0;

    if (channels > 0 && scratchLength > 0)
    {
        // The engine keeps running on a copy of the input so its state and the telemetry carry on
        // through the bypass; its result is discarded.
        for (int position = 0; position < buffer.getNumSamples(); position += scratchLength)
        {
            // A block larger than the scratch buffer is handled in pieces: 1200 samples with a
            // scratch length of 512 give 512, 512 and 176.
            const int length = std::min (scratchLength, buffer.getNumSamples() - position);

            for (int channel = 0; channel < channels; ++channel)
            {
                if (buffer.hasBeenCleared())
                    bypassScratchBuffer.clear (channel, 0, length);
                else
                    bypassScratchBuffer.copyFrom (channel, 0, buffer, channel, position, length);
            }

            // Comes after the scratch copy, because it replaces this stretch of the buffer with
            // delayed audio and the engine needs the undelayed input.
            runBypassDelay (buffer, true, position, length);

            // The view refers to the scratch memory without copying it, and limits the engine to
            // the channels and samples filled for this chunk.
            juce::AudioBuffer<float> scratchView (bypassScratchBuffer.getArrayOfWritePointers(), channels, length);
            engine.process (scratchView, subscribed ? &telemetry : nullptr);
        }
    }
    else
    {
        runBypassDelay (buffer, true, 0, buffer.getNumSamples());
    }

    clearSurplusOutputChannels (buffer);

    if (subscribed)
        publishTelemetry (telemetry);

    // The buffer now holds the delayed dry signal, so in bypass the meter shows what is really
    // sent out.
    updateOutputMeter (buffer, meterGeneration);
}

//==============================================================================
void NimbrelSaturatorAudioProcessor::publishTelemetry (const BlockTelemetry& telemetry) noexcept
{
    if (telemetrySubscribers.load() == 0)
    {
        zeroFollowers();
        return;
    }

    const int32_t generation = telemetryGeneration.load();

    // The exchange reads and clears the request in one step, so each request is consumed once. It
    // comes before the empty-block return, so an empty block can still carry out the reset.
    if (telemetryResetRequest.exchange (0) != 0)
        zeroFollowers();

    // A sample count of zero would make the means below divide by zero.
    if (telemetry.channelCount <= 0 || telemetry.sampleCount == 0)
        return;

    const int measuredChannels = std::min ((int) telemetry.channelCount, 2);
    const auto count = (double) telemetry.sampleCount;
    float drive = 0.0f, wet = 0.0f, peak = 0.0f;

    // The louder channel sets each level; channels are not averaged. A sum of 120 over 480 samples
    // gives a mean of 0.25 and a level of 0.5, and a second channel at 0.3 leaves it at 0.5.
    for (int channel = 0; channel < measuredChannels; ++channel)
    {
        const double driveMean = telemetry.driveSums[channel] / count;
        const double wetMean = telemetry.wetSums[channel] / count;

        // A NaN or infinite sum is skipped, which keeps it out of the followers, where it would
        // persist from block to block.
        if (std::isfinite (driveMean) && driveMean > 0.0)
            drive = std::max (drive, (float) std::sqrt (driveMean));
        if (std::isfinite (wetMean) && wetMean > 0.0)
            wet = std::max (wet, (float) std::sqrt (wetMean));

        // With this argument order a NaN peak is ignored, because the comparison is false, while
        // an infinite peak goes through.
        peak = std::max (peak, telemetry.wetPeaks[channel]);
    }

    const auto samples = (double) std::min<uint64_t> (telemetry.sampleCount, 2147483647u);
    const double rate = telemetrySampleRate;
    wetSlowFollower = followLevel (wetSlowFollower, wet, slowAttack, slowRelease, samples, rate);
    wetFastFollower = followLevel (wetFastFollower, wet, fastAttack, fastRelease, samples, rate);
    driveSlowFollower = followLevel (driveSlowFollower, drive, slowAttack, slowRelease, samples, rate);
    driveFastFollower = followLevel (driveFastFollower, drive, fastAttack, fastRelease, samples, rate);

    // A subscriber may have left or a new subscription begun since the generation was read. The
    // followers have moved, but the pending reset request zeroes them before their next use.
    if (telemetrySubscribers.load() == 0 || telemetryGeneration.load() != generation || telemetryResetRequest.load() != 0)
        return;

    // The count is odd from here until the matching increment below, which tells readTelemetry
    // that the values are in the middle of a change.
    telemetrySequenceLock.fetch_add (1);
    publishedDriveRms.store (drive);
    publishedWetRms.store (wet);
    publishedWetPeak.store (peak);
    publishedWetLevelSlow.store (wetSlowFollower);
    publishedWetLevelFast.store (wetFastFollower);
    // The fast follower leads on a rise, so 0.6 against 0.45 gives 0.15. On a fall it drops below
    // the slow one, and the floor turns the negative difference into 0.
    publishedTransient.store (std::max (driveFastFollower - driveSlowFollower, 0.0f));
    publishedGeneration.store (generation);
    // Raised inside the locked section so that a snapshot's sequence number belongs to the values
    // read with it.
    publishCounter.fetch_add (1);
    telemetrySequenceLock.fetch_add (1);
}

// Copies the published values without blocking the audio thread. After four attempts that meet a
// write or a foreign generation, it gives up and returns a default snapshot carrying the current
// counter.
TelemetrySnapshot NimbrelSaturatorAudioProcessor::readTelemetry() const noexcept
{
    TelemetrySnapshot silence;

    if (telemetrySubscribers.load() == 0)
    {
        silence.sequence = publishCounter.load();
        return silence;
    }

    const int32_t generation = telemetryGeneration.load();

    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int32_t before = telemetrySequenceLock.load();
        // An odd count means a write is under way; the attempt is used up and the loop tries
        // again.
        if ((before & 1) != 0)
            continue;

        TelemetrySnapshot snapshot;
        snapshot.driveRms = publishedDriveRms.load();
        snapshot.wetRms = publishedWetRms.load();
        snapshot.wetPeak = publishedWetPeak.load();
        snapshot.wetLevelSlow = publishedWetLevelSlow.load();
        snapshot.wetLevelFast = publishedWetLevelFast.load();
        snapshot.transient = publishedTransient.load();
        snapshot.sequence = publishCounter.load();
        const int32_t writtenUnder = publishedGeneration.load();
        const int32_t after = telemetrySequenceLock.load();

        // An unchanged even count shows that no write crossed the reads. The generation checks
        // also reject values left over from an earlier subscription, which could otherwise be read
        // before the first new block is published.
        if (before == after && (after & 1) == 0 && writtenUnder == generation
            && telemetrySubscribers.load() != 0 && telemetryGeneration.load() == generation)
            return snapshot;
    }

    silence.sequence = publishCounter.load();
    return silence;
}

void NimbrelSaturatorAudioProcessor::acquireTelemetry() noexcept
{
    // Only the step from 0 to 1 starts a new generation. Later subscribers join the running
    // measurement without resetting it.
    if (telemetrySubscribers.fetch_add (1) == 0)
    {
        telemetryGeneration.fetch_add (1);
        telemetryResetRequest.store (1);
    }
}

void NimbrelSaturatorAudioProcessor::releaseTelemetry() noexcept
{
    int32_t count = telemetrySubscribers.load();

    // The count stops at 0, so a surplus release has no effect. A failed exchange reloads the
    // count, so after the loop it holds the value from before this release, and 1 means the last
    // subscriber left.
    while (count > 0 && ! telemetrySubscribers.compare_exchange_weak (count, count - 1))
    {
    }

    if (count == 1)
    {
        telemetryGeneration.fetch_add (1);
        telemetryResetRequest.store (1);
    }
}

void NimbrelSaturatorAudioProcessor::acquireOutputMeter() noexcept
{
    if (meterSubscribers.fetch_add (1) != 0)
        return;

    uint32_t generation = outputMeter.generation.load();
    // Bit 0 is the armed flag and the bits above it count epochs. Adding 2 starts a new epoch and
    // the OR arms it, so 4 becomes 7. The loop retries if prepareToPlay changes the generation
    // meanwhile.
    while (! outputMeter.generation.compare_exchange_weak (generation, (generation + 2) | 1u))
    {
    }
}

void NimbrelSaturatorAudioProcessor::releaseOutputMeter() noexcept
{
    int32_t count = meterSubscribers.load();

    while (count > 0 && ! meterSubscribers.compare_exchange_weak (count, count - 1))
    {
    }

    if (count != 1)
        return;

    uint32_t generation = outputMeter.generation.load();
    // Clears the armed bit and moves to a new epoch, so 7 becomes 8. Peaks from a block still in
    // progress then fail the generation check.
    while (! outputMeter.generation.compare_exchange_weak (generation, (generation & ~1u) + 2))
    {
    }
}

// Merges this block's peaks into one 64-bit word per channel: the generation in the upper 32 bits,
// the clip flag and peak bits below. Holding all three in one word lets a single exchange update
// them together.
void NimbrelSaturatorAudioProcessor::updateOutputMeter (const juce::AudioBuffer<float>& buffer, uint32_t generation) noexcept
{
    const int channels = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    if ((generation & 1u) == 0 || buffer.getNumSamples() < 1 || channels < 1)
        return;

    const float left = channelPeak (buffer, 0);
    // Mono output shows the same peak on both meter channels.
    const float peaks[2] = { left, channels >= 2 ? channelPeak (buffer, 1) : left };

    for (int channel = 0; channel < 2; ++channel)
    {
        float peak = peaks[channel];
        bool clip = false;

        // channelPeak reports a non-finite sample as infinity. That sets the clip flag but adds no
        // height, so the peak already held stays valid.
        if (! std::isfinite (peak))
        {
            peak = 0.0f;
            clip = true;
        }
        else if (peak > 0.0f)
        {
            clip = peak >= 1.0f;
        }
        else
        {
            peak = 0.0f;
        }

        const uint64_t newPeak = floatBits (peak) & OutputMeterState::peakMask;
        auto& word = outputMeter.channelWords[channel];
        uint64_t stored = word.load();

        // If the generation has moved on, this peak belongs to an ended epoch and is dropped
        // instead of being written over newer data.
        while (outputMeter.generation.load() == generation)
        {
            uint64_t mergedPeak = newPeak;
            bool mergedClip = clip;

            // Within the same generation the larger peak wins and a clip stays set: 0.5 stored and
            // 0.8 new give 0.8. A word from another generation is simply replaced.
            if ((stored >> 32) == generation)
            {
                mergedPeak = std::max (stored & OutputMeterState::peakMask, newPeak);
                mergedClip = mergedClip || (stored & OutputMeterState::clipFlag) != 0;
            }

            const uint64_t desired = ((uint64_t) generation << 32) | (mergedClip ? OutputMeterState::clipFlag : 0) | mergedPeak;

            // A failed exchange loads the word's present value into stored, and the next pass
            // merges with that, so a change made by another thread is respected.
            if (word.compare_exchange_weak (stored, desired))
                break;
        }
    }
}

//==============================================================================
void NimbrelSaturatorAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    nimbrel::StatePersistence::save (parameters, destData);
}

void NimbrelSaturatorAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The host is told to refresh only after a successful load; a rejected state sends no
    // notification.
    if (nimbrel::StatePersistence::load (parameters, data, sizeInBytes))
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
thread_local nimbrel::ProcessorCreationWatch* nimbrel::ProcessorCreationWatch::current = nullptr;

// The entry point through which JUCE's wrappers obtain the plugin. The caller owns the returned
// object, and the watch keeps just a plain pointer to it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new NimbrelSaturatorAudioProcessor();
    nimbrel::ProcessorCreationWatch::note (*processor);
    return processor;
}
