#include "EmberToneStage.h"

#include "EmberStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel
{

void EmberToneStage::prepare (double sampleRate)
{
    chains.prepare (sampleRate,
                    { 720.0, 0.55, { 0.0, 0.25, 0.6, 0.95, 1.25 } },
                    { 3800.0, 0.75, { 0.0, -0.1, -0.28, -0.5, -0.72 } });
    presence = designPeaking (sampleRate, 4800.0, 0.6, 0.8);
    reset();
}

void EmberToneStage::reset() noexcept
{
    chains.reset();
    std::memset (presenceState, 0, sizeof (presenceState));
}

float EmberToneStage::process (int channel, float x, float s) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    if (! chains.isPrepared() || channel < 0 || channel >= ToneNodeChains::maxChannels)
        return x;

    const float k = emberShapedSaturation (s);
    const float y = chains.process (channel, x, k);
    const float withPresence = processBiquad (presence, y, presenceState[channel][0], presenceState[channel][1]);
    return k > 0.0f ? (withPresence - y) * k + y : y;
}

void EmberToneStage::processRun (float* const* channels, int numChannels, const float* s, int n) noexcept
{
    // Channels beyond the chains' go through the chains' run, which passes them unchanged but
    // for non-finite samples, as process does.
    constexpr int run = 64;
    float k[run];
    bool finite[ToneNodeChains::maxChannels][run];
    const int withPresence = chains.isPrepared() ? std::min (numChannels, (int) ToneNodeChains::maxChannels) : 0;

    for (int start = 0; start < n; start += run)
    {
        const int count = std::min (run, n - start);
        float* runChannels[ToneNodeChains::maxChannels + 1] {};
        const int passed = std::min (numChannels, (int) ToneNodeChains::maxChannels + 1);
        for (int channel = 0; channel < passed; ++channel)
            runChannels[channel] = channels[channel] + start;

        for (int i = 0; i < count; ++i)
            k[i] = emberShapedSaturation (s[start + i]);
        for (int channel = 0; channel < withPresence; ++channel)
            for (int i = 0; i < count; ++i)
                finite[channel][i] = std::isfinite (runChannels[channel][i]);

        chains.processRun (runChannels, passed, k, count);

        // The presence peak, on what the chains made of each finite sample: the channels side by
        // side, so that each one's recurrence runs while the other's waits.
        float z[ToneNodeChains::maxChannels][2];
        std::memcpy (z, presenceState, sizeof (z));
        const BiquadCoefficients peak = presence;
        for (int i = 0; i < count; ++i)
            for (int channel = 0; channel < withPresence; ++channel)
                if (finite[channel][i])
                {
                    const float y = runChannels[channel][i];
                    const float withPresencePeak = processBiquad (peak, y, z[channel][0], z[channel][1]);
                    runChannels[channel][i] = k[i] > 0.0f ? (withPresencePeak - y) * k[i] + y : y;
                }
        std::memcpy (presenceState, z, sizeof (z));
    }
}

} // namespace nimbrel
