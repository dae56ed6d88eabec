#pragma once

#include "processor/PluginProcessor.h"

namespace nimbrel::render
{

/** Renders a 1 kHz test tone through the processor's current settings and draws the input and
    output spectra, with the harmonics labelled, into a PNG. Returns an error or "". */
juce::String writeSpectrumPlot (NimbrelSaturatorAudioProcessor& processor, const juce::File& file);

} // namespace nimbrel::render
