#pragma once

#include "LustreColour.h"
#include "LustreCurves.h"
#include "LustreToneStage.h"

#include "../filters/InlineTptLowpass.h"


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

    /** Both channels of one oversampled sample, in place (the colour runs two lanes wide). */
    void processOversampledPair (float& left, float& right, float s) noexcept
    {
        float leftColour, rightColour;
        colour.processPair (left, right, s, leftColour, rightColour);
        left = bandSplitCurves (0, left, s) + leftColour;
        right = bandSplitCurves (1, right, s) + rightColour;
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
