/*
 * Declares the audio processor and a small helper that catches the processor created on the
 * current thread. The processor owns the engine, the parameter tree and the bypass buffers, which
 * the audio callbacks use together. An editor subscribes through paired acquire and release calls,
 * then reads telemetry snapshots or the meter state. Those results cross threads in atomics, while
 * the followers and the bypass position are plain members that belong to the processing side.
 */
#pragma once

#include "Parameters.h"
#include "SettledSilence.h"
#include "Telemetry.h"

#include "dsp/engine/SaturationEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Bypass and normal processing share the engine, delay line and meters, so a change to one path
// usually has to be mirrored in the other.
class NimbrelSaturatorAudioProcessor : public juce::AudioProcessor, public nimbrel::SettledSilenceSource
{
public:
    // A compile-time value, so the constructor can report it before the engine is prepared.
    static constexpr int kFixedLatencySamples = nimbrel::SaturationEngine::getFixedLatencySamples();
    static constexpr double tailLengthSeconds = 1.0;
    static constexpr double defaultTelemetryRate = 44100.0;
    static constexpr const char* stateType = "NimbrelSaturatorState";

    NimbrelSaturatorAudioProcessor();
    ~NimbrelSaturatorAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    // Editor accessors: safe on the message thread while audio runs.
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return parameters; }
    // Each call needs one matching releaseTelemetry. The processor measures while the count is
    // above zero, so a forgotten release keeps the measuring work running.
    void acquireTelemetry() noexcept;
    void releaseTelemetry() noexcept;
    nimbrel::TelemetrySnapshot readTelemetry() const noexcept;
    void acquireOutputMeter() noexcept;
    void releaseOutputMeter() noexcept;
    // Returned as a mutable reference, so the caller can change the same atomic words that
    // updateOutputMeter merges into.
    nimbrel::OutputMeterState& getOutputMeterState() noexcept { return outputMeter; }

    /** The engine settings the current parameter values stand for. */
    nimbrel::EngineParameters makeEngineParameters() const noexcept;

    const nimbrel::SaturationEngine& getEngine() const noexcept { return engine; }

    /** The engine skipped the last block's silence as settled, and the bypass line holds only
        exact zeros: output is exact zeros, whether bypassed or not, until input returns. */
    bool hasSettledToSilence() const noexcept override;

private:
    // With swap set, the buffer receives the delayed samples; otherwise the input is just
    // recorded. Calls must cover the block in order, without overlap, because the write position
    // carries on from one call to the next.
    void runBypassDelay (juce::AudioBuffer<float>& buffer, bool swap, int startSample, int numSamples) noexcept;
    void clearSurplusOutputChannels (juce::AudioBuffer<float>& buffer) noexcept;
    void zeroFollowers() noexcept;
    void clearPublishedTelemetry() noexcept;
    void publishTelemetry (const nimbrel::BlockTelemetry& telemetry) noexcept;
    void updateOutputMeter (const juce::AudioBuffer<float>& buffer, uint32_t generation) noexcept;

    nimbrel::SaturationEngine engine;
    juce::AudioProcessorValueTreeState parameters;

    juce::AudioBuffer<float> bypassDelayBuffer;
    // Holds the input copy the engine works on during bypass. Its length, set in prepareToPlay, is
    // also the largest chunk processed there.
    juce::AudioBuffer<float> bypassScratchBuffer;
    // Next slot to read and then write, from 0 up to one less than the engine's latency. Both
    // prepareToPlay and reset return it to 0 along with clearing the line.
    int bypassWritePosition = 0;

    std::atomic<int32_t> telemetrySubscribers { 0 };
    // Rises when the first subscriber arrives and when the last one leaves. publishedGeneration
    // records which of these periods the published values belong to.
    std::atomic<int32_t> telemetryGeneration { 0 };
    std::atomic<int32_t> publishedGeneration { 0 };
    // Even when the published values are at rest and odd during a write. Every write to them must
    // sit between two increments.
    std::atomic<int32_t> telemetrySequenceLock { 0 };
    // Starts at 1, so the first measurement published begins from zeroed followers.
    std::atomic<int32_t> telemetryResetRequest { 1 };
    std::atomic<float> publishedDriveRms { 0.0f }, publishedWetRms { 0.0f }, publishedWetPeak { 0.0f },
        publishedWetLevelSlow { 0.0f }, publishedWetLevelFast { 0.0f }, publishedTransient { 0.0f };
    std::atomic<uint32_t> publishCounter { 0 };
    double telemetrySampleRate = defaultTelemetryRate;
    // Plain floats carried from block to block; readers get the published atomic copies instead.
    float wetSlowFollower = 0.0f, wetFastFollower = 0.0f, driveSlowFollower = 0.0f, driveFastFollower = 0.0f;

    nimbrel::OutputMeterState outputMeter;
    std::atomic<int32_t> meterSubscribers { 0 };

    // These pointers are null until the constructor fills them, and the atomics they point to
    // belong to the parameter tree, so they must not be deleted here.
    std::atomic<float>* modelValue = nullptr;
    std::atomic<float>* saturationValue = nullptr;
    std::atomic<float>* inputValue = nullptr;
    std::atomic<float>* lowCutValue = nullptr;
    std::atomic<float>* lowCutSlopeValue = nullptr;
    std::atomic<float>* lowCutEnabledValue = nullptr;
    std::atomic<float>* highCutValue = nullptr;
    std::atomic<float>* highCutSlopeValue = nullptr;
    std::atomic<float>* highCutEnabledValue = nullptr;
    std::atomic<float>* makeupValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* velvetRawValue = nullptr;
    std::atomic<float>* fluxRawValue = nullptr;
    std::atomic<float>* cobaltRawValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbrelSaturatorAudioProcessor)
};

namespace nimbrel
{
/** While one lives, the processor that createPluginFilter() makes on this thread is noted in it.
    A format layer around the framework's own wrapper uses it to find the processor that wrapper
    creates and keeps to itself. Watches nest: the newest on the thread takes the note. */
class ProcessorCreationWatch
{
public:
    // Saves the watch that was current and takes its place, forming a linked stack for this
    // thread.
    ProcessorCreationWatch() noexcept : previous (current) { current = this; }
    // Restores the outer watch. Watches must therefore end in reverse order of creation and on the
    // thread that made them, as local variables do.
    ~ProcessorCreationWatch() { current = previous; }
    // A copy would restore the same previous watch a second time, upsetting the stack.
    ProcessorCreationWatch (const ProcessorCreationWatch&) = delete;
    ProcessorCreationWatch& operator= (const ProcessorCreationWatch&) = delete;

    // Null if no processor was noted. The pointer doesn't own the processor, so it is usable just
    // as long as the processor lives. If several are created under one watch, the latest is
    // returned.
    NimbrelSaturatorAudioProcessor* created() const noexcept { return processor; }

    static void note (NimbrelSaturatorAudioProcessor& created) noexcept
    {
        // With no watch on this thread, creation goes ahead and nothing is recorded.
        if (current != nullptr)
            current->processor = &created;
    }

private:
    // Each thread has its own current watch, so a processor created on another thread isn't noted
    // here.
    static thread_local ProcessorCreationWatch* current;
    ProcessorCreationWatch* const previous;
    NimbrelSaturatorAudioProcessor* processor = nullptr;
};
} // namespace nimbrel
