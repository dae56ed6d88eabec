#pragma once

// models/lustre: Lustre's parts (curves and colour at 16x, the band split, the host-rate tone
// stage); this header is what the engine includes. Built on core/, data/ and filters/ only.

#include "LustreColour.h"
#include "LustreCurves.h"
#include "LustreToneStage.h"

#include "../../filters/InlineTptLowpass.h"

#include <algorithm>


namespace nimbrel
{

/** Lustre's parts as the engine drives them: per oversampled sample the body curve's low band,
    the top curve's high band (first-order split at 7 kHz) and the harmonic colour; per host-rate
    sample the tone stage. Adds no latency of its own. */
class LustreModel
{
public:
    void prepare (double hostRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    /** Every state exactly zero (the curves hold none). */
    bool isSilent() const noexcept { return colour.isSilent() && split.isSilent() && toneStage.isSilent(); }
    /** Keeps in step over n oversampled samples of silence that were not processed. */
    void skipSilentOversampled (long n) noexcept
    {
        colour.skipSilentSamples (n);
        for (auto& cadence : splitFlush)
            cadence.skip (n);
    }

    /** Both channels over a run of oversampled samples, in place, each sample with its own
        control: the colour many lanes wide, the curves sixteen samples at a time, then the band
        split sample by sample. */
    void processOversampledPairs (float* left, float* right, const float* s, int n) noexcept
    {
        alignas (64) float leftColour[run];
        alignas (64) float rightColour[run];

        for (int start = 0; start < n; start += run)
        {
            const int count = std::min (run, n - start);
            colour.processPairBlock (left + start, right + start, s + start, leftColour, rightColour, count);
            LustreCurves::processBothRun (left + start, s + start, body[0], top[0], count);
            LustreCurves::processBothRun (right + start, s + start, body[1], top[1], count);

            // The split's states stay in registers over the run.
            const int flushAt[2] = { splitFlush[0].advanceRun (count), splitFlush[1].advanceRun (count) };
            InlineTptLowpass::Run splitLeft (split, 0), splitRight (split, 1);
            for (int i = 0; i < count; ++i)
            {
                left[start + i] = bandSplit (splitLeft, body[0][i], top[0][i], i == flushAt[0]) + leftColour[i];
                right[start + i] = bandSplit (splitRight, body[1][i], top[1][i], i == flushAt[1]) + rightColour[i];
            }
        }
    }

    /** One channel over a run of oversampled samples, in place. */
    void processOversampledRun (float* x, const float* s, int n) noexcept
    {
        for (int start = 0; start < n; start += run)
        {
            const int count = std::min (run, n - start);
            LustreCurves::processBothRun (x + start, s + start, body[0], top[0], count);

            const int flushAt = splitFlush[0].advanceRun (count);
            InlineTptLowpass::Run splitRun (split, 0);
            for (int i = 0; i < count; ++i)
                x[start + i] = bandSplit (splitRun, body[0][i], top[0][i], i == flushAt) + colour.process (0, x[start + i], s[start + i]);
        }
    }

    float processHostRate (int channel, float x, float s) noexcept { return toneStage.process (channel, x, s); }

private:
    static constexpr int run = 64;

    /** The body curve's low band plus the top curve's high band, F(b) + t - F(t), where F is the
        first-order lowpass at the split frequency that both bands use. F is linear, so this is
        t + F(b - t): one filter instead of two. A vanished state is cleared after the sample
        when `flush`. */
    static float bandSplit (InlineTptLowpass::Run& split, float b, float t, bool flush) noexcept
    {
        const float y = t + split.processSampleShortChain (b - t);
        if (flush)
            split.clearVanished();
        return y;
    }

    InlineTptLowpass split;
    FlushCadence splitFlush[2];
    alignas (64) float body[2][run] {};
    alignas (64) float top[2][run] {};
    LustreColour colour;
    LustreToneStage toneStage;
};

} // namespace nimbrel
