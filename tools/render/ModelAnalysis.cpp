/*
 * Measures the saturator models by running test tones through the real processor, and saves the
 * results as PNG charts and one CSV file. writeModelAnalysis lists the variants of each chosen
 * model and calls one function per measurement. Each of these builds a Runner for the settings it
 * needs, feeds it a signal, reads levels from the output and returns a Chart, adding its numbers
 * to the shared Table on the way. The files collect in a staging folder and move to the target
 * once all of them, the CSV included, have been written.
 */
#include "ModelAnalysis.h"

#include "Chart.h"
#include "Renderer.h"

#include "processor/Parameters.h"
#include "ui/SaturatorLookAndFeel.h"

#include <juce_dsp/juce_dsp.h>

namespace nimbrel::render
{

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
// Runner prepares the processor for this size and also feeds it blocks of exactly this size.
constexpr int blockSize = 512;

/** One way of running a model: its slot and, for the measured models, RAW or Clean. */
struct Variant
{
    // Variants are built from braces in this field order, and raw is set only together with
    // hasRawMode. A choice text "Ember" with both set gives the name "Ember RAW" and the file stem
    // "ember-raw"; with neither set it stays "Ember" and "ember".
    int model;
    bool raw;
    bool hasRawMode;

    juce::String modelName() const { return getModelSlots()[(size_t) model].choiceText; }
    juce::String name() const { return hasRawMode ? modelName() + (raw ? " RAW" : " Clean") : modelName(); }
    juce::String fileStem() const { return name().toLowerCase().replaceCharacter (' ', '-'); }
    juce::Colour colour() const
    {
        // RAW takes a greyer, darker shade of the model's accent, so the two curves can be told
        // apart in the aliasing chart.
        const auto accent = ui::modelAccentColour (model);
        return raw ? accent.withMultipliedSaturation (0.25f).withMultipliedBrightness (0.6f) : accent;
    }
};

/** The processor at these settings, prepared, without any tail. */
struct Runner
{
    // Settings, mono layout and rate are all in place before prepareToPlay, so run can be called
    // as soon as the object exists. The model and saturation are given as text, the same way as on
    // the command line.
    Runner (const Variant& variant, float saturationPercent, double sampleRate) : rate (sampleRate)
    {
        RenderOptions options;
        options.parameterTexts = { { ParameterIds::model, variant.modelName() }, { ParameterIds::saturation, juce::String (saturationPercent) } };
        options.raw = variant.raw;
        applySettings (processor, options);
        processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
    }

    /** The output for a signal, with the latency removed (the first samples of the result belong to
        the first samples of the signal). */
    std::vector<float> run (const std::vector<float>& signal)
    {
        // Samples arrive late by this many, so the loop feeds zeros after the signal until the
        // delayed end has come out. With 7200 samples and a latency of 100, 15 blocks produce 7680
        // samples; the first 100 are erased and the rest cut to 7200. The processor keeps its
        // state afterwards, so a second run would continue from the first; the measurements below
        // each use a new Runner instead.
        const int latency = processor.getLatencySamples();
        std::vector<float> output;
        output.reserve (signal.size() + (size_t) latency);
        juce::AudioBuffer<float> buffer (1, blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < signal.size() + (size_t) latency; start += blockSize)
        {
            // The last block is full length too, padded with zeros, and resize removes the
            // surplus.
            const int n = blockSize;
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, start + (size_t) i < signal.size() ? signal[start + (size_t) i] : 0.0f);
            processor.processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }
        // Dropping the delay lines output index i up with signal index i, which dynamics needs to
        // compare the two envelopes.
        output.erase (output.begin(), output.begin() + latency);
        output.resize (signal.size());
        return output;
    }

    NimbrelSaturatorAudioProcessor processor;
    double rate;
};

// The phase is computed from the index rather than summed, so long signals gather no drift.
std::vector<float> sine (double frequency, double amplitude, double rate, int length)
{
    std::vector<float> samples ((size_t) length);
    for (int i = 0; i < length; ++i)
        samples[(size_t) i] = (float) (amplitude * std::sin (twoPi * frequency * i / rate));
    return samples;
}

/** Amplitude of the component at a frequency over the last `count` samples (a whole number of its
    cycles), by projection onto sine and cosine. */
double amplitudeAt (const std::vector<float>& samples, int count, double frequency, double rate)
{
    // For a sine of amplitude A, the sums of products come to A * count / 2 in total, so 2 / count
    // gives A back. Combining sine and cosine makes the result independent of phase, so a phase
    // shift in the processor does not matter. count must be above 0 and no larger than the number
    // of samples.
    double s = 0.0, c = 0.0;
    const size_t start = samples.size() - (size_t) count;
    for (int i = 0; i < count; ++i)
    {
        const double phase = twoPi * frequency * (double) (start + (size_t) i) / rate;
        s += samples[start + (size_t) i] * std::sin (phase);
        c += samples[start + (size_t) i] * std::cos (phase);
    }
    return 2.0 * std::sqrt (s * s + c * c) / count;
}

// The floor turns a gain of 0 into -240 dB instead of minus infinity, which could be neither
// plotted nor tabulated.
double decibels (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

/** Magnitudes (full-scale sine = 1) of the last 2^order samples under a Blackman-Harris window. */
std::vector<double> spectrum (const std::vector<float>& samples, int order)
{
    // Reading from the end skips the start-up of the processor. The signal must hold at least
    // 2^order samples.
    return windowedMagnitudes (samples.data() + samples.size() - ((size_t) 1 << order), order);
}

/** Every number shown, one row each: variant, chart, series, x, y. */
struct Table
{
    void add (const Variant& variant, const char* chart, const juce::String& series, double x, double y)
    {
        // Fields are not quoted, so names of charts and series must not contain commas.
        rows.add (variant.name() + "," + chart + "," + series + "," + juce::String (x, 6) + "," + juce::String (y, 4));
    }
    // The header is the first row, so joining the rows gives the complete CSV.
    juce::StringArray rows { "model,chart,series,x,y" };
};

// 1. Output level against input level for a 1 kHz sine, at four saturations.
Chart transferCurve (const Variant& variant, double rate, Table& table)
{
    // Each point comes from its own run of the processor, 22 input levels at each of 4
    // saturations, so that a loud level cannot affect the next reading.
    auto chart = Chart::withAxes (variant.name() + ": transfer curve, 1 kHz sine", "input peak (dBFS)", "output peak (dBFS)", -36.0, 6.0, 6.0,
                                  -42.0, 12.0, 6.0);
    // The diagonal where output equals input, as a reference. It is not added to the table.
    chart.series.push_back ({ "no change", juce::Colour (0xff505a66), { { -36.0, -36.0 }, { 6.0, 6.0 } }, Chart::Series::Style::line, 1.0f });

    // One shade per saturation in the loop below, darkest for the lowest; the two lists must stay
    // equally long.
    const float shades[] = { 0.3f, 0.55f, 0.8f, 1.0f };
    int index = 0;
    for (float saturation : { 25.0f, 50.0f, 75.0f, 100.0f })
    {
        Chart::Series series { "saturation " + juce::String ((int) saturation) + " %", variant.colour().withMultipliedBrightness (shades[index++]), {} };
        // The tolerance guards the last level, 6 dBFS, against rounding.
        for (double level = -36.0; level <= 6.0 + 1.0e-9; level += 2.0)
        {
            Runner runner (variant, saturation, rate);
            const int length = (int) (0.15 * rate);
            const auto output = runner.run (sine (1000.0, std::pow (10.0, level / 20.0), rate, length));
            float peak = 0.0f;
            // Only the second half is searched, so that the onset of the tone does not count as
            // its peak. At 48 kHz that is 3600 of 7200 samples, or 75 cycles.
            for (size_t i = output.size() / 2; i < output.size(); ++i)
                peak = std::max (peak, std::abs (output[i]));
            series.points.push_back ({ level, decibels (peak) });
            table.add (variant, "transfer", series.name, level, decibels (peak));
        }
        chart.series.push_back (series);
    }
    return chart;
}

struct HarmonicLevels
{
    // Entry 0 is unused. Harmonics at or above half the sample rate are not measured and stay 0,
    // which decibels turns into -240 dB.
    double harmonics[16] {}; // amplitude of H1..H15 (index = harmonic number)
    double thd = 0.0;        // sqrt (H2^2 + ... + H9^2) / H1
};

/** The harmonics of a -6 dBFS 1 kHz sine: a quarter second, measured over its last 0.1 s. */
HarmonicLevels harmonicsAt (const Variant& variant, float saturation, double rate)
{
    // The amplitude 0.5 is -6.02 dBFS. The window of 0.1 s holds 100 cycles of the fundamental and
    // 100 * k of harmonic k, so the harmonics cancel out of each other's projections. At 48 kHz it
    // covers the last 4800 of 12000 samples.
    Runner runner (variant, saturation, rate);
    const auto output = runner.run (sine (1000.0, 0.5, rate, (int) (0.25 * rate)));
    const int window = (int) std::lround (0.1 * rate);
    HarmonicLevels levels;
    double sum = 0.0;
    // At a rate of 22050 Hz this stops after H11, since 12 kHz lies above half the rate.
    for (int k = 1; k <= 15 && k * 1000.0 < rate / 2.0; ++k)
    {
        levels.harmonics[k] = amplitudeAt (output, window, k * 1000.0, rate);
        if (k >= 2 && k <= 9)
            sum += levels.harmonics[k] * levels.harmonics[k];
    }
    // The floor avoids a division by zero when the output is silent.
    levels.thd = std::sqrt (sum) / std::max (levels.harmonics[1], 1.0e-12);
    return levels;
}

// 2. THD and H2..H9 against saturation; 3. H1..H15 at 50 %.
std::pair<Chart, Chart> harmonicCharts (const Variant& variant, double rate, Table& table)
{
    // Both charts come from one sweep of 21 saturations. The step that measures 50 % is kept for
    // the bar chart, which therefore needs no further run.
    auto drive = Chart::withAxes (variant.name() + ": harmonics of a -6 dBFS 1 kHz sine against saturation", "saturation (%)",
                                  "level relative to the fundamental (dB)", 0.0, 100.0, 10.0, -120.0, 0.0, 20.0);

    std::vector<Chart::Series> lines;
    lines.push_back ({ "THD", variant.colour(), {}, Chart::Series::Style::line, 3.0f });
    for (int k = 2; k <= 9; ++k)
        lines.push_back ({ "H" + juce::String (k), juce::Colour::fromHSV ((float) (k - 2) / 8.0f, 0.45f, 0.85f, 1.0f), {}, Chart::Series::Style::line, 1.2f });

    HarmonicLevels atHalf;
    for (int saturation = 0; saturation <= 100; saturation += 5)
    {
        const auto levels = harmonicsAt (variant, (float) saturation, rate);
        // The sweep has to pass through exactly 50. With a step that misses it, atHalf would stay
        // at zero and the second chart would show no harmonics.
        if (saturation == 50)
            atHalf = levels;
        lines[0].points.push_back ({ (double) saturation, decibels (levels.thd) });
        table.add (variant, "harmonics", "THD", saturation, decibels (levels.thd));
        for (int k = 2; k <= 9; ++k)
        {
            // These levels are relative to H1, while the bar chart further down shows the absolute
            // level of each harmonic.
            const double db = decibels (levels.harmonics[k] / std::max (levels.harmonics[1], 1.0e-12));
            lines[(size_t) k - 1].points.push_back ({ (double) saturation, db });
            table.add (variant, "harmonics", "H" + juce::String (k), saturation, db);
        }
    }
    drive.series = lines;

    // The half unit on either side gives the bars for H1 and H15 their full width inside the plot.
    // The x step of 0 leaves the ticks empty, so that the loop can add one named tick per
    // harmonic.
    auto bars = Chart::withAxes (variant.name() + ": harmonic spectrum at saturation 50 %, -6 dBFS 1 kHz sine", "harmonic", "level (dBFS)", 0.5,
                                 15.5, 0.0, -140.0, 0.0, 20.0);
    // With an empty name the single series gets no legend entry.
    Chart::Series series { "", variant.colour(), {}, Chart::Series::Style::bars };
    for (int k = 1; k <= 15; ++k)
    {
        bars.xTicks.push_back (k);
        bars.xTickLabels.push_back ("H" + juce::String (k));
        const double db = decibels (atHalf.harmonics[k]);
        series.points.push_back ({ (double) k, db });
        table.add (variant, "spectrum", "H" + juce::String (k), k, db);
    }
    bars.series.push_back (series);
    return { drive, bars };
}

// 4. The spectrum of a full-scale 10 kHz sine at 44.1 kHz and saturation 100 %; RAW and Clean
// together where the model has both.
Chart aliasingChart (const std::vector<Variant>& variants, Table& table)
{
    // The rate is fixed here, whatever rate the other charts use. Half of it is 22050 Hz, so of
    // the harmonics of 10 kHz only the second fits below it. The third, at 30 kHz, would fold back
    // to 14100 Hz and show up as an alias.
    constexpr double rate = 44100.0, frequency = 10000.0;
    constexpr int order = 15;
    auto chart = Chart::withAxes (variants.front().modelName() + ": aliasing, full-scale 10 kHz sine at 44.1 kHz, saturation 100 %",
                                  "frequency (Hz)", "level (dBFS)", 0.0, 22050.0, 2000.0, -160.0, 0.0, 20.0);

    // One bin is about 1.35 Hz, which puts the 10 kHz fundamental nearest to bin 7430.
    const double binWidth = rate / (1 << order);
    // RAW (when there is one) first, so that Clean is drawn over it.
    for (auto variant = variants.rbegin(); variant != variants.rend(); ++variant)
    {
        Runner runner (*variant, 100.0f, rate);
        // The tone lasts one second longer than the transform, and spectrum reads the end, so the
        // processor has that second to settle.
        const auto magnitudes = spectrum (runner.run (sine (frequency, 1.0, rate, 44100 + (1 << order))), order);
        const double fundamental = magnitudes[(size_t) std::lround (frequency / binWidth)];

        Chart::Series series { variant->name(), variant->colour(), {}, Chart::Series::Style::line, 1.0f };
        double strongest = 0.0, strongestAt = 0.0;
        for (size_t bin = 1; bin < magnitudes.size(); ++bin)
        {
            const double f = (double) bin * binWidth;
            series.points.push_back ({ f, decibels (magnitudes[bin]) });
            // The window spreads a tone over several bins, so 10 bins, about 13 Hz, on each side
            // of the fundamental and H2 are left out of the search. The test on bin below does the
            // same for a constant offset near 0 Hz.
            const bool harmonic = std::abs (f - frequency) <= 10 * binWidth || std::abs (f - 2 * frequency) <= 10 * binWidth;
            if (bin >= 10 && ! harmonic && magnitudes[bin] > strongest)
                strongest = magnitudes[bin], strongestAt = f;
        }
        chart.series.push_back (series);

        const double aliasDb = decibels (strongest / fundamental);
        table.add (*variant, "aliasing", "strongest alias re fundamental (dB)", strongestAt, aliasDb);
        // The note sits at the alias's own level in dBFS, but its text gives the distance to the
        // fundamental.
        chart.notes.push_back ({ { strongestAt, decibels (strongest) }, "alias " + juce::String (aliasDb, 1) + " dB", variant->colour().brighter (0.4f) });
    }
    // A level of 4 dB is above the axis, so draw holds it at the top edge and the letters appear
    // just over the frame.
    for (double harmonic : { frequency, 2.0 * frequency })
        chart.notes.push_back ({ { harmonic, 4.0 }, harmonic == frequency ? "F" : "H2", juce::Colours::white });
    return chart;
}

// 5. Small-signal response (-40 dBFS) at saturation 0 and 50 %, in third octaves.
Chart frequencyResponse (const Variant& variant, double rate, Table& table)
{
    // The x step of 0 suppresses even ticks, which would not suit a logarithmic axis; the ticks
    // are listed by hand instead.
    auto chart = Chart::withAxes (variant.name() + ": frequency response, -40 dBFS sine", "frequency (Hz)", "gain (dB)", 20.0, 20000.0, 0.0,
                                  -12.0, 12.0, 3.0);
    chart.logarithmicX = true;
    chart.xTicks = { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };

    for (float saturation : { 0.0f, 50.0f })
    {
        Chart::Series series { "saturation " + juce::String ((int) saturation) + " %",
                               saturation == 0.0f ? variant.colour().withMultipliedBrightness (0.55f) : variant.colour(), {} };
        // Three steps double the frequency. The limit below ends the loop early: step 30 would be
        // 20480 Hz, so the last point is about 16.3 kHz, and at a rate of 22050 Hz it is about 8.1
        // kHz.
        for (int third = 0; third <= 30; ++third)
        {
            const double frequency = 20.0 * std::pow (2.0, third / 3.0);
            if (frequency > std::min (20000.0, 0.45 * rate))
                break;
            // Whole cycles over the measured stretch, after the start has settled.
            const int cycles = std::max (4, (int) std::ceil (frequency * 0.05));
            // At 48 kHz, 20 Hz gets the minimum of 4 cycles in 9600 samples, while 1 kHz gets 50
            // cycles in 2400.
            const int window = (int) std::lround (cycles * rate / frequency);
            // The extra 0.1 s comes before the measured stretch and gives the processor time to
            // settle. The amplitude 0.01 is -40 dBFS.
            const auto input = sine (frequency, 0.01, rate, window + (int) (0.1 * rate));
            Runner runner (variant, saturation, rate);
            const auto output = runner.run (input);
            // Input and output are measured over the same stretch, so an error from rounding the
            // window to whole samples affects both and largely cancels.
            const double gain = decibels (amplitudeAt (output, window, frequency, rate) / amplitudeAt (input, window, frequency, rate));
            series.points.push_back ({ frequency, gain });
            table.add (variant, "response", series.name, frequency, gain);
        }
        chart.series.push_back (series);
    }
    return chart;
}

// 6. The envelope of a -20 -> -2 -> -20 dBFS tone burst at saturation 50 %.
Chart dynamics (const Variant& variant, double rate, Table& table)
{
    // One buffer holds all three parts, and a single Runner processes it in one go, so the
    // reaction to each change of level stays visible. At 48 kHz a part is 14400 samples, or 300
    // whole cycles, so the level changes at a zero crossing.
    const int segment = (int) (0.3 * rate);
    std::vector<float> input ((size_t) (3 * segment));
    for (int i = 0; i < 3 * segment; ++i)
        input[(size_t) i] = (float) ((i >= segment && i < 2 * segment ? std::pow (10.0, -2.0 / 20.0) : 0.1) * std::sin (twoPi * 1000.0 * i / rate));

    Runner runner (variant, 50.0f, rate);
    const auto output = runner.run (input);

    auto chart = Chart::withAxes (variant.name() + ": envelope of a -20 / -2 / -20 dBFS 1 kHz burst, saturation 50 %", "time (ms)",
                                  "level, 2 ms RMS as sine peak (dBFS)", 0.0, 900.0, 100.0, -30.0, 6.0, 6.0);

    Chart::Series in { "input", juce::Colour (0xff6a7685), {}, Chart::Series::Style::line, 1.5f }, out { "output", variant.colour(), {} };
    // Two milliseconds are two cycles of the 1 kHz tone, 96 samples at 48 kHz. Averaging whole
    // cycles keeps the tone's own swing out of the envelope.
    const int step = (int) std::lround (0.002 * rate);
    for (int start = 0; start + step <= 3 * segment; start += step)
    {
        double inSum = 0.0, outSum = 0.0;
        for (int i = start; i < start + step; ++i)
        {
            inSum += (double) input[(size_t) i] * input[(size_t) i];
            outSum += (double) output[(size_t) i] * output[(size_t) i];
        }
        // Each point is placed at the middle of its window, so the first one lies at 1 ms.
        const double ms = 1000.0 * (start + step / 2) / rate;
        // Twice the mean square of a sine is its peak squared: an amplitude of 0.1 has a mean
        // square of 0.005, which gives 0.1 again and so -20 dBFS.
        in.points.push_back ({ ms, decibels (std::sqrt (2.0 * inSum / step)) });
        out.points.push_back ({ ms, decibels (std::sqrt (2.0 * outSum / step)) });
        // Just the output goes into the table; the input curve is there for comparison.
        table.add (variant, "dynamics", "output", ms, out.points.back().y);
    }
    // The input comes first so that the output is drawn over it.
    chart.series = { in, out };
    return chart;
}
} // namespace

// Returns an empty string on success, otherwise the error. The rate and the target are checked
// before anything is created on disk. A negative options.model selects every model, and progress
// may be empty.
juce::String writeModelAnalysis (const AnalysisOptions& options, const std::function<void (double)>& progress)
{
    if (options.sampleRate < 22050.0 || options.sampleRate > 192000.0)
        return "--rate must be from 22050 to 192000 Hz";

    // Everything goes into a fresh folder beside the target, which takes the target's name only at
    // the end: a failure leaves nothing behind.
    const auto target = options.outputDirectory;
    if (target.existsAsFile())
        return target.getFullPathName() + " is a file";
    // As a sibling of the target, the folder can normally be emptied into it by renaming files.
    // The random suffix keeps it apart from the folder of another run.
    const auto staging = target.getSiblingFile (target.getFileName() + ".partial-" + juce::String::toHexString (juce::Random().nextInt()));
    if (! staging.createDirectory())
        return "cannot create " + staging.getFullPathName();

    // Removes the staging folder and passes the message through. Once that folder exists, every
    // error return has to go through here, or the folder would be left on disk.
    const auto fail = [&] (const juce::String& error)
    {
        staging.deleteRecursively();
        return error;
    };

    // Variants are grouped by model because the aliasing chart shows a model's variants together.
    std::vector<std::vector<Variant>> models;
    for (int model = 0; model < numModels; ++model)
    {
        if (options.model >= 0 && model != options.model)
            continue;
        // A slot without a raw parameter gets a single variant. Otherwise Clean comes before RAW,
        // an order that aliasingChart relies on when it walks the list backwards.
        const bool hasRawMode = getModelSlots()[(size_t) model].rawParameterId != nullptr;
        models.push_back (hasRawMode ? std::vector<Variant> { { model, false, true }, { model, true, true } } : std::vector<Variant> { { model, false, false } });
    }

    Table table;
    int done = 0, total = 0;
    // Four steps per variant and one per model: a model with RAW and Clean counts 9, any other 5.
    // This must match the calls to step below, or the progress would not end at 1.
    for (const auto& variants : models)
        total += (int) variants.size() * 4 + 1;
    const auto step = [&]
    {
        if (progress)
            progress ((double) ++done / total);
    };

    for (const auto& variants : models)
    {
        for (const auto& variant : variants)
        {
            // Names the file after the variant, for example "ember-clean-transfer.png" for a Clean
            // variant of Ember.
            const auto write = [&] (const Chart& chart, const char* name)
            { return chart.writePng (staging.getChildFile (variant.fileStem() + "-" + name + ".png")); };

            if (auto error = write (transferCurve (variant, options.sampleRate, table), "transfer"); error.isNotEmpty())
                return fail (error);
            step();
            // Two files but one step, because both charts come from the same sweep.
            const auto [drive, bars] = harmonicCharts (variant, options.sampleRate, table);
            if (auto error = write (drive, "harmonics"); error.isNotEmpty())
                return fail (error);
            if (auto error = write (bars, "spectrum"); error.isNotEmpty())
                return fail (error);
            step();
            if (auto error = write (frequencyResponse (variant, options.sampleRate, table), "response"); error.isNotEmpty())
                return fail (error);
            step();
            if (auto error = write (dynamics (variant, options.sampleRate, table), "dynamics"); error.isNotEmpty())
                return fail (error);
            step();
        }

        const auto aliasing = aliasingChart (variants, table);
        // Named after the model alone, since the chart covers all of its variants.
        if (auto error = aliasing.writePng (staging.getChildFile (variants.front().modelName().toLowerCase() + "-aliasing.png")); error.isNotEmpty())
            return fail (error);
        step();
    }

    // Written last because each chart above adds rows. After a run for one model the table holds
    // that model's rows alone, and it replaces an analysis.csv already in the target.
    if (! staging.getChildFile ("analysis.csv").replaceWithText (table.rows.joinIntoString ("\n") + "\n"))
        return fail ("cannot write analysis.csv");

    // Charts already in the target folder are replaced; anything else there stays.
    if (! target.createDirectory())
        return fail ("cannot create " + target.getFullPathName());
    // The files are moved one at a time instead of renaming the whole folder, since the target may
    // already hold other files. The search is not recursive, as staging has no subfolders.
    for (const auto& file : staging.findChildFiles (juce::File::findFiles, false))
        if (! file.moveFileTo (target.getChildFile (file.getFileName())))
            return fail ("cannot write into " + target.getFullPathName());
    staging.deleteRecursively();
    return {};
}

} // namespace nimbrel::render
