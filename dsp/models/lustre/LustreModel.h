#pragma once

// models/lustre: Lustre's parts (curves and colour at 16x, the band split, the host-rate tone
// stage); this header is what the engine includes. Built on core/, data/ and filters/ only.

#include "LustreColour.h"
#include "LustreCurves.h"
#include "LustreToneStage.h"

#include "../../filters/FirstOrderRuns.h"

#include <algorithm>


namespace nimbrel
{

/** Lustre's parts as the engine drives them: per oversampled sample the body curve's low band,
    the top curve's high band (first-order split at 7 kHz) and the harmonic colour; per host-rate
    sample the tone stage. Adds no latency of its own. */
class LustreModel
{
public:
    /** The most oversampled samples processOversampledPairs takes at once to best effect. */
    static constexpr int maxRun = LustreColour::maxPairRun;

    void prepare (double hostRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    /** Every state exactly zero (the curves hold none). */
    bool isSilent() const noexcept { return colour.isSilent() && allBitsZero (splitStates, 2) && toneStage.isSilent(); }
    /** Keeps in step over n oversampled samples of silence that were not processed. */
    void skipSilentOversampled (long n) noexcept
    {
        colour.skipSilentSamples (n);
        splitFlush.skip (n);
    }
    /** The same over n host-rate samples. */
    void skipSilentHostRate (long n) noexcept { toneStage.skipSilentSamples (n); }

    /** Both channels over a run of oversampled samples, in place, each sample with its own
        control: the colour many lanes wide, the curves sixteen samples at a time, then the band
        split over the run. */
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

            for (int piece = 0; piece < count; piece += bandRun)
            {
                const int length = std::min (bandRun, count - piece);
                const float* body2[2] = { body[0] + piece, body[1] + piece };
                const float* top2[2] = { top[0] + piece, top[1] + piece };
                const float* colour2[2] = { leftColour + piece, rightColour + piece };
                float* out[2] = { left + start + piece, right + start + piece };
                addBands (split, 2, body2, top2, colour2, length, splitFlush.advanceRun (length), splitStates, out);
            }
        }
    }

    /** One channel over a run of oversampled samples, in place. */
    void processOversampledRun (float* x, const float* s, int n) noexcept
    {
        for (int start = 0; start < n; start += bandRun)
        {
            const int count = std::min (bandRun, n - start);
            LustreCurves::processBothRun (x + start, s + start, body[0], top[0], count);

            alignas (64) float colourRun[bandRun];
            for (int i = 0; i < count; ++i)
                colourRun[i] = colour.process (0, x[start + i], s[start + i]);

            const float* body1[1] = { body[0] };
            const float* top1[1] = { top[0] };
            const float* colour1[1] = { colourRun };
            float* out[1] = { x + start };
            addBands (split, 1, body1, top1, colour1, count, splitFlush.advanceRun (count), splitStates, out);
        }
    }

    float processHostRate (int channel, float x, float s) noexcept { return toneStage.process (channel, x, s); }
    /** processHostRate for a run of every channel in place, sample i at saturation s[i]. */
    void processHostRateRun (float* const* channels, int numChannels, const float* s, int n) noexcept { toneStage.processRun (channels, numChannels, s, n); }

private:
    // The colour and the curves take runs of `run` samples (the per-run work, such as the curves'
    // tables made for a held control, is then rarer); the band split, whose flush the cadence
    // counts one interval at a time, takes them in pieces of bandRun.
    static constexpr int run = maxRun;
    static constexpr int bandRun = FlushCadence::interval;

    static_assert (bandRun <= firstOrderRunMax);

    /** The body curve's low band plus the top curve's high band, F(b) + t - F(t), plus the
        colour, over a run of every channel (at most two). F is the first-order lowpass at the split
        frequency that both bands use. F is linear, so this is t + F(b - t): one filter instead of
        two, and as a linear recursion solved many samples at a time rather than one sample's state
        waiting on the last. Vanished states are cleared after sample `flushAt` (none when
        negative). */
    static void addBands (const FirstOrderLowpass& lowpass, int channels, const float* const* b, const float* const* t,
                          const float* const* colourToAdd, int n, int flushAt, double* states, float* const* outputs) noexcept;

    FirstOrderLowpass split;
    double splitStates[2] {};
    FlushCadence splitFlush;
    alignas (64) float body[2][run] {};
    alignas (64) float top[2][run] {};
    LustreColour colour;
    LustreToneStage toneStage;
};

} // namespace nimbrel
