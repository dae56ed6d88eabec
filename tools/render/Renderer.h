#pragma once

#include "RenderOptions.h"

#include "processor/PluginProcessor.h"

namespace nimbrel::render
{

/** A progress bar on standard error, drawn only when that is a terminal (and the caller wants one). */
class TerminalProgress
{
public:
    explicit TerminalProgress (bool wanted);
    void operator() (double fraction);
    /** Ends the bar's line. */
    void finish();

private:
    bool shown;
    int lastPercent = -1;
};

/** Applies a state file and the command line's settings to a processor; returns an error or "". */
juce::String applySettings (NimbrelSaturatorAudioProcessor& processor, const RenderOptions& options);

/** Runs audio through a prepared-for-nothing processor exactly as a host would: prepare at the
    given rate and block size, process block by block, and also render the processor's tail.
    With compensateLatency the reported latency is removed, so the output lines up with the input.
    The result has input length + tail samples. */
juce::AudioBuffer<float> renderBuffer (NimbrelSaturatorAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                       double sampleRate, int blockSize, bool compensateLatency,
                                       const std::function<void (double)>& progress = {});

struct LevelSummary
{
    float peak = 0.0f, rms = 0.0f;
};

LevelSummary measureLevels (const juce::AudioBuffer<float>& buffer);

struct FileRenderSummary
{
    LevelSummary input, output;
    int latencySamples = 0;
    double audioSeconds = 0.0, realtimeFactor = 0.0;
};

/** Renders options.input into options.output; returns an error or "". Never leaves a partial
    output file: everything is written to a temporary file beside it and renamed at the end. */
juce::String renderFile (const RenderOptions& options, FileRenderSummary& summary);

/** Writes a processor state to a file, through a temporary file. */
juce::String saveState (NimbrelSaturatorAudioProcessor& processor, const juce::File& file);

/** Writes an audio buffer as WAV or AIFF (by the file's extension), through a temporary file. */
juce::String writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample);

} // namespace nimbrel::render
