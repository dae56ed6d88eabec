/*
 * Sets up and clears the model's stages, with the splits at 16 times the host rate and the tone
 * stage at the host rate.
 */
#include "LustreModel.h"

namespace nimbrel
{

void LustreModel::prepare (double hostRate, int maximumBlockSize, int numChannels)
{
    constexpr int factor = 16;
    const double oversampledRate = factor * hostRate;
    const juce::dsp::ProcessSpec spec { oversampledRate, (juce::uint32) (factor * maximumBlockSize), (juce::uint32) numChannels };
    // The cap keeps the cutoff below Nyquist at very low rates; at 48 kHz the limit is 345.6 kHz,
    // so 7 kHz stands.
    const auto splitFrequency = (float) std::min (oversampledRate * 0.45, 7000.0);

    for (auto* split : { &bodySplit, &topSplit })
    {
        split->prepare (spec);
        split->setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
        split->setCutoffFrequency (splitFrequency);
    }

    colour.prepare (hostRate, oversampledRate);
    toneStage.prepare (hostRate);
}

void LustreModel::reset() noexcept
{
    bodySplit.reset();
    topSplit.reset();
    colour.reset();
    toneStage.reset();
}

} // namespace nimbrel
