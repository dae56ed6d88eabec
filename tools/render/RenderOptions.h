#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace nimbrel::render
{

/** What the command line asked for. Parameter settings are kept as text, in the order given,
    and applied through the parameters' own text conversions. */
struct RenderOptions
{
    juce::File input, output;
    juce::File demoDirectory;
    bool demo = false;
    juce::File analysisDirectory;
    bool analyse = false;
    std::optional<double> analysisRate;
    std::vector<std::pair<juce::String, juce::String>> parameterTexts; // parameter ID, text
    bool raw = false;
    std::optional<juce::File> stateToLoad, stateToSave, plot;
    int blockSize = 512;
    bool compensateLatency = false;
    bool help = false;
};

/** Parses the arguments (without the program name). Throws nothing: errors come back as text. */
struct ParseResult
{
    RenderOptions options;
    juce::String error;
};

ParseResult parseArguments (const juce::StringArray& arguments);

juce::String usage();

} // namespace nimbrel::render
