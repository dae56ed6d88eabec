// nimbrel-render: runs the plug-in's processor on audio files from the command line.
#include "DemoSignal.h"
#include "ModelAnalysis.h"
#include "RenderOptions.h"
#include "Renderer.h"
#include "SpectrumPlot.h"

#include "processor/Parameters.h"

#include <juce_events/juce_events.h>

#include <cstdio>

using namespace nimbrel;
using namespace nimbrel::render;

namespace
{
// Returns the exit code as well as printing, so that callers can write "return fail (...)".
int fail (const juce::String& message)
{
    std::fprintf (stderr, "nimbrel-render: %s\n", message.toRawUTF8());
    return 1;
}

// Silence has no finite level, so the floor makes a gain of 0 print as -120.0 dBFS.
juce::String decibels (float gain)
{
    return juce::String (juce::Decibels::gainToDecibels (gain, -120.0f), 1) + " dBFS";
}

// Renders the same loop through each model at three saturations, next to the untouched loop for
// comparison. The first error ends the run and leaves the files written so far in place.
int runDemo (const juce::File& directory)
{
    if (! directory.createDirectory())
        return fail ("cannot create " + directory.getFullPathName());

    constexpr double rate = 48000.0;
    const auto loop = makeDemoLoop (rate);
    if (const auto error = writeAudioFile (directory.getChildFile ("00-dry.wav"), loop, rate, 24); error.isNotEmpty())
        return fail (error);

    // Starts at 1 to count the dry file.
    int written = 1;
    for (int slot = 0; slot < numModels; ++slot)
        for (int saturation : { 30, 70, 100 })
        {
            // A new processor per file keeps filter or envelope state from one render out of the
            // next.
            NimbrelSaturatorAudioProcessor processor;
            RenderOptions options;
            options.parameterTexts = { { ParameterIds::model, getModelSlots()[(size_t) slot].choiceText },
                                       { ParameterIds::saturation, juce::String (saturation) } };
            if (const auto error = applySettings (processor, options); error.isNotEmpty())
                return fail (error);

            const auto output = renderBuffer (processor, loop, rate, 512, true);
            // Slot 0 gets the prefix "01", so the files sort in slot order after "00-dry.wav".
            const auto name = juce::String (slot + 1).paddedLeft ('0', 2) + "-" + juce::String (getModelSlots()[(size_t) slot].choiceText).toLowerCase()
                              + "-" + juce::String (saturation) + ".wav";
            if (const auto error = writeAudioFile (directory.getChildFile (name), output, rate, 24); error.isNotEmpty())
                return fail (error);
            ++written;
        }

    std::printf ("wrote %d demo files to %s\n", written, directory.getFullPathName().toRawUTF8());
    return 0;
}
// Turns the command line options into AnalysisOptions, runs the analysis and reports the time
// taken.
int runAnalysis (const RenderOptions& options)
{
    AnalysisOptions analysis;
    analysis.outputDirectory = options.analysisDirectory;
    analysis.sampleRate = options.analysisRate.value_or (48000.0);
    if (! options.parameterTexts.empty())
    {
        // Just the first entry is read, so the model has to come first in parameterTexts. Case and
        // surrounding spaces do not matter.
        const auto name = options.parameterTexts.front().second.trim();
        for (int slot = 0; slot < numModels; ++slot)
            if (name.equalsIgnoreCase (getModelSlots()[(size_t) slot].choiceText))
                analysis.model = slot;
        // A model that is still negative here means that no slot matched. It must not go on,
        // because writeModelAnalysis takes a negative model as a request for all of them.
        if (analysis.model < 0)
            return fail ("--model must be Lustre, Ember, Flux, Velvet or Cobalt (got \"" + name + "\")");
    }

    TerminalProgress progress (true);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto error = writeModelAnalysis (analysis, [&progress] (double fraction) { progress (fraction); });
    // Ends the progress display before either the error or the result is printed.
    progress.finish();
    if (error.isNotEmpty())
        return fail (error);

    std::printf ("wrote the charts and analysis.csv to %s in %.1f s\n", analysis.outputDirectory.getFullPathName().toRawUTF8(),
                 (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    return 0;
}
} // namespace

// Exit codes are 0 for success, 1 for a failed run and 2 for bad arguments. Of the modes, demo is
// tested first, then analysis, and rendering a file is what remains.
int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last: JUCE has to stay initialised while any
    // processor exists.
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseArguments (arguments);
    // Checked before the parse error, so a request for help is answered even when another argument
    // is wrong.
    if (parsed.options.help)
    {
        std::printf ("%s", usage().toRawUTF8());
        return 0;
    }
    if (parsed.error.isNotEmpty())
    {
        // The return value 1 is dropped here, since bad arguments exit with 2.
        fail (parsed.error);
        std::fprintf (stderr, "%s", usage().toRawUTF8());
        return 2;
    }

    const auto& options = parsed.options;
    if (options.demo)
        return runDemo (options.demoDirectory);
    if (options.analyse)
        return runAnalysis (options);

    FileRenderSummary summary;
    if (const auto error = renderFile (options, summary); error.isNotEmpty())
        return fail (error);

    if (options.plot)
    {
        // The plot uses its own processor with the same settings, so it does not start from the
        // state the rendered audio left behind. An error here returns before the summary is
        // printed.
        NimbrelSaturatorAudioProcessor processor;
        if (const auto error = applySettings (processor, options); error.isNotEmpty())
            return fail (error);
        if (const auto error = writeSpectrumPlot (processor, *options.plot); error.isNotEmpty())
            return fail (error);
    }

    std::printf ("input:    peak %s, RMS %s\n", decibels (summary.input.peak).toRawUTF8(), decibels (summary.input.rms).toRawUTF8());
    std::printf ("output:   peak %s, RMS %s\n", decibels (summary.output.peak).toRawUTF8(), decibels (summary.output.rms).toRawUTF8());
    std::printf ("latency:  %d samples%s\n", summary.latencySamples, options.compensateLatency ? " (compensated)" : "");
    std::printf ("rendered: %.2f s of audio at %.1fx realtime\n", summary.audioSeconds, summary.realtimeFactor);
    return 0;
}
