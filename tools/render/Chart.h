#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace nimbrel::render
{

/** A small chart drawn into a PNG: labelled axes (linear, or logarithmic in x), grid, lines, bars
    or markers, text notes and a legend. */
struct Chart
{
    struct Series
    {
        juce::String name;
        juce::Colour colour;
        std::vector<juce::Point<double>> points;
        enum class Style
        {
            line,
            bars,
            markers
        } style = Style::line;
        float thickness = 2.0f;
    };

    struct Note
    {
        juce::Point<double> at;
        juce::String text;
        juce::Colour colour;
    };

    juce::String title, xLabel, yLabel;
    double xMin = 0.0, xMax = 1.0, yMin = 0.0, yMax = 1.0;
    bool logarithmicX = false;
    std::vector<double> xTicks, yTicks;
    std::vector<juce::String> xTickLabels; // optional, one per tick
    std::vector<Series> series;
    std::vector<Note> notes;

    /** A chart with its title, axis labels, ranges and evenly spaced ticks set. */
    static Chart withAxes (const juce::String& title, const juce::String& xLabel, const juce::String& yLabel, double xMin, double xMax,
                           double xStep, double yMin, double yMax, double yStep);

    juce::Image draw (int width = 860, int height = 480) const;

    /** Draws the chart and writes it as PNG through a temporary file; returns an error or "". */
    juce::String writePng (const juce::File& file) const;
};

/** Writes an image as PNG through a temporary file beside the target; returns an error or "". */
juce::String writePngFile (const juce::Image& image, const juce::File& file);

/** Magnitudes (a full-scale sine reads about 1) of 2^order samples under a 4-term
    Blackman-Harris window, bin by bin up to half the sample rate. */
std::vector<double> windowedMagnitudes (const float* samples, int order);

} // namespace nimbrel::render
