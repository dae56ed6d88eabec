/*
 * Checks the render tool on two levels. Some tests call its functions in process (writeAudioFile,
 * renderFile, applySettings, renderBuffer), while the bad-input and analysis tests start the built
 * executable and judge it by exit code, printed text and files. Expected values are computed here:
 * processDirectly drives the processor block by block for comparison with a rendered file, and the
 * analysis test measures harmonics and aliasing with the support spectrum functions. Tests that
 * touch files work in their own TemporaryFolder, which must outlive the files read from it.
 */
#include "RenderOptions.h"
#include "Renderer.h"

#include "support/Signals.h"
#include "support/Spectrum.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <map>

using namespace nimbrel;
using namespace nimbrel::render;

namespace
{
// Sample rate of the audio files these tests write. The literal 44100-sample tail checked further
// down is one second at this rate, so the two must change together.
constexpr double rate = 44100.0;

// A fresh folder per test, deleted with its contents when the object goes out of scope. That
// includes the early return of a failed ASSERT, so a failing test leaves nothing behind.
struct TemporaryFolder
{
    // The folder member's initialiser runs before this body, even though it is declared below it,
    // so the unused name is already chosen when the directory is created.
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("nimbrel-render-test", "");
};

// The channels get seeds 5 and 6, so they differ and a swapped or duplicated channel shows up in a
// comparison. The 0.8 peak stays below full scale, so integer formats do not clip it.
juce::AudioBuffer<float> stereoNoise (int length)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto noise = test::makeNoise (length, 0.8f, (unsigned) channel + 5);
        buffer.copyFrom (channel, 0, noise.data(), length);
    }
    return buffer;
}

juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
    // yields a value. On failure the caller gets an empty buffer, and its own sample count check
    // then stops the test.
    EXPECT_NE (reader, nullptr) << file.getFullPathName();
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

/** The processor driven by hand, as a host would: the reference the renderer must match. */
juce::AudioBuffer<float> processDirectly (const juce::AudioBuffer<float>& input, int blockSize, const RenderOptions& options)
{
    NimbrelSaturatorAudioProcessor processor;
    EXPECT_EQ (applySettings (processor, options), "");
    processor.prepareToPlay (rate, blockSize);
    // The tail is rounded up to whole samples: 30000 input samples with a one-second tail give
    // 30000 + 44100 = 74100.
    const int length = input.getNumSamples() + (int) std::ceil (processor.getTailLengthSeconds() * rate);
    juce::AudioBuffer<float> output (2, length);
    // Clearing first makes everything after the copied input silence, which is what the processor
    // is fed while its tail rings out.
    output.clear();
    output.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    output.copyFrom (1, 0, input, 1, 0, input.getNumSamples());
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        // The view refers to the output's own memory from `start`, so processing happens in place
        // and nothing is copied back. The last block may be short: 74100 samples in blocks of 1000
        // end with one of 100.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, n);
        processor.processBlock (view, midi);
    }
    return output;
}
} // namespace

TEST (Render, FileRenderEqualsProcessingThroughTheProcessor)
{
    TemporaryFolder temp;
    const auto input = stereoNoise (30000);
    const auto inputFile = temp.folder.getChildFile ("in.wav");
    ASSERT_EQ (writeAudioFile (inputFile, input, rate, 32), ""); // 32-bit float: exact samples

    // Neither size divides everything evenly: 30000 samples are 468.75 blocks of 64, so there the
    // input ends inside a block and the silence starts midway through it.
    for (int blockSize : { 64, 1000 })
    {
        RenderOptions options;
        options.input = inputFile;
        options.output = temp.folder.getChildFile ("out-" + juce::String (blockSize) + ".wav");
        options.blockSize = blockSize;
        options.parameterTexts = { { "model", "Ember" }, { "saturation", "60" }, { "highCut", "9k" }, { "mix", "80" } };

        FileRenderSummary summary;
        ASSERT_EQ (renderFile (options, summary), "");
        EXPECT_EQ (summary.latencySamples, 110);

        // Latency compensation is not requested here and processDirectly does not shift its output
        // either, so both sides should carry the same delay and can be compared at equal indices.
        // Exact equality also requires the output file to keep float samples unrounded.
        const auto rendered = readAudio (options.output);
        const auto expected = processDirectly (input, blockSize, options);
        ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());
        ASSERT_EQ (rendered.getNumChannels(), 2);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                ASSERT_EQ (rendered.getSample (channel, i), expected.getSample (channel, i)) << blockSize << " " << channel << " " << i;
    }
}

TEST (Render, CompensatedLatencyWithMixZeroReturnsTheInput)
{
    TemporaryFolder temp;
    const auto input = stereoNoise (5000);
    const auto inputFile = temp.folder.getChildFile ("in.wav");
    ASSERT_EQ (writeAudioFile (inputFile, input, rate, 32), "");

    RenderOptions options;
    options.input = inputFile;
    options.output = temp.folder.getChildFile ("out.aiff");
    options.compensateLatency = true;
    // With mix at 0 only the dry signal should remain; saturation at 100 makes any leak of the
    // processed signal easy to see.
    options.parameterTexts = { { "mix", "0" }, { "saturation", "100" } };
    FileRenderSummary summary;
    ASSERT_EQ (renderFile (options, summary), "");

    // AIFF keeps 24 bits: compare within its resolution.
    const auto rendered = readAudio (options.output);
    // Compensation must not shorten the file: 5000 input samples plus the one-second tail make
    // 49100.
    ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples() + 44100);
    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (rendered.getSample (channel, i), input.getSample (channel, i), 1.0e-6f) << i;
        EXPECT_EQ (rendered.getMagnitude (channel, input.getNumSamples(), 44100), 0.0f); // silent tail
    }
}

TEST (Render, BadInputFailsClearlyAndLeavesNoOutput)
{
    TemporaryFolder temp;
    const auto good = temp.folder.getChildFile ("in.wav");
    ASSERT_EQ (writeAudioFile (good, stereoNoise (1000), rate, 16), "");
    const auto text = temp.folder.getChildFile ("notes.wav");
    // The name ends in .wav but the content is text, so this file has to be rejected by what it
    // holds and not by its extension.
    text.replaceWithText ("not audio");
    juce::AudioBuffer<float> quad (4, 100);
    quad.clear();
    const auto surround = temp.folder.getChildFile ("quad.wav");
    ASSERT_EQ (writeAudioFile (surround, quad, rate, 16), "");

    // Each case is a full argument list and a fragment that the printed error must contain. A
    // fragment is enough, so the rest of the wording can change freely.
    const struct
    {
        juce::StringArray arguments;
        const char* message;
    } cases[] = {
        { { "missing.wav", "out.wav" }, "no such file" },
        { { text.getFullPathName(), "out.wav" }, "not a WAV or AIFF file" },
        { { surround.getFullPathName(), "out.wav" }, "only mono and stereo" },
        { { good.getFullPathName(), "out.mp3" }, "unsupported output format" },
        { { good.getFullPathName(), "out.wav", "--model", "Velour" }, "unknown model" },
        { { good.getFullPathName(), "out.wav", "--saturation", "101" }, "between 0 and 100" },
        { { good.getFullPathName(), "out.wav", "--input", "-30" }, "between -18 and 18" },
        { { good.getFullPathName(), "out.wav", "--low-cut", "9000" }, "between 20 and 5000" },
        { { good.getFullPathName(), "out.wav", "--low-cut-slope", "18" }, "must be 6, 12 or 24" },
        { { good.getFullPathName(), "out.wav", "--mix", "lots" }, "needs a number" },
        { { good.getFullPathName(), "out.wav", "--raw" }, "--raw applies to" },
        { { good.getFullPathName(), "out.wav", "--state", text.getFullPathName() }, "not a Nimbrel Saturator state" },
        { { good.getFullPathName(), temp.folder.getChildFile ("no/such/folder/out.wav").getFullPathName() }, "cannot write" },
        { { "--analyse", "analysis-out", good.getFullPathName() }, "--analyse takes only an output folder" },
        { { "--analyse", "analysis-out", "--saturation", "50" }, "--analyse takes only an output folder" },
        { { "--analyse", "analysis-out", "--model", "Velour" }, "--model must be Lustre, Ember, Flux, Velvet or Cobalt" },
        { { "--analyse", "analysis-out", "--rate", "fast" }, "--rate must be a sample rate" },
        { { "--analyse", "analysis-out", "--rate", "8000" }, "--rate must be a sample rate" },
        { { good.getFullPathName(), "out.wav", "--rate", "48000" }, "--rate is for --analyse only" },
        { { "--analyse", good.getFullPathName() }, "is a file" },
    };

    for (const auto& c : cases)
    {
        juce::ChildProcess process;
        juce::StringArray command { NIMBREL_RENDER_EXE };
        command.addArray (c.arguments);
        ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
        // Relative output names land in the working folder: the checks look there and in the
        // temporary folder.
        const auto output = process.readAllProcessOutput();
        // The output is read to its end before this wait, since a child blocked on a full pipe
        // would never exit. The exit code is only meaningful once the process has finished.
        ASSERT_TRUE (process.waitForProcessToFinish (30000));
        EXPECT_NE (process.getExitCode(), 0u) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (output.contains (c.message)) << output;
        // The first printed line must already carry the tool's prefix, so nothing else may be
        // printed ahead of the error.
        EXPECT_EQ (output.trim().upToFirstOccurrenceOf ("\n", false, false).startsWith ("nimbrel-render: "), true) << output;
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("out.wav").exists());
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("analysis-out").exists());
        EXPECT_EQ (juce::File::getCurrentWorkingDirectory().findChildFiles (juce::File::findDirectories, false, "*.partial-*").size(), 0);
        // None of the input names (in.wav, notes.wav, quad.wav) contains "out", so a match here
        // can only be something the tool left.
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*out*").size(), 0);
    }
}

TEST (Render, SettingsGoThroughTheParametersTextRules)
{
    NimbrelSaturatorAudioProcessor processor;
    RenderOptions options;
    options.parameterTexts = { { "lowCut", "1.5k" }, { "highCut", "off" }, { "input", "+2.5 dB" }, { "model", "cobalt" },
                               { "lowCutSlope", "24" } };
    options.raw = true;
    ASSERT_EQ (applySettings (processor, options), "");
    auto& state = processor.getValueTreeState();
    // Raw values are in the parameter's own units, so "1.5k" must arrive as 1500; the small
    // tolerance allows for float rounding on the way.
    EXPECT_NEAR (state.getRawParameterValue ("lowCut")->load(), 1500.0f, 0.05f);
    EXPECT_EQ (state.getRawParameterValue ("lowCutEnabled")->load(), 1.0f); // giving a cut switches it on
    EXPECT_EQ (state.getRawParameterValue ("highCutEnabled")->load(), 0.0f);
    EXPECT_NEAR (state.getRawParameterValue ("input")->load(), 2.5f, 1e-4f);
    // Choice parameters read back as an index: cobalt is the fifth of Lustre, Ember, Flux, Velvet,
    // Cobalt, hence 4, and slope 24 is the third of 6, 12, 24, hence 2. The lower-case name also
    // shows that case is ignored.
    EXPECT_EQ (state.getRawParameterValue ("model")->load(), 4.0f);
    EXPECT_EQ (state.getRawParameterValue ("lowCutSlope")->load(), 2.0f);
    EXPECT_EQ (state.getRawParameterValue ("cobaltRaw")->load(), 1.0f);
}

// The charts' numbers are the sound's: --analyse for one model, its CSV against the same signals
// measured here through the processor with the test suite's own spectrum code.
TEST (Render, AnalysisChartsShowWhatTheModelMeasures)
{
    TemporaryFolder temp;
    const auto folder = temp.folder.getChildFile ("ember");
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { NIMBREL_RENDER_EXE, "--analyse", folder.getFullPathName(), "--model", "ember" },
                                juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut));
    const auto log = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (120000));
    ASSERT_EQ (process.getExitCode(), 0u) << log;

    for (const auto* chart : { "transfer", "harmonics", "spectrum", "response", "dynamics", "aliasing" })
    {
        const auto png = folder.getChildFile (juce::String ("ember-") + chart + ".png");
        ASSERT_TRUE (png.existsAsFile()) << chart;
        const auto image = juce::ImageFileFormat::loadFrom (png);
        // An image that fails to decode has width 0, so this also catches a damaged PNG.
        EXPECT_GT (image.getWidth(), 400) << chart;
    }

    // model,chart,series,x,y
    std::map<juce::String, double> values;
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("analysis.csv").loadFileAsString());
    EXPECT_EQ (lines[0], "model,chart,series,x,y");
    for (const auto& line : lines)
    {
        // Rows are keyed as chart/series/x with x rounded to a whole number, for example
        // "harmonics/THD/50". The header row drops out because its first field is "model".
        const auto fields = juce::StringArray::fromTokens (line, ",", "");
        if (fields.size() == 5 && fields[0] == "Ember")
            values[fields[1] + "/" + fields[2] + "/" + juce::String (std::lround (fields[3].getDoubleValue()))] = fields[4].getDoubleValue();
    }
    // The lookups below use operator[], which yields 0 for a missing key, so an unreadable CSV is
    // stopped here with a clearer failure.
    ASSERT_EQ (values.count ("harmonics/THD/50"), 1u);

    const auto through = [] (float saturation, const std::vector<float>& signal, double sampleRate)
    {
        // A new processor for every call keeps filter and delay state of one measurement out of
        // the next.
        NimbrelSaturatorAudioProcessor processor;
        RenderOptions options;
        options.parameterTexts = { { "model", "Ember" }, { "saturation", juce::String (saturation) } };
        EXPECT_EQ (applySettings (processor, options), "");
        juce::AudioBuffer<float> input (1, (int) signal.size());
        input.copyFrom (0, 0, signal.data(), (int) signal.size());
        const auto output = renderBuffer (processor, input, sampleRate, 512, true);
        return std::vector<float> (output.getReadPointer (0), output.getReadPointer (0) + signal.size());
    };

    // The harmonics of a -6 dBFS 1 kHz sine at 48 kHz, relative to the fundamental.
    constexpr int order = 15;
    for (int saturation : { 25, 50, 100 })
    {
        // The spectrum covers only the last 32768 samples, so the extra 48000 give the processor a
        // second to settle. Bins are about 1.46 Hz wide and 1 kHz falls between two of them, which
        // costs a fraction of a dB that the 0.5 dB tolerance has to cover.
        const auto spectrum = test::magnitudeSpectrum (through ((float) saturation, test::makeSine (48000 + (1 << order), 1000.0, 48000.0, 0.5), 48000.0), order);
        const double fundamental = test::magnitudeAt (spectrum, 48000.0, order, 1000.0);
        double distortion = 0.0;
        for (int k = 2; k <= 9; ++k)
        {
            const double level = test::magnitudeAt (spectrum, 48000.0, order, k * 1000.0) / fundamental;
            // Squared ratios add up as power, hence 10 rather than 20 times the logarithm below.
            // Harmonics at 0.1 and 0.05 would give 0.0125, about -19 dB.
            distortion += level * level;
            if (k <= 4)
                EXPECT_NEAR (values["harmonics/H" + juce::String (k) + "/" + juce::String (saturation)], 20.0 * std::log10 (level), 0.5)
                    << "H" << k << " at " << saturation << " %";
        }
        EXPECT_NEAR (values["harmonics/THD/" + juce::String (saturation)], 10.0 * std::log10 (distortion), 0.5) << saturation << " %";
    }

    // The strongest alias of a full-scale 10 kHz sine at 44.1 kHz, saturation 100 %.
    const auto spectrum = test::magnitudeSpectrum (through (100.0f, test::makeSine (44100 + (1 << order), 10000.0, 44100.0, 1.0), 44100.0), order);
    // Only 10 and 20 kHz are true components below the 22.05 kHz Nyquist limit. The third harmonic
    // at 30 kHz folds to 14.1 kHz and counts as an alias, as do higher ones.
    const double alias = test::strongestOtherComponentDb (spectrum, 44100.0, order, { 10000.0, 20000.0 },
                                                          test::magnitudeAt (spectrum, 44100.0, order, 10000.0));
    // If the CSV has no aliasing row this stays at 0 dB, an alias as strong as the tone itself,
    // and the comparison fails.
    double charted = 0.0;
    for (const auto& [key, value] : values)
        if (key.startsWith ("aliasing/"))
            charted = value;
    EXPECT_NEAR (charted, alias, 0.5);
}
