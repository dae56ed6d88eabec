#pragma once

#include "BlockTelemetry.h"
#include "EngineParameters.h"
#include "LinearSmoother.h"
#include "SampleDelay.h"
#include "LatencyAlignedMixer.h"

#include "../filters/CutFilter.h"
#include "../models/ember/EmberModel.h"
#include "../models/lustre/LustreModel.h"
#include "../models/measured/MeasuredModels.h"
#include "../oversampling/PolyphaseOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace nimbrel
{

/** The plug-in's fixed latency at the host rate, whatever model runs. */
inline constexpr int kFixedLatencySamples = 110;

/** The signal path behind the processor.

    Per chunk: input sanitation, dry capture, input gain, low and high cut, the active model
    (Lustre and Ember per sample inside the 16x oversampler, Flux, Velvet and Cobalt as block
    processors), the model's latency pad, makeup gain, the model-switch fade, and the dry/wet mix
    with the dry path delayed by the fixed latency.
*/
class SaturationEngine
{
public:
    enum Model
    {
        lustre = 0,
        ember = 1,
        flux = 2,
        velvet = 3,
        cobalt = 4,
        numModels = 5
    };

    enum SwitchState
    {
        idle = 0,
        fadingOut = 1,
        fadingIn = 2
    };

    static constexpr int oversamplingFactor = PolyphaseOversampler::factor;
    static constexpr int maximumPadSamples = 4096;
    static constexpr double gainRampSeconds = 0.02;
    static constexpr double fadeSeconds = 0.004;
    static constexpr float inputSampleLimit = 8.0f;
    // The saturation control is delayed by what the oversampler delays the audio: 31 host samples
    // on the way up (seen at 16x) and 62 in total (seen at the host rate).
    static constexpr int oversampledControlDelay = PolyphaseOversampler::latencyUpSamples * oversamplingFactor;
    static constexpr int hostRateControlDelay = PolyphaseOversampler::latencySamples;

    SaturationEngine();

    static constexpr int getFixedLatencySamples() noexcept { return kFixedLatencySamples; }

    /** The pad that brings the model's own latency up to the fixed latency. */
    static int getLatencyPadSamples (int model) noexcept;

    void setParameters (const EngineParameters& newParameters) noexcept;
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    void process (juce::AudioBuffer<float>& buffer, BlockTelemetry* telemetry) noexcept;

    int getLatencySamples() const noexcept { return latency; }

    /** Whether silent input may skip the signal path once it has settled (allowed by default).
        Skipped or not, the output is the same, sample for sample. */
    void setSilenceSkipping (bool allowed) noexcept
    {
        silenceSkipping = allowed;
        settled = false;
    }

    /** The last chunk processed was silent input to a settled engine: its output was exact zeros,
        and silent input keeps it so without any work until something changes. */
    bool isSettledToSilence() const noexcept { return lastChunkSkipped; }

    const EngineParameters& getParameters() const noexcept { return parameters; }
    int getActiveModel() const noexcept { return activeModel; }
    int getSwitchState() const noexcept { return switchState; }
    double getFadeGain() const noexcept { return fadeGain; }
    int getFadeLength() const noexcept { return fadeLength; }
    const CutFilter& getLowCut() const noexcept { return lowCut; }
    const CutFilter& getHighCut() const noexcept { return highCut; }

private:
    void applyParameters() noexcept;
    void startChunkSwitchBookkeeping() noexcept;
    void switchToRequestedModel() noexcept;
    void resetModel (int model) noexcept;
    void runOversampledModel (float* const* chunk, int numChannels, int numSamples) noexcept;
    void advanceOversampledControlOnly (int numSamples) noexcept;
    /** The next `count` values of the 16x control ring: the delayed controls out (when `controls`
        is given), the smoother's next values in. */
    void advanceOversampledControl (float* controls, int count) noexcept;
    /** The same for a control ring of either rate and its smoother. */
    template <size_t Length>
    static void advanceControlRing (std::array<float, Length>& ring, int& index, LinearSmoother& smoother, float* controls, int count) noexcept;
    /** `count` values of a control ring that no one reads: the ring keeps only the last values
        written, so the smoother jumps over the steps whose values would be overwritten before
        anyone reads them. */
    template <size_t Length>
    static void advanceUnreadControlRing (std::array<float, Length>& ring, int& index, LinearSmoother& smoother, int count) noexcept;
    void runHostRateStage (float* const* chunk, int numChannels, int numSamples) noexcept;
    void applySwitchFade (float* const* chunk, int numChannels, int numSamples) noexcept;
    void resetBlockModel (int model) noexcept;
    void processBlockModel (int model, float* const* chunk, int numChannels, int numSamples) noexcept;
    /** Every part of the path at rest with all its state exactly zero: silent input turns into
        exact zeros and leaves everything as it is. */
    bool wetPathIsSilent() const noexcept;
    void markPadSilent() noexcept { padSilentRun.fill (maximumPadSamples + 1); }

    EngineParameters parameters;
    PolyphaseOversampler oversampler;
    SampleDelay latencyPad { maximumPadSamples };
    CutFilter lowCut, highCut;

    LustreModel lustreModel;
    EmberModel emberModel;
    ReferenceCore fluxModel { fluxModelData() }, cobaltModel { cobaltModelData() };
    VelvetCore velvetModel;

    juce::dsp::Gain<float> inputGain, makeupGain;
    LatencyAlignedMixer mixer { maximumPadSamples };
    LinearSmoother oversampledSaturation;
    LinearSmoother hostRateSaturation;
    std::array<float, oversampledControlDelay> oversampledControl {};
    int oversampledControlIndex = 0;
    std::array<float, hostRateControlDelay> hostRateControl {};
    int hostRateControlIndex = 0;

    int activeModel = lustre;
    int switchState = idle;
    double fadeGain = 1.0;
    double fadeStep = 0.0;
    int fadeLength = 192;
    int fadeRemaining = 0;
    int holdRemaining = 0;

    double sampleRate = 48000.0;
    int channels = 0;
    int maximumBlock = 1;
    int latency = 0;
    bool prepared = false;

    bool silenceSkipping = true;
    bool settled = false;          // wetPathIsSilent held, and only silence came in since
    bool lastChunkSkipped = false;
    std::array<int, 2> padSilentRun {}; // exact zeros pushed into the latency pad in a row

    // Channel pointers for the current chunk; two is the most the engine processes.
    std::array<float*, 2> chunkChannels {};
};

} // namespace nimbrel
