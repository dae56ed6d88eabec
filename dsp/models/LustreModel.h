#pragma once

#include "LustreColour.h"
#include "LustreCurves.h"
#include "LustreToneStage.h"

#include "../filters/InlineTptLowpass.h"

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
    bool isSilent() const noexcept { return colour.isSilent() && bodySplit.isSilent() && topSplit.isSilent() && toneStage.isSilent(); }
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

            // The four split filters' states stay in registers over the run.
            const int flushAt[2] = { splitFlush[0].advanceRun (count), splitFlush[1].advanceRun (count) };
            InlineTptLowpass::Run bodyLeft (bodySplit, 0), topLeft (topSplit, 0), bodyRight (bodySplit, 1), topRight (topSplit, 1);
            for (int i = 0; i < count; ++i)
            {
                left[start + i] = bandSplit (bodyLeft, topLeft, body[0][i], top[0][i], i == flushAt[0]) + leftColour[i];
                right[start + i] = bandSplit (bodyRight, topRight, body[1][i], top[1][i], i == flushAt[1]) + rightColour[i];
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
            InlineTptLowpass::Run bodyRun (bodySplit, 0), topRun (topSplit, 0);
            for (int i = 0; i < count; ++i)
                x[start + i] = bandSplit (bodyRun, topRun, body[0][i], top[0][i], i == flushAt) + colour.process (0, x[start + i], s[start + i]);
        }
    }

    float processHostRate (int channel, float x, float s) noexcept { return toneStage.process (channel, x, s); }

private:
    static constexpr int run = 64;

    // The body curve's low band plus the top curve's high band (complementary first-order split)
    // for one sample b, t of the curves; vanished states are cleared after it when `flush`.
    static float bandSplit (InlineTptLowpass::Run& bodyRun, InlineTptLowpass::Run& topRun, float b, float t, bool flush) noexcept
    {
        const float y = (bodyRun.processSample (b) + t) - topRun.processSample (t);
        if (flush)
        {
            bodyRun.clearVanished();
            topRun.clearVanished();
        }
        return y;
    }

    InlineTptLowpass bodySplit, topSplit;
    FlushCadence splitFlush[2];
    alignas (64) float body[2][run] {};
    alignas (64) float top[2][run] {};
    LustreColour colour;
    LustreToneStage toneStage;
};

} // namespace nimbrel
