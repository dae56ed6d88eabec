#pragma once

#include "LustreColour.h"
#include "LustreCurves.h"
#include "LustreToneStage.h"

#include <juce_dsp/juce_dsp.h>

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
        const float body = bodyCurve.process (x, s);
        const float top = topCurve.process (x, s);
        return ((bodySplit.processSample (channel, body) + top) - topSplit.processSample (channel, top)) + colour.process (channel, x, s);
    }

    float processHostRate (int channel, float x, float s) noexcept { return toneStage.process (channel, x, s); }

private:
    LustreCurves bodyCurve { LustreCurves::setA };
    LustreCurves topCurve { LustreCurves::setB };
    juce::dsp::FirstOrderTPTFilter<float> bodySplit, topSplit;
    LustreColour colour;
    LustreToneStage toneStage;
};

} // namespace nimbrel
