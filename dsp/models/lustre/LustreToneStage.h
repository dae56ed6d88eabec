#pragma once

#include "../../filters/ToneNodeChains.h"

namespace nimbrel
{

/** Lustre's host-rate tone: per saturation node a 3100 Hz and an 8600 Hz peak, crossfaded by s. */
class LustreToneStage
{
public:
    void prepare (double sampleRate);
    void reset() noexcept { chains.reset(); }
    bool isSilent() const noexcept { return chains.isSilent(); }
    /** Keeps in step over n samples of silence that were not processed. */
    void skipSilentSamples (long n) noexcept { chains.skipSilentSamples (n); }
    float process (int channel, float x, float s) noexcept { return chains.process (channel, x, s); }
    /** process for a run of every channel in place, sample i at saturation s[i]. */
    void processRun (float* const* channels, int numChannels, const float* s, int n) noexcept { chains.processRun (channels, numChannels, s, n); }

private:
    ToneNodeChains chains;
};

} // namespace nimbrel
