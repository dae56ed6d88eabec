#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace nimbrel::render
{

struct AnalysisOptions
{
    juce::File outputDirectory;
    int model = -1;            // one model (0 to 4), or every model
    double sampleRate = 48000.0; // the host rate of every chart but the aliasing one (44.1 kHz by definition)
};

/** Runs the processor on generated test signals and writes, for each model (RAW and Clean where it
    has both), PNG charts of its transfer curve, its harmonics against drive, its harmonic spectrum
    at 50 %, its aliasing, its frequency response and its dynamic behaviour, and one CSV of every
    number shown (analysis.csv). Returns an error or ""; on an error nothing is left behind. */
juce::String writeModelAnalysis (const AnalysisOptions& options, const std::function<void (double)>& progress = {});

} // namespace nimbrel::render
