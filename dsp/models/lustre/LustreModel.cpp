#include "LustreModel.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace nimbrel
{

void LustreModel::prepare (double hostRate, int maximumBlockSize, int numChannels)
{
    juce::ignoreUnused (maximumBlockSize, numChannels);
    constexpr int factor = 16;
    const double oversampledRate = factor * hostRate;
    const auto splitFrequency = (float) std::min (oversampledRate * 0.45, 7000.0);

    split.prepare (oversampledRate, splitFrequency);

    colour.prepare (hostRate, oversampledRate);
    toneStage.prepare (hostRate);
}

void LustreModel::reset() noexcept
{
    split.reset();
    for (auto& cadence : splitFlush)
        cadence.reset();
    colour.reset();
    toneStage.reset();
}

} // namespace nimbrel
