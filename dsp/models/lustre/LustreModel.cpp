/*
 * Sets up and clears the Lustre chain, and joins its two curve bands and the colour through a
 * kernel built once per instruction set. The header's run functions fill the body, top and colour
 * buffers first and then call addBands, which carries the band split's state from one run to the
 * next in splitStates.
 */
#include "LustreModel.h"

#include "../../core/Float16.h"
#include "../../core/TargetClones.h"

#include <immintrin.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <type_traits>

namespace nimbrel
{

void LustreModel::prepare (double hostRate, int maximumBlockSize, int numChannels)
{
    // Neither value is needed: the work buffers are members for two channels of 64 samples, and
    // longer blocks are cut into runs of that length.
    juce::ignoreUnused (maximumBlockSize, numChannels);
    constexpr int factor = 16;
    const double oversampledRate = factor * hostRate;
    // The 0.45 limit keeps the split below half the oversampled rate. At a host rate of 44100 Hz
    // it is 317520 Hz, so 7000 Hz is used.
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
// The bands a group of samples at a time: the kernel once per instruction set, each compiled for
// its set (see LustreBandsKernel.h).
#define NIMBREL_KERNEL "dsp/models/lustre/LustreBandsKernel.h"
#include "../../core/PerInstructionSet.h"

// The channel count becomes a template argument, so each kernel has it as a constant. With no
// channels the outputs and states stay untouched.
#define NIMBREL_ADD_BANDS_VERSION(version, V, kernel)                                                                             \
    version void addBandsVersion (const FirstOrderLowpass& lowpass, int channels, const float* const* b, const float* const* t,   \
                                  const float* const* colourToAdd, int n, int flushAt, double* states, float* const* outputs) noexcept \
    {                                                                                                                             \
        if (channels >= 2)                                                                                                        \
            kernel::bandRunWith<2> (lowpass, b, t, colourToAdd, n, flushAt, states, outputs);                                     \
        else if (channels == 1)                                                                                                   \
            kernel::bandRunWith<1> (lowpass, b, t, colourToAdd, n, flushAt, states, outputs);                                     \
    }
NIMBREL_PER_SET_VERSIONS (NIMBREL_ADD_BANDS_VERSION)
#undef NIMBREL_ADD_BANDS_VERSION
} // namespace

void LustreModel::addBands (const FirstOrderLowpass& lowpass, int channels, const float* const* b, const float* const* t,
                            const float* const* colourToAdd, int n, int flushAt, double* states, float* const* outputs) noexcept
{
    // A negative n becomes 0, and samples past firstOrderRunMax would be dropped, so callers must
    // split longer runs themselves.
    addBandsVersion (lowpass, channels, b, t, colourToAdd, std::clamp (n, 0, firstOrderRunMax), flushAt, states, outputs);
}

} // namespace nimbrel
