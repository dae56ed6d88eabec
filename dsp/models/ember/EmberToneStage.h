#pragma once

#include "../../filters/ToneNodeChains.h"

namespace nimbrel
{

/** Ember's host-rate tone: per shaped-saturation node a 720 Hz and a 3800 Hz peak, crossfaded by
    k(s), then a 4800 Hz presence peak blended in by k. */
class EmberToneStage
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    bool isSilent() const noexcept { return chains.isSilent() && allBitsZero (&presenceState[0][0], sizeof (presenceState) / sizeof (float)); }
    /** Keeps in step over n samples of silence that were not processed. */
    void skipSilentSamples (long n) noexcept
    {
        chains.skipSilentSamples (n);
        for (auto& cadence : presenceFlush)
            cadence.skip (n);
    }
    float process (int channel, float x, float s) noexcept;
    /** process for a run of every channel in place, sample i at saturation s[i]. */
    void processRun (float* const* channels, int numChannels, const float* s, int n) noexcept;

private:
    ToneNodeChains chains;
    BiquadCoefficients presence;
    float presenceState[ToneNodeChains::maxChannels][2] {};
    // The presence peak's states are cleared on the chains' cadence, counted alongside.
    FlushCadence presenceFlush[ToneNodeChains::maxChannels];
};

} // namespace nimbrel
