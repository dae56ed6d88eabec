#include "LustreModel.h"

#include "../../core/Float16.h"
#include "../../core/TargetClones.h"

#include <juce_core/juce_core.h>

#include <algorithm>

namespace nimbrel
{

void LustreModel::prepare (double hostRate, int maximumBlockSize, int numChannels)
{
    juce::ignoreUnused (maximumBlockSize, numChannels);
    constexpr int factor = 16;
    const double oversampledRate = factor * hostRate;
    const auto splitFrequency = (float) std::min (oversampledRate * 0.45, 7000.0);

    split.prepare (oversampledRate, splitFrequency);
    splitStates[0] = splitStates[1] = 0.0;
    splitFlush.reset();

    colour.prepare (hostRate, oversampledRate);
    toneStage.prepare (hostRate);
}

void LustreModel::reset() noexcept
{
    splitStates[0] = splitStates[1] = 0.0;
    splitFlush.reset();
    colour.reset();
    toneStage.reset();
}

namespace
{
/** Samples [from, from + m) of every channel. */
template <int Channels, int lanes>
__attribute__ ((always_inline)) inline void bandSegment (const FirstOrderLowpass& lowpass, const float* const* b, const float* const* t,
                                                         const float* const* colour, int from, int m, double* states, float* const* outputs) noexcept
{
    if (m <= 0)
        return;
    alignas (64) double lowpassed[Channels][firstOrderRunMax + 4];
    double* chains[Channels];
    double state[Channels];
    const int end = (m + 3) / 4 * 4;
    for (int c = 0; c < Channels; ++c)
    {
        for (int i = 0; i < m; ++i)
            lowpassed[c][i] = lowpass.feed * ((double) b[c][from + i] - (double) t[c][from + i]);
        for (int i = m; i < end; ++i)
            lowpassed[c][i] = 0.0;
        chains[c] = lowpassed[c];
        state[c] = states[c];
    }
    solveFirstOrderRuns<Channels, false, lanes> (chains, m, state, lowpass.pole);

    for (int c = 0; c < Channels; ++c)
    {
        states[c] = state[c];
        for (int i = 0; i < m; ++i)
        {
            const double top = t[c][from + i];
            const double low = lowpass.g * ((double) b[c][from + i] - top) + lowpass.keep * lowpassed[c][i];
            outputs[c][from + i] = (float) (top + low) + colour[c][from + i];
        }
    }
}

template <int Channels, int lanes>
__attribute__ ((always_inline)) inline void bandRun (const FirstOrderLowpass& lowpass, const float* const* b, const float* const* t,
                                                     const float* const* colour, int n, int flushAt, double* states, float* const* outputs) noexcept
{
    runAroundFlush (
        n, flushAt, [&] (int from, int m) __attribute__ ((always_inline)) { bandSegment<Channels, lanes> (lowpass, b, t, colour, from, m, states, outputs); },
        [&] () __attribute__ ((always_inline))
        {
            for (int c = 0; c < Channels; ++c)
                clearVanishedPair (states[c], states[c]);
        });
}

// One version per instruction set, for the solver's vector width.
#define NIMBREL_ADD_BANDS_VERSION(version, V)                                                                                     \
    version void addBandsVersion (const FirstOrderLowpass& lowpass, int channels, const float* const* b, const float* const* t,   \
                                  const float* const* colourToAdd, int n, int flushAt, double* states, float* const* outputs) noexcept \
    {                                                                                                                             \
        constexpr int lanes = firstOrderLanesFor<V>;                                                                              \
        if (channels >= 2)                                                                                                        \
            bandRun<2, lanes> (lowpass, b, t, colourToAdd, n, flushAt, states, outputs);                                          \
        else if (channels == 1)                                                                                                   \
            bandRun<1, lanes> (lowpass, b, t, colourToAdd, n, flushAt, states, outputs);                                          \
    }
NIMBREL_FLOAT_VERSIONS (NIMBREL_ADD_BANDS_VERSION)
#undef NIMBREL_ADD_BANDS_VERSION
} // namespace

void LustreModel::addBands (const FirstOrderLowpass& lowpass, int channels, const float* const* b, const float* const* t,
                            const float* const* colourToAdd, int n, int flushAt, double* states, float* const* outputs) noexcept
{
    addBandsVersion (lowpass, channels, b, t, colourToAdd, std::clamp (n, 0, firstOrderRunMax), flushAt, states, outputs);
}

} // namespace nimbrel
