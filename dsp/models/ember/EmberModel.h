#pragma once

// models/ember: Ember's parts (the 16x dynamics stage and the host-rate tone stage); this header
// is what the engine includes. Built on core/ and filters/ only.

#include "EmberStage.h"
#include "EmberToneStage.h"

namespace nimbrel
{

/** Ember's parts as the engine drives them: the 16x stage (with its envelope updated once per
    oversampled sample) and the host-rate tone stage. Adds no latency of its own. */
class EmberModel
{
public:
    void prepare (double hostRate, int maximumBlockSize, int numChannels)
    {
        stage.prepare (16.0 * hostRate, 16 * maximumBlockSize, numChannels);
        toneStage.prepare (hostRate);
    }

    void reset() noexcept
    {
        stage.reset();
        toneStage.reset();
    }

    /** A run of at most EmberStage::maxRun oversampled samples of every channel, in place. */
    void processOversampledRun (float* const* samples, int numChannels, const float* s, int n) noexcept
    {
        stage.processRun (samples, numChannels, s, n);
    }
    float processHostRate (int channel, float x, float s) noexcept { return toneStage.process (channel, x, s); }
    /** processHostRate for a run of every channel in place, sample i at saturation s[i]. */
    void processHostRateRun (float* const* channels, int numChannels, const float* s, int n) noexcept { toneStage.processRun (channels, numChannels, s, n); }

    /** Every state exactly zero. */
    bool isSilent() const noexcept { return stage.isSilent() && toneStage.isSilent(); }
    /** Keeps in step over n oversampled samples of silence that were not processed. */
    void skipSilentOversampled (long n) noexcept { stage.skipSilentSamples (n); }
    /** The same over n host-rate samples. */
    void skipSilentHostRate (long n) noexcept { toneStage.skipSilentSamples (n); }

private:
    EmberStage stage;
    EmberToneStage toneStage;
};

} // namespace nimbrel
