/*
 * Shapes the tone at the host rate: a saturation control becomes k, the chains filter the sample
 * with it, and a fixed presence peak is then mixed in by the same k. The one-sample and run paths
 * share the chains, the presence states and the flush cadences, so calls to either carry on from
 * where the last one stopped. Until the chains are prepared, the one-sample path hands finite
 * input straight back.
 */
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
    // States built up under the previous coefficients are dropped, so a rate change starts from
    // silence.
    reset();
}

void EmberToneStage::reset() noexcept
{
    chains.reset();
    std::memset (presenceState, 0, sizeof (presenceState));
    for (auto& cadence : presenceFlush)
        cadence.reset();
}

float EmberToneStage::process (int channel, float x, float s) noexcept
{
    if (! chains.isPrepared() || channel < 0 || channel >= ToneNodeChains::maxChannels)
        return std::isfinite (x) ? x : 0.0f;

    // The chains count a non-finite sample towards their flush too (and leave their states).
    const float k = emberShapedSaturation (s);
    const float y = chains.process (channel, x, k);
    float out = 0.0f;
    // A non-finite sample gives 0 and never enters the presence recurrence, whose feedback would
    // otherwise keep the NaN.
    if (std::isfinite (x))
    {
        const float withPresence = processBiquad (presence, y, presenceState[channel][0], presenceState[channel][1]);
        // With k at 0.5, y at 0.4 and the peaked value at 0.6, the output is 0.5; at k = 0 it is
        // exactly y.
        out = k > 0.0f ? (withPresence - y) * k + y : y;
    }
    if (presenceFlush[channel].tick())
        clearVanishedSection (presenceState[channel][0], presenceState[channel][1]);
    return out;
}

void EmberToneStage::processRun (float* const* channels, int numChannels, const float* s, int n) noexcept
{
    // Channels beyond the chains' go through the chains' run, which passes them unchanged but
    // for non-finite samples, as process does.
    constexpr int run = 64;
    static_assert (run <= FlushCadence::interval, "a flush cadence counts at most an interval at once");
    float k[run];
    bool finite[ToneNodeChains::maxChannels][run];
    const int withPresence = chains.isPrepared() ? std::min (numChannels, (int) ToneNodeChains::maxChannels) : 0;

    for (int start = 0; start < n; start += run)
    {
        // An n of 150 is taken as 64, 64 and 22 samples.
        const int count = std::min (run, n - start);
        float* runChannels[ToneNodeChains::maxChannels + 1] {};
        const int passed = std::min (numChannels, (int) ToneNodeChains::maxChannels + 1);
        for (int channel = 0; channel < passed; ++channel)
            runChannels[channel] = channels[channel] + start;

        emberShapedSaturationRun (s + start, k, count);
        // Recorded before the chains run, because they work in place and the original samples are
        // gone afterwards.
        for (int channel = 0; channel < withPresence; ++channel)
            for (int i = 0; i < count; ++i)
                finite[channel][i] = std::isfinite (runChannels[channel][i]);

        chains.processRun (runChannels, passed, k, count);

        // The presence peak, on what the chains made of each finite sample: the channels side by
        // side, so that each one's recurrence runs while the other's waits.
        float z[ToneNodeChains::maxChannels][2];
        std::memcpy (z, presenceState, sizeof (z));
        const BiquadCoefficients peak = presence;
        const auto segment = [&] (int from, int to)
        {
            for (int i = from; i < to; ++i)
                for (int channel = 0; channel < withPresence; ++channel)
                    if (finite[channel][i])
                    {
                        const float y = runChannels[channel][i];
                        const float withPresencePeak = processBiquad (peak, y, z[channel][0], z[channel][1]);
                        runChannels[channel][i] = k[i] > 0.0f ? (withPresencePeak - y) * k[i] + y : y;
                    }
        };
        // The flush clears the local copy z, since the copy back below would overwrite anything
        // cleared in presenceState itself.
        runFlushingEachChannel (presenceFlush, withPresence, count, segment,
                                [&z] (int channel) { clearVanishedSection (z[channel][0], z[channel][1]); });
        std::memcpy (presenceState, z, sizeof (z));
    }
}

} // namespace nimbrel
