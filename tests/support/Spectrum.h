#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace nimbrel::test
{

/** Magnitude spectrum (linear, window-gain corrected, so a full-scale sine reads about 1) of the
    last 2^order samples, under a 4-term Blackman-Harris window (sidelobes near -92 dB). */
inline std::vector<double> magnitudeSpectrum (const std::vector<float>& signal, int order)
{
    const int size = 1 << order;
    std::vector<float> data ((size_t) (2 * size), 0.0f);
    const size_t start = signal.size() - (size_t) size;
    double windowSum = 0.0;

    for (int i = 0; i < size; ++i)
    {
        const double phase = 2.0 * 3.14159265358979323846 * i / (size - 1);
        const double window = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2 * phase) - 0.01168 * std::cos (3 * phase);
        data[(size_t) i] = (float) (signal[start + (size_t) i] * window);
        windowSum += window;
    }

    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    std::vector<double> magnitudes ((size_t) size / 2);
    for (size_t bin = 0; bin < magnitudes.size(); ++bin)
        magnitudes[bin] = 2.0 * data[bin] / windowSum;
    return magnitudes;
}

/** The strongest component away from DC and from the given frequencies, relative to `reference`,
    in dB. `guardBins` bins either side of each excluded frequency are skipped. */
inline double strongestOtherComponentDb (const std::vector<double>& magnitudes, double sampleRate, int order,
                                         const std::vector<double>& excludedFrequencies, double reference, int guardBins = 10)
{
    const double binWidth = sampleRate / (double) (1 << order);
    double strongest = 0.0;

    for (size_t bin = (size_t) guardBins; bin < magnitudes.size(); ++bin)
    {
        bool excluded = false;
        for (double f : excludedFrequencies)
            excluded = excluded || std::abs ((double) bin - f / binWidth) <= guardBins;
        if (! excluded)
            strongest = std::max (strongest, magnitudes[bin]);
    }

    return 20.0 * std::log10 (std::max (strongest, 1.0e-30) / reference);
}

/** The magnitude near a frequency (largest bin within two bins of it). */
inline double magnitudeAt (const std::vector<double>& magnitudes, double sampleRate, int order, double frequency)
{
    const auto centre = (long) std::lround (frequency / (sampleRate / (double) (1 << order)));
    double peak = 0.0;
    for (long bin = centre - 2; bin <= centre + 2; ++bin)
        if (bin >= 0 && bin < (long) magnitudes.size())
            peak = std::max (peak, magnitudes[(size_t) bin]);
    return peak;
}

} // namespace nimbrel::test
