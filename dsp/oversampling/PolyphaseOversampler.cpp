#include "PolyphaseOversampler.h"

#include "../core/SampleChecks.h"

#include "FirDesign.h"
#include "../core/Float16.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double kaiserBeta = 9.04;
constexpr int factor = PolyphaseOversampler::factor;
constexpr int upTaps = PolyphaseOversampler::upTapsPerPhase;
constexpr int downTaps = PolyphaseOversampler::downTaps;

// The decimator's reversed taps start with downTaps - prototypeTaps zeros. The kernel skips them
// and reads the window from the first non-zero tap on, which lies one sample past them in the
// oversampled buffer (whose newest sample of window k is at downTaps + 16 k): window k then
// starts at 16 k + firstDecimationSample, a whole number of 64-byte lines into the buffer, so no
// load of it splits a cache line.
constexpr int firstDecimationSample = downTaps - PolyphaseOversampler::prototypeTaps + 1;
constexpr int decimationLength = (PolyphaseOversampler::prototypeTaps + factor - 1) / factor * factor;
static_assert (firstDecimationSample % factor == 0 && firstDecimationSample + decimationLength - 1 >= downTaps);

// The sixteen lanes of the filters below are SixteenOf<V>, V the widest vector of the version's
// instruction set (see the versions at the end).

// Interpolation computes all 16 phases of an input sample at once: with the taps laid out as
// table[16 k + p] = h[p + 16 k], output phase p is the sum over k of x[i - k] * table[16 k + p],
// a broadcast multiply-add across 16 contiguous lanes with no horizontal sums. `inputsAtOnce`
// samples share each table load and keep independent accumulators in flight.
template <int inputsAtOnce, typename V>
__attribute__ ((always_inline)) inline void interpolateSamples (const float* phaseTable, const float* newest, float* out) noexcept
{
    using Sixteen = SixteenOf<V>;
    Sixteen sums[inputsAtOnce];

    for (int k = 0; k < upTaps; ++k)
    {
        const Sixteen taps = Sixteen::load (phaseTable + factor * k);
        for (int n = 0; n < inputsAtOnce; ++n)
            sums[n] += taps * newest[n - k];
    }

    for (int n = 0; n < inputsAtOnce; ++n)
        sums[n].store (out + factor * n);
}

template <typename V>
__attribute__ ((always_inline)) inline void interpolateWith (const float* phaseTable, const float* history, int numSamples, float* out) noexcept
{
    // history[upTaps - 1 + i] is input sample i.
    const float* newest = history + (upTaps - 1);
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
        interpolateSamples<4, V> (phaseTable, newest + i, out + factor * i);

    for (; i < numSamples; ++i)
        interpolateSamples<1, V> (phaseTable, newest + i, out + factor * i);
}

// Decimation: output k is the dot product of the reversed prototype with the window whose newest
// sample is oversampled sample 16 k. Four outputs share each table load. Where sixteen lanes are
// one register (AVX-512, 32 registers), each output also sums every third group of taps apart:
// four running sums alone waited on the adder's latency; with narrower registers a sum already
// spans several registers, and more would not fit.
template <int outputsAtOnce, typename V>
__attribute__ ((always_inline)) inline void decimateSamples (const float* table, const float* window, float* out) noexcept
{
    using Sixteen = SixteenOf<V>;
    constexpr int apart = sizeof (V) == 16 * sizeof (float) ? 3 : 1;
    static_assert (decimationLength % (apart * factor) == 0);
    Sixteen sums[apart][outputsAtOnce];

    for (int j = 0; j < decimationLength; j += apart * factor)
        for (int a = 0; a < apart; ++a)
        {
            const Sixteen taps = Sixteen::load (table + j + factor * a);
            for (int n = 0; n < outputsAtOnce; ++n)
                sums[a][n] += taps * Sixteen::load (window + factor * n + j + factor * a);
        }

    for (int n = 0; n < outputsAtOnce; ++n)
    {
        Sixteen sum = sums[0][n];
        for (int a = 1; a < apart; ++a)
            sum += sums[a][n];
        out[n] = sumOf (sum);
    }
}

template <typename V>
__attribute__ ((always_inline)) inline void decimateWith (const float* table, const float* buffer, int numSamples, float* out) noexcept
{
    int k = 0;

    for (; k + 4 <= numSamples; k += 4)
        decimateSamples<4, V> (table, buffer + firstDecimationSample + factor * k, out + k);

    for (; k < numSamples; ++k)
        decimateSamples<1, V> (table, buffer + firstDecimationSample + factor * k, out + k);
}

// One version of each per instruction set the build carries, the loader picking the widest the
// processor runs.
#define NIMBREL_OVERSAMPLER_VERSION(version, V)                                                                                   \
    version void interpolate (const float* phaseTable, const float* history, int numSamples, float* out) noexcept                \
    {                                                                                                                             \
        interpolateWith<V> (phaseTable, history, numSamples, out);                                                                \
    }                                                                                                                             \
    version void decimate (const float* table, const float* buffer, int numSamples, float* out) noexcept                          \
    {                                                                                                                             \
        decimateWith<V> (table, buffer, numSamples, out);                                                                         \
    }

NIMBREL_FLOAT_VERSIONS (NIMBREL_OVERSAMPLER_VERSION)
#undef NIMBREL_OVERSAMPLER_VERSION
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

    // The same taps, phase-interleaved for the interpolation kernel: slot 16 k + p = h[p + 16 k].
    phaseInterleavedTable.assign ((size_t) (factor * upTapsPerPhase), 0.0f);
    for (int phase = 0; phase < factor; ++phase)
        for (int k = 0; k < upTapsPerPhase; ++k)
            phaseInterleavedTable[(size_t) (factor * k + phase)] = upTable[(size_t) (phase * upTapsPerPhase + upTapsPerPhase - 1 - k)];

    downTable.assign ((size_t) downTaps, 0.0f);
    for (int n = 0; n < prototypeTaps; ++n)
        downTable[(size_t) (downTaps - 1 - n)] = (float) (h[(size_t) n] / factor);
    decimationTaps.assign ((size_t) decimationLength, 0.0f);
    std::copy (downTable.end() - prototypeTaps, downTable.end(), decimationTaps.begin());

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

bool PolyphaseOversampler::isSilent() const noexcept
{
    for (int channel = 0; channel < preparedChannels; ++channel)
        if (! allBitsZero (inputHistory[(size_t) channel].data(), (size_t) upHistory)
            || ! allBitsZero (oversampledBuffer[(size_t) channel].data(), (size_t) downTaps))
            return false;
    return true;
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

        interpolate (phaseInterleavedTable.data(), history, numToProcess, out);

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
        decimate (decimationTaps.data(), buffer, numToProcess, out);

        std::memmove (buffer, buffer + factor * numToProcess, sizeof (float) * (size_t) downTaps);
    }
}

} // namespace nimbrel
