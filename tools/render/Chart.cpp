/*
 * Draws charts into an image from the ranges, ticks, series and notes held in a Chart, and writes
 * images as PNG files. withAxes fills in the ranges and ticks, the caller adds series and notes,
 * and writePng hands the result of draw to writePngFile. Inside draw, two mapping functions turn
 * data values into pixels for grid, series and notes alike, which keeps them aligned.
 * windowedMagnitudes stands apart: it turns samples into a spectrum that a caller can plot.
 */
#include "Chart.h"

#include <juce_dsp/juce_dsp.h>

namespace nimbrel::render
{

namespace
{
const juce::Colour background { 0xff101418 }, grid { 0xff262c34 }, axisText { 0xff8f9cab }, titleText { 0xffe8ecf0 };

juce::String tickText (double value)
{
    if (std::abs (value) >= 1000.0 && std::fmod (value, 1000.0) == 0.0)
        return juce::String ((int) (value / 1000.0)) + "k";
    // Ticks built by repeated addition can miss a whole number by a rounding error, hence the
    // tolerance.
    if (std::abs (value - std::round (value)) < 1.0e-9)
        return juce::String ((int) std::lround (value));
    return juce::String (value, 1);
}
} // namespace

juce::Image Chart::draw (int width, int height) const
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);

    // The margins hold the title and labels: the default 860 by 480 image leaves a plot of 764 by
    // 380 pixels.
    const juce::Rectangle<float> area (72.0f, 44.0f, (float) width - 96.0f, (float) height - 100.0f);
    const auto xFor = [&] (double x)
    {
        // On a logarithmic axis from 20 to 20000, x = 200 gives log 10 / log 1000, a third of the
        // width. Both limits must then be positive; the floor on x keeps the logarithm finite.
        const double t = logarithmicX ? std::log (std::max (x, 1.0e-12) / xMin) / std::log (xMax / xMin) : (x - xMin) / (xMax - xMin);
        return area.getX() + area.getWidth() * (float) t;
    };
    // Pixel rows grow downwards, so the height is taken from the bottom edge. A y outside the
    // range is held at the nearer edge; x has no such limit.
    const auto yFor = [&] (double y) { return area.getBottom() - area.getHeight() * (float) juce::jlimit (0.0, 1.0, (y - yMin) / (yMax - yMin)); };

    g.setFont (12.0f);
    for (double y : yTicks)
    {
        g.setColour (grid);
        g.drawHorizontalLine ((int) yFor (y), area.getX(), area.getRight());
        g.setColour (axisText);
        g.drawText (tickText (y), 4, (int) yFor (y) - 8, 62, 16, juce::Justification::centredRight);
    }
    for (size_t i = 0; i < xTicks.size(); ++i)
    {
        const float x = xFor (xTicks[i]);
        g.setColour (grid);
        g.drawVerticalLine ((int) x, area.getY(), area.getBottom());
        g.setColour (axisText);
        g.drawText (i < xTickLabels.size() ? xTickLabels[i] : tickText (xTicks[i]), (int) x - 30, (int) area.getBottom() + 6, 60, 16,
                    juce::Justification::centred);
    }

    g.setColour (axisText);
    g.drawRect (area, 1.0f);
    g.setFont (13.0f);
    g.drawText (xLabel, (int) area.getX(), (int) area.getBottom() + 26, (int) area.getWidth(), 18, juce::Justification::centred);
    {
        juce::Graphics::ScopedSaveState saved (g);
        // The label's box is centred on the pivot of this quarter turn, so it stays centred on the
        // axis and reads upwards. The saved state undoes the turn for the title below.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 14.0f, area.getCentreY()));
        g.drawText (yLabel, (int) (14.0f - area.getHeight() / 2.0f), (int) area.getCentreY() - 9, (int) area.getHeight(), 18,
                    juce::Justification::centred);
    }

    g.setColour (titleText);
    g.setFont (15.0f);
    g.drawText (title, (int) area.getX(), 12, (int) area.getWidth(), 20, juce::Justification::centredLeft);

    {
        juce::Graphics::ScopedSaveState saved (g);
        // Points beyond the x range map outside the plot, and the clip keeps them off the labels.
        g.reduceClipRegion (area.toNearestInt());
        for (const auto& s : series)
        {
            g.setColour (s.colour);
            if (s.style == Series::Style::bars)
            {
                // A bar takes half of its share of the width: 15 points over 764 pixels give bars
                // about 25 pixels wide.
                const float barWidth = juce::jmax (2.0f, area.getWidth() / (float) juce::jmax<size_t> (1, s.points.size()) * 0.5f);
                for (const auto& p : s.points)
                {
                    const float top = yFor (p.y);
                    g.fillRect (juce::Rectangle<float> (xFor (p.x) - barWidth / 2.0f, top, barWidth, juce::jmax (0.0f, area.getBottom() - top)));
                }
            }
            else if (s.style == Series::Style::markers)
            {
                for (const auto& p : s.points)
                    g.fillEllipse (xFor (p.x) - 3.5f, yFor (p.y) - 3.5f, 7.0f, 7.0f);
            }
            else
            {
                juce::Path path;
                for (size_t i = 0; i < s.points.size(); ++i)
                {
                    const juce::Point<float> p (xFor (s.points[i].x), yFor (s.points[i].y));
                    i == 0 ? path.startNewSubPath (p) : path.lineTo (p);
                }
                g.strokePath (path, juce::PathStrokeType (s.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }
        }
    }

    g.setFont (12.0f);
    for (const auto& note : notes)
    {
        g.setColour (note.colour);
        // The 160 pixel text box is centred on the note but pushed inwards near the sides. Notes
        // are drawn after the clip has ended, so one at the top edge can sit above the frame.
        const float x = juce::jlimit (area.getX(), area.getRight() - 160.0f, xFor (note.at.x) - 80.0f);
        g.drawText (note.text, (int) x, (int) yFor (note.at.y) - 18, 160, 14, juce::Justification::centred);
    }

    // Legend, top right inside the plot.
    float legendY = area.getY() + 8.0f;
    for (const auto& s : series)
    {
        // A series without a name is drawn but takes no legend row.
        if (s.name.isEmpty())
            continue;
        g.setColour (s.colour);
        g.fillRect (area.getRight() - 190.0f, legendY + 4.0f, 14.0f, 4.0f);
        g.setColour (titleText);
        g.drawText (s.name, (int) (area.getRight() - 170.0f), (int) legendY - 2, 164, 16, juce::Justification::centredLeft);
        legendY += 17.0f;
    }
    return image;
}

Chart Chart::withAxes (const juce::String& title, const juce::String& xLabel, const juce::String& yLabel, double xMin, double xMax, double xStep,
                       double yMin, double yMax, double yStep)
{
    Chart chart;
    chart.title = title;
    chart.xLabel = xLabel;
    chart.yLabel = yLabel;
    chart.xMin = xMin, chart.xMax = xMax, chart.yMin = yMin, chart.yMax = yMax;
    // The tolerance keeps the last tick when the summed steps land just above xMax. A step of 0
    // leaves xTicks empty for a caller that sets its own; yStep must be positive.
    for (double x = xMin; x <= xMax + 1.0e-9 && xStep > 0.0; x += xStep)
        chart.xTicks.push_back (x);
    for (double y = yMin; y <= yMax + 1.0e-9; y += yStep)
        chart.yTicks.push_back (y);
    return chart;
}

juce::String Chart::writePng (const juce::File& file) const { return writePngFile (draw(), file); }

juce::String writePngFile (const juce::Image& image, const juce::File& file)
{
    juce::TemporaryFile temporary (file);
    {
        // The stream has to be closed by the end of this scope before the temporary file can
        // replace the target.
        juce::FileOutputStream stream (temporary.getFile());
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            return "cannot write " + file.getFullPathName();
    }
    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + file.getFullPathName();
    return {};
}

std::vector<double> windowedMagnitudes (const float* samples, int order)
{
    const int size = 1 << order;
    // The transform works in place and needs room for twice as many floats as there are samples.
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    double windowSum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * i / (size - 1);
        const double window = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2 * phase) - 0.01168 * std::cos (3 * phase);
        data[(size_t) i] = (float) (samples[i] * window);
        windowSum += window;
    }
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> magnitudes ((size_t) size / 2);
    // Dividing by the window's sum undoes its attenuation, and the factor 2 restores the half of a
    // sine's amplitude that lies at negative frequencies. Bin 0 has no such mirror, so a constant
    // offset reads double.
    for (size_t bin = 0; bin < magnitudes.size(); ++bin)
        magnitudes[bin] = 2.0 * data[bin] / windowSum;
    return magnitudes;
}

} // namespace nimbrel::render
