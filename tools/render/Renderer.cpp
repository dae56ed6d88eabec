/*
 * Takes a parsed RenderOptions through a whole offline render: read the input file, set up a
 * processor, run the audio through it in blocks, write the result and measure it. renderFile
 * drives this, and the steps it calls can also be used one at a time. Most steps report failure as
 * a text, with an empty string for success, and the first error ends the job. Files are written to
 * a temporary first and then swapped in, so a failed write does not leave a half-written target.
 */
#include "Renderer.h"

#include "processor/Parameters.h"
#include "processor/StatePersistence.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace nimbrel::render
{

namespace
{
// Whole numbers lose their decimals and others keep one, so limits read as 20 and 0.5 in error
// messages.
juce::String formatNumber (float value)
{
    return juce::String (value, value == std::round (value) ? 0 : 1);
}

/** A number with an optional unit after it ("-3", "+2.5 dB", "40%"); nothing if there is none. */
std::optional<float> readNumber (const juce::String& text, const juce::StringArray& allowedUnits)
{
    const auto trimmed = text.trim();
    auto cursor = trimmed.getCharPointer();
    const auto start = cursor;
    if (cursor.isEmpty())
        return std::nullopt;

    // Moves the cursor past the number, so what is left is the unit: "+2.5 dB" gives 2.5 and
    // leaves " dB".
    const double value = juce::CharacterFunctions::readDoubleValue (cursor);
    // If the cursor has not moved, no number was read and the value means nothing.
    if (cursor == start)
        return std::nullopt;

    const auto unit = juce::String (cursor).trim();
    // A bare number is fine, and case does not matter, so "-3", "-3 dB" and "-3db" agree where dB
    // is allowed. A foreign unit such as "-3 Hz" fails instead of being dropped.
    if (unit.isNotEmpty() && ! allowedUnits.contains (unit, true))
        return std::nullopt;

    // Words for infinity or not-a-number can be read as numbers, and NaN would slip through the
    // later range check because its comparisons are false.
    return std::isfinite (value) ? std::optional<float> ((float) value) : std::nullopt;
}

// Rebuilds the command line spelling from the parameter ID, so errors name what the user typed:
// lowCutSlope becomes --low-cut-slope.
juce::String optionName (const juce::String& parameterId)
{
    juce::String name = "--";
    for (auto c : parameterId)
        name << (juce::CharacterFunctions::isUpperCase (c) ? juce::String ("-") + juce::String::charToString (c).toLowerCase()
                                                           : juce::String::charToString (c));
    return name;
}

// setValueNotifyingHost expects a value from 0 to 1, so the plain value, here a choice index, has
// to be converted first.
void setPlain (juce::RangedAudioParameter& parameter, float plain)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain));
}

// Applies one setting and returns an error text, or an empty string on success. The id must belong
// to a parameter of the processor, which the jassert checks in debug builds only. Models and
// slopes are matched to a choice index, cuts are read as frequencies, and the rest are read as a
// number with the parameter's own unit.
juce::String applyParameter (NimbrelSaturatorAudioProcessor& processor, const juce::String& id, const juce::String& text)
{
    auto& state = processor.getValueTreeState();
    auto* parameter = state.getParameter (id);
    jassert (parameter != nullptr);
    const auto option = optionName (id);

    if (id == ParameterIds::model)
    {
        // The position in the slot table is also the plain value of the model parameter, so the
        // order of the table matters here.
        for (int slot = 0; slot < numModels; ++slot)
            if (text.trim().equalsIgnoreCase (getModelSlots()[(size_t) slot].choiceText))
            {
                setPlain (*parameter, (float) slot);
                return {};
            }
        return "unknown model \"" + text + "\" (choose Lustre, Ember, Flux, Velvet or Cobalt)";
    }

    if (id == ParameterIds::lowCutSlope || id == ParameterIds::highCutSlope)
    {
        const auto number = readNumber (text, { "dB/oct", "db" });
        // Maps the slope to its choice index: 6 gives 0, 12 gives 1 and 24 gives 2. Unreadable
        // text and other numbers both end as -1, so one error message covers them.
        const int index = ! number ? -1 : *number == 6.0f ? 0 : *number == 12.0f ? 1 : *number == 24.0f ? 2 : -1;
        if (index < 0)
            return option + " must be 6, 12 or 24 (got \"" + text + "\")";
        setPlain (*parameter, (float) index);
        return {};
    }

    const auto& range = parameter->getNormalisableRange();
    const bool isCut = id == ParameterIds::lowCut || id == ParameterIds::highCut;
    const auto label = parameter->getLabel();
    float plain;

    if (isCut)
    {
        // The fallback is the edge of the range where the filter cuts least: the bottom for the
        // low cut, the top for the high cut.
        const float fallback = id == ParameterIds::lowCut ? range.start : range.end;
        // Refuses text with no digit in it, such as "loud", so that the fallback does not stand in
        // for a typing mistake.
        if (! text.trim().equalsIgnoreCase ("off") && ! text.containsAnyOf ("0123456789"))
            return option + " needs a frequency such as 80, 1.5k or \"off\" (got \"" + text + "\")";
        plain = frequencyFromText (text, fallback);

        // Giving a cut frequency switches that filter on; "off" switches it off.
        auto* enabled = state.getParameter (id == ParameterIds::lowCut ? ParameterIds::lowCutEnabled : ParameterIds::highCutEnabled);
        enabled->setValueNotifyingHost (text.trim().equalsIgnoreCase ("off") ? 0.0f : 1.0f);
    }
    else
    {
        const auto number = readNumber (text, { label });
        if (! number)
            return option + " needs a number (got \"" + text + "\")";
        plain = *number;
    }

    // Both limits are allowed values. The plain value serves this check only; the parameter is set
    // from the text below.
    if (plain < range.start || plain > range.end)
        return option + " must be between " + formatNumber (range.start) + " and " + formatNumber (range.end) + " " + label
               + " (got " + text.trim() + ")";

    // The parameter's own text conversion sets it, so "1.5k" or "+2 dB" mean what a host shows.
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
    return {};
}

// Goes by the file extension alone and returns null for an unknown one. The format belongs to the
// manager, so the pointer must not outlive it.
juce::AudioFormat* formatFor (juce::AudioFormatManager& formats, const juce::File& file)
{
    return formats.findFormatForFileExtension (file.getFileExtension());
}

// Lets the callback fill a temporary file and replaces the target only once that has worked, so an
// existing target survives a failed write. The callback must have closed the file by the time it
// returns, because the swap follows at once.
juce::String writeThroughTemporary (const juce::File& target, const std::function<juce::String (juce::File)>& write)
{
    if (target.isDirectory())
        return "cannot write " + target.getFullPathName() + ": it is a folder";

    juce::TemporaryFile temporary (target);
    const auto error = write (temporary.getFile());
    if (error.isNotEmpty())
        return error;
    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + target.getFullPathName();
    return {};
}
} // namespace

// The bar is drawn only if the caller wants it, TERM is set and stderr is a terminal, which keeps
// carriage returns out of redirected logs.
TerminalProgress::TerminalProgress (bool wanted)
    : shown (wanted && juce::SystemStats::getEnvironmentVariable ("TERM", {}).isNotEmpty() && isatty (fileno (stderr)))
{
}

// Redraws only when the whole percentage changes, so it can be called for each audio block at
// little cost.
void TerminalProgress::operator() (double fraction)
{
    const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
    if (! shown || percent == lastPercent)
        return;
    lastPercent = percent;
    // The bar has 25 cells of 4 percent each: 50 percent gives 12 filled cells and 13 dots.
    const int filled = percent / 4;
    std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(), std::string ((size_t) (25 - filled), '.').c_str(), percent);
    std::fflush (stderr);
}

// Ends the line of the bar, if one was drawn, so that later output starts on a fresh line. The
// reset makes the object ready for another run.
void TerminalProgress::finish()
{
    if (shown && lastPercent >= 0)
        std::fprintf (stderr, "\n");
    lastPercent = -1;
}

// The order matters: the state file comes first, then the single parameters on top of it, then
// --raw. On an error the settings already applied stay in the processor.
juce::String applySettings (NimbrelSaturatorAudioProcessor& processor, const RenderOptions& options)
{
    if (options.stateToLoad)
    {
        juce::MemoryBlock block;
        if (! options.stateToLoad->loadFileAsData (block))
            return "cannot read state file " + options.stateToLoad->getFullPathName();
        // setStateInformation returns nothing and so cannot report a bad file, which is why the
        // data is tested before it is handed over.
        if (StatePersistence::readXml (block.getData(), (int) block.getSize()) == nullptr)
            return options.stateToLoad->getFullPathName() + " is not a Nimbrel Saturator state";
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Applied in command line order, so a later "--low-cut off" undoes an earlier "--low-cut 80".
    for (const auto& [id, text] : options.parameterTexts)
        if (const auto error = applyParameter (processor, id, text); error.isNotEmpty())
            return error;

    if (options.raw)
    {
        // Read back from the processor rather than from the options, because the model may come
        // from the state file or be the default.
        const int model = modelIndexFromValue (processor.getValueTreeState().getRawParameterValue (ParameterIds::model)->load());
        const auto* rawId = getModelSlots()[(size_t) model].rawParameterId;
        if (rawId == nullptr)
            return "--raw applies to Flux, Velvet and Cobalt only";
        processor.getValueTreeState().getParameter (rawId)->setValueNotifyingHost (1.0f);
    }

    return {};
}

// Returns the input's length plus the processor's tail. With compensation, the first latency
// samples are dropped and as many extra ones are processed, so the length stays the same. The
// input must be mono or stereo, and blockSize must be at least 1 or the loop would not advance.
juce::AudioBuffer<float> renderBuffer (NimbrelSaturatorAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                       double sampleRate, int blockSize, bool compensateLatency,
                                       const std::function<void (double)>& progress)
{
    const int channels = input.getNumChannels();
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout ({ { layout }, { layout } });
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Latency and tail are asked for after prepareToPlay, so that values worked out there for this
    // rate and layout count.
    const int latency = processor.getLatencySamples();
    const int tail = (int) std::ceil (processor.getTailLengthSeconds() * sampleRate);
    const int outputLength = input.getNumSamples() + tail;
    const int skip = compensateLatency ? latency : 0;
    const int total = outputLength + skip;

    juce::AudioBuffer<float> output (channels, outputLength);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int position = 0; position < total; position += blockSize)
    {
        // The last block may be shorter: a total of 1000 with blocks of 512 runs as 512 and then
        // 488.
        const int n = std::min (blockSize, total - position);
        block.setSize (channels, n, false, false, true);
        block.clear();
        // Past the end of the input this clamps to 0 and the cleared block goes in as silence,
        // which brings out the tail and the delayed samples.
        const int available = std::clamp (input.getNumSamples() - position, 0, n);
        for (int channel = 0; channel < channels && available > 0; ++channel)
            block.copyFrom (channel, 0, input, channel, position, available);

        processor.processBlock (block, midi);

        // Keep what lies at or after `skip` in the processed stream.
        const int from = std::max (0, skip - position);
        // With a skip of 100 and blocks of 512, the first block drops 100 samples and writes 412
        // from output position 0, and the second writes from 412. A block that lies wholly inside
        // the skip writes nothing.
        for (int channel = 0; channel < channels && from < n; ++channel)
            output.copyFrom (channel, position + from - skip, block, channel, from, n - from);

        if (progress)
            progress ((double) (position + n) / (double) total);
    }

    processor.releaseResources();
    return output;
}

// Peak is the highest over the channels, and RMS pools the samples of all channels into one
// figure. The sum is kept in double so that long files do not lose small values.
LevelSummary measureLevels (const juce::AudioBuffer<float>& buffer)
{
    LevelSummary levels;
    double sum = 0.0;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        levels.peak = std::max (levels.peak, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    }
    const auto count = (double) buffer.getNumSamples() * buffer.getNumChannels();
    // An empty buffer gives 0 instead of a division by zero.
    levels.rms = count > 0 ? (float) std::sqrt (sum / count) : 0.0f;
    return levels;
}

juce::String writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formatFor (formats, file);
    // The manager may know further formats, so the choice is narrowed to WAV and AIFF by name.
    if (format == nullptr || ! (format->getFormatName().containsIgnoreCase ("WAV") || format->getFormatName().containsIgnoreCase ("AIFF")))
        return "unsupported output format \"" + file.getFileExtension() + "\" (use .wav, .aif or .aiff)";

    const auto depths = format->getPossibleBitDepths();
    // A depth the format cannot store becomes 24 bits, for instance when 32 is asked of a format
    // that stops at 24.
    const int bits = depths.contains (bitsPerSample) ? bitsPerSample : 24;

    return writeThroughTemporary (file, [&] (juce::File temporary) -> juce::String
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary);
        if (! stream->openedOk())
            return "cannot write " + file.getFullPathName();

        // If no writer can be made, the stream is not taken over, so the unique_ptr keeps it until
        // here and still deletes it on the error return.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
            return "cannot write " + file.getFullPathName() + " at " + juce::String (sampleRate) + " Hz, " + juce::String (bits) + " bit";
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return "cannot write " + file.getFullPathName();
        // Destroying the writer completes the file header and closes the stream, which has to be
        // done before the temporary replaces the target.
        writer.reset();
        return {};
    });
}

// Writes the processor's own state block unchanged, the same form that applySettings hands back to
// setStateInformation.
juce::String saveState (NimbrelSaturatorAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return writeThroughTemporary (file, [&] (juce::File temporary) -> juce::String
    {
        return temporary.replaceWithData (block.getData(), block.getSize()) ? juce::String()
                                                                              : "cannot write state file " + file.getFullPathName();
    });
}

// Checks the input and the output extension before the slow work, so simple mistakes fail at once.
// The summary is filled in only after everything has been written.
juce::String renderFile (const RenderOptions& options, FileRenderSummary& summary)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    if (! options.input.existsAsFile())
        return "cannot read " + options.input.getFullPathName() + ": no such file";

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));
    if (reader == nullptr)
        return "cannot read " + options.input.getFullPathName() + ": not a WAV or AIFF file";
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return options.input.getFullPathName() + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported";
    // Sample positions are int in renderBuffer; stopping at half the int range leaves room for the
    // tail and the latency.
    if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
        return options.input.getFullPathName() + " is too long";

    const auto outputFormat = formatFor (formats, options.output);
    if (outputFormat == nullptr)
        return "unsupported output format \"" + options.output.getFileExtension() + "\" (use .wav, .aif or .aiff)";

    juce::AudioBuffer<float> input ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&input, 0, (int) reader->lengthInSamples, 0, true, true))
        return "cannot read " + options.input.getFullPathName();

    NimbrelSaturatorAudioProcessor processor;
    if (const auto error = applySettings (processor, options); error.isNotEmpty())
        return error;

    const double sampleRate = reader->sampleRate;
    // Only inputs longer than one second get a progress bar.
    TerminalProgress progress (input.getNumSamples() > sampleRate);
    // The clock covers renderBuffer alone, so reading and writing files do not count towards the
    // real-time factor.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto output = renderBuffer (processor, input, sampleRate, options.blockSize, options.compensateLatency,
                                      [&progress] (double fraction) { progress (fraction); });
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    progress.finish();

    // The output keeps the depth of the input, so 16 bit stays 16 bit, with 32 asked for when the
    // source is floating point.
    const int bits = reader->usesFloatingPointData ? 32 : (int) reader->bitsPerSample;
    if (const auto error = writeAudioFile (options.output, output, sampleRate, bits); error.isNotEmpty())
        return error;

    // Saved after the audio, so if this fails the rendered file is already in place.
    if (options.stateToSave)
        if (const auto error = saveState (processor, *options.stateToSave); error.isNotEmpty())
            return error;

    summary.input = measureLevels (input);
    summary.output = measureLevels (output);
    summary.latencySamples = processor.getLatencySamples();
    summary.audioSeconds = output.getNumSamples() / sampleRate;
    // Ten seconds of output rendered in half a second give 20. The length includes the tail.
    summary.realtimeFactor = elapsed > 0.0 ? summary.audioSeconds / elapsed : 0.0;
    return {};
}

} // namespace nimbrel::render
