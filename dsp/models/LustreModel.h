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

    float processOversampled (int channel, float x, float s) noexcept
    {
        return bandSplitCurves (channel, x, s) + colour.process (channel, x, s);
    }

    /** Both channels over a run of oversampled samples, in place, each sample with its own
        control (the colour runs many lanes wide). */
    void processOversampledPairs (float* left, float* right, const float* s, int n) noexcept
    {
        constexpr int run = 64;
        float leftColour[run], rightColour[run];

        for (int start = 0; start < n; start += run)
        {
            const int count = std::min (run, n - start);
            colour.processPairBlock (left + start, right + start, s + start, leftColour, rightColour, count);

            for (int i = 0; i < count; ++i)
            {
                const float control = s[start + i];
                left[start + i] = bandSplitCurves (0, left[start + i], control) + leftColour[i];
                right[start + i] = bandSplitCurves (1, right[start + i], control) + rightColour[i];
            }
        }
    }

    float processHostRate (int channel, float x, float s) noexcept { return toneStage.process (channel, x, s); }

private:
    // The body curve's low band plus the top curve's high band (complementary first-order split).
    float bandSplitCurves (int channel, float x, float s) noexcept
    {
        // One grid lookup and one node choice serve both curves.
        const auto position = LustreCurves::locate (x);
        const auto nodes = LustreCurves::nodesFor (s);
        const float body = bodyCurve.process (position, nodes);
        const float top = topCurve.process (position, nodes);
        return (bodySplit.processSample (channel, body) + top) - topSplit.processSample (channel, top);
    }

    LustreCurves bodyCurve { LustreCurves::setA };
    LustreCurves topCurve { LustreCurves::setB };
    InlineTptLowpass bodySplit, topSplit;
    LustreColour colour;
    LustreToneStage toneStage;
};

} // namespace nimbrel
