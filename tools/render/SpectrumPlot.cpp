/*
 * Plays a steady sine through the processor offline and draws its spectrum before and after into a
 * PNG. writeSpectrumPlot builds the tone, has renderBuffer process it, then passes both signals
 * through spectrumDb over the same sample range. The lambdas xFor and yFor turn frequency and
 * level into pixels for the grid, the curves and the harmonic labels alike, so all three stay
 * aligned when the chart area changes.
 */
#include "SpectrumPlot.h"

#include "Chart.h"
#include "Renderer.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

namespace nimbrel::render
{

namespace
{
constexpr double plotRate = 48000.0;
constexpr double toneFrequency = 1000.0;
constexpr int fftOrder = 15;

/** dBFS per bin under a Blackman-Harris window, from the last 2^fftOrder samples. */
std::vector<float> spectrumDb (const juce::AudioBuffer<float>& buffer, int end)
{
    // Reads channel 0 from end - 32768 up to end, so end must be at least 32768 and no larger than
    // the buffer's length.
    const auto magnitudes = windowedMagnitudes (buffer.getReadPointer (0, end - (1 << fftOrder)), fftOrder);
    std::vector<float> db (magnitudes.size());
    // A silent bin becomes -160 dB instead of minus infinity, which lies below the chart's -140 dB
    // floor.
    for (size_t bin = 0; bin < db.size(); ++bin)
        db[bin] = (float) juce::Decibels::gainToDecibels (magnitudes[bin], -160.0);
    return db;
}
} // namespace

juce::String writeSpectrumPlot (NimbrelSaturatorAudioProcessor& processor, const juce::File& file)
{
    // One second of lead-in plus one FFT window: 48000 + 32768 = 80768 samples. Only the last
    // 32768 are analysed, which keeps the processor's start-up in the first second out of the
    // spectrum.
    const int length = (int) plotRate + (1 << fftOrder);
    juce::AudioBuffer<float> tone (1, length);
    for (int i = 0; i < length; ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * toneFrequency * i / plotRate));

    // With the latency removed, the output lines up with the tone. It is longer by the processor's
    // tail, which is why both spectra end at length and not at the end of their buffers.
    const auto output = renderBuffer (processor, tone, plotRate, 512, true);
    const auto inputDb = spectrumDb (tone, length);
    const auto outputDb = spectrumDb (output, length);

    const int width = 1000, height = 560;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff101418));

    const juce::Rectangle<float> area (60.0f, 40.0f, (float) width - 90.0f, (float) height - 100.0f);
    const double lowest = 20.0, highest = plotRate / 2.0;
    // Logarithmic axis: 20 Hz lands on x = 60, 24 kHz on x = 970, and 1 kHz at 60 + 910 * 0.552,
    // about 562.
    const auto xFor = [&] (double frequency)
    { return area.getX() + area.getWidth() * (float) (std::log (frequency / lowest) / std::log (highest / lowest)); };
    // 0 dB is the top edge (y = 40) and -140 dB the bottom (y = 500); levels outside that range
    // are held at the edges.
    const auto yFor = [&] (float db) { return area.getY() + area.getHeight() * juce::jlimit (0.0f, 1.0f, -db / 140.0f); };

    g.setFont (13.0f);
    for (int db = 0; db >= -140; db -= 20)
    {
        g.setColour (juce::Colour (0xff2a3038));
        g.drawHorizontalLine ((int) yFor ((float) db), area.getX(), area.getRight());
        g.setColour (juce::Colour (0xff8090a0));
        g.drawText (juce::String (db) + " dB", 4, (int) yFor ((float) db) - 8, 52, 16, juce::Justification::centredRight);
    }
    for (double f : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        g.setColour (juce::Colour (0xff2a3038));
        g.drawVerticalLine ((int) xFor (f), area.getY(), area.getBottom());
        g.setColour (juce::Colour (0xff8090a0));
        g.drawText (f >= 1000.0 ? juce::String (f / 1000.0) + "k" : juce::String ((int) f), (int) xFor (f) - 25, (int) area.getBottom() + 6, 50, 16,
                    juce::Justification::centred);
    }

    const double binWidth = plotRate / (1 << fftOrder);
    const auto drawSpectrum = [&] (const std::vector<float>& db, juce::Colour colour)
    {
        juce::Path path;
        bool started = false;
        // Bin 0 is 0 Hz, which has no place on a logarithmic axis. Bins 1 to 13 lie below 20 Hz,
        // so the curve starts at bin 14, about 20.5 Hz.
        for (size_t bin = 1; bin < db.size(); ++bin)
        {
            const double f = (double) bin * binWidth;
            if (f < lowest)
                continue;
            const juce::Point<float> point (xFor (f), yFor (db[bin]));
            started ? path.lineTo (point) : path.startNewSubPath (point);
            started = true;
        }
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (1.2f));
    };
    drawSpectrum (inputDb, juce::Colour (0xff607080));
    drawSpectrum (outputDb, juce::Colour (0xffff9a3c));

    // Harmonic labels: level of each harmonic of the output, relative to full scale.
    g.setFont (12.0f);
    for (int k = 1; k <= 9; ++k)
    {
        const double f = k * toneFrequency;
        // Bins are about 1.465 Hz wide, so a harmonic can fall between two: 1 kHz is at 682.67 and
        // rounds to 683. Taking the highest of five bins finds its peak. The last harmonic, 9 kHz
        // at bin 6144, is still well inside the spectrum.
        const auto centre = (size_t) std::lround (f / binWidth);
        float level = -160.0f;
        for (size_t bin = centre - 2; bin <= centre + 2; ++bin)
            level = std::max (level, outputDb[bin]);
        g.setColour (juce::Colours::white);
        g.drawText ((k == 1 ? juce::String ("F") : "H" + juce::String (k)) + " " + juce::String (level, 1), (int) xFor (f) - 30,
                    (int) yFor (level) - 20, 60, 14, juce::Justification::centred);
    }

    g.setColour (juce::Colours::white);
    g.setFont (15.0f);
    const auto model = getModelSlots()[(size_t) modelIndexFromValue (processor.getValueTreeState().getRawParameterValue ("model")->load())];
    g.drawText (juce::String ("Nimbrel Saturator: ") + model.choiceText + ", saturation "
                    + juce::String (processor.getValueTreeState().getRawParameterValue ("saturation")->load(), 1)
                    + " %  -  1 kHz at -6 dBFS: input (grey), output (orange)",
                60, 10, width - 80, 20, juce::Justification::centredLeft);

    return writePngFile (image, file);
}

} // namespace nimbrel::render
