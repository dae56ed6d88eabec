#pragma once

#include "LustreColour.h"
#include "LustreCurves.h"
#include "LustreToneStage.h"

#include "../engine/SampleChecks.h"
#include "../filters/FlushCadence.h"

#include <algorithm>
#include <cmath>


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
            BandSplit::Run splitLeft (split, 0), splitRight (split, 1);
            for (int i = 0; i < count; ++i)
            {
                left[start + i] = splitLeft.process (body[0][i], top[0][i], i == flushAt[0]) + leftColour[i];
                right[start + i] = splitRight.process (body[1][i], top[1][i], i == flushAt[1]) + rightColour[i];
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
            BandSplit::Run splitRun (split, 0);
            for (int i = 0; i < count; ++i)
                x[start + i] = splitRun.process (body[0][i], top[0][i], i == flushAt) + colour.process (0, x[start + i], s[start + i]);
        }
    }

    float processHostRate (int channel, float x, float s) noexcept { return toneStage.process (channel, x, s); }

private:
    static constexpr int run = 64;

    /** The body curve's low band plus the top curve's high band, F(b) + t - F(t), where F is the
        first-order TPT lowpass at the split frequency that both bands use. F is linear, so this is
        t + F(b - t): one filter instead of two. Its recurrence, s' = s + 2g (x - s) with the
        output s + g (x - s), has one multiply-add on the path from one sample's state to the
        next, where the framework's form (v = g (x - s), y = v + s, s' = y + v) has four
        dependent operations; the two differ by rounding. */
    class BandSplit
    {
    public:
        void prepare (double rate, float cutoffHz) noexcept
        {
            // The gain as the framework computes it: tan in double, then single precision.
            const auto g = (float) std::tan (3.141592653589793 * (double) cutoffHz / rate);
            gain = g / (1.0f + g);
            reset();
        }
        void reset() noexcept { state[0] = state[1] = 0.0f; }
        bool isSilent() const noexcept { return allBitsZero (state, 2); }

        /** One channel over a run of samples, the state in a register until the run ends. */
        class Run
        {
        public:
            Run (BandSplit& splitToRun, int channel) noexcept
                : owner (splitToRun.state[channel]), gain (splitToRun.gain), twiceGain (2.0f * splitToRun.gain), state (owner)
            {
            }
            ~Run() { owner = state; }
            Run (const Run&) = delete;
            Run& operator= (const Run&) = delete;

            /** The split of one sample b, t of the curves; a vanished state is cleared after it when `flush`. */
            float process (float b, float t, bool flush) noexcept
            {
                const float difference = (b - t) - state;
                const float low = state + gain * difference;
                state = state + twiceGain * difference;
                if (flush)
                    clearVanishedPair (state, state);
                return t + low;
            }

        private:
            float& owner;
            const float gain, twiceGain;
            float state;
        };

    private:
        float gain = 0.0f;
        float state[2] {};
    };

    BandSplit split;
    FlushCadence splitFlush[2];
    alignas (64) float body[2][run] {};
    alignas (64) float top[2][run] {};
    LustreColour colour;
    LustreToneStage toneStage;
};

} // namespace nimbrel
