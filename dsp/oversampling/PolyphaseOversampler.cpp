#include "PolyphaseOversampler.h"

#include "FirDesign.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double kaiserBeta = 9.04;
} // namespace

std::vector<double> PolyphaseOversampler::designPrototype()
{
    std::vector<double> h ((size_t) prototypeTaps);
    const double windowNorm = besselI0 (kaiserBeta);

    for (int n = 0; n < prototypeTaps; ++n)
    {
        const double d = n - centreTap;
        const double x = d / factor;
        const double sinc = std::abs (x) < 1.0e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double r = d / centreTap;
        const double window = besselI0 (kaiserBeta * std::sqrt (std::max (1.0 - r * r, 0.0))) / windowNorm;
        h[(size_t) n] = sinc * window;
    }

    // Each phase sums to exactly 1: the interpolator has unity DC gain in every phase and the
    // decimator (taps / 16) unity DC gain overall.
    for (int phase = 0; phase < factor; ++phase)
    {
        double sum = 0.0;
        for (int n = phase; n < prototypeTaps; n += factor)
            sum += h[(size_t) n];
        for (int n = phase; n < prototypeTaps; n += factor)
            h[(size_t) n] /= sum;
    }

    return h;
}

void PolyphaseOversampler::prepare (int numChannels, int maximumBlockSize)
{
    preparedChannels = std::clamp (numChannels, 1, maxChannels);
    maximumBlock = std::max (maximumBlockSize, 1);

    const auto h = designPrototype();

    const auto rows = splitPolyphase (h.data(), prototypeTaps, factor, upTapsPerPhase);
    upTable.assign (rows.begin(), rows.end());

    downTable.assign ((size_t) downTaps, 0.0f);
    for (int n = 0; n < prototypeTaps; ++n)
        downTable[(size_t) (downTaps - 1 - n)] = (float) (h[(size_t) n] / factor);

    for (int channel = 0; channel < maxChannels; ++channel)
    {
        inputHistory[(size_t) channel].assign ((size_t) (upHistory + maximumBlock), 0.0f);
        oversampledBuffer[(size_t) channel].assign ((size_t) (downTaps + factor * maximumBlock), 0.0f);
        oversampledChannels[(size_t) channel] = oversampledBuffer[(size_t) channel].data() + downTaps;
    }
}

void PolyphaseOversampler::reset() noexcept
{
    for (int channel = 0; channel < maxChannels; ++channel)
    {
        std::fill (inputHistory[(size_t) channel].begin(), inputHistory[(size_t) channel].end(), 0.0f);
        std::fill (oversampledBuffer[(size_t) channel].begin(), oversampledBuffer[(size_t) channel].end(), 0.0f);
    }
}

int PolyphaseOversampler::clampChannels (int numChannels) const noexcept
{
    return std::clamp (numChannels, 0, maximumBlock > 0 ? preparedChannels : 0);
}

int PolyphaseOversampler::clampSamples (int numSamples) const noexcept
{
    return std::clamp (numSamples, 0, maximumBlock);
}

float* const* PolyphaseOversampler::processSamplesUp (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const int numToProcess = clampSamples (numSamples);
    const int channelCount = clampChannels (numChannels);

    if (numToProcess == 0)
        return oversampledChannels.data();

    for (int channel = 0; channel < channelCount; ++channel)
    {
        float* history = inputHistory[(size_t) channel].data();
        float* out = oversampledChannels[(size_t) channel];
        std::memcpy (history + upHistory, channels[channel], sizeof (float) * (size_t) numToProcess);

        for (int i = 0; i < numToProcess; ++i)
        {
            const float* window = history + i; // newest sample (input i) meets slot 63 of each row
            for (int phase = 0; phase < factor; ++phase)
                out[factor * i + phase] = dotProduct (upTable.data() + phase * upTapsPerPhase, window, upTapsPerPhase);
        }

        std::memmove (history, history + numToProcess, sizeof (float) * (size_t) upHistory);
    }

    return oversampledChannels.data();
}

void PolyphaseOversampler::processSamplesDown (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int numToProcess = clampSamples (numSamples);
    const int channelCount = clampChannels (numChannels);

    if (numToProcess == 0)
        return;

    for (int channel = 0; channel < channelCount; ++channel)
    {
        float* buffer = oversampledBuffer[(size_t) channel].data();
        float* out = channels[channel];

        // The newest sample of each window is the phase-0 sample of host sample k.
        for (int k = 0; k < numToProcess; ++k)
            out[k] = dotProduct (downTable.data(), buffer + 1 + factor * k, downTaps);

        std::memmove (buffer, buffer + factor * numToProcess, sizeof (float) * (size_t) downTaps);
    }
}

} // namespace nimbrel
