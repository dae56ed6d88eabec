/*
 * Filters a run of clipped samples into the output channels, using the kernel build that matches
 * the instruction set. The public function bounds the run length and hands over to a per-set
 * version, which picks a one- or two-channel kernel. Filter states belong to the caller and are
 * passed in for each run.
 */
#include "EmberFilters.h"

#include "../../core/Float16.h"
#include "../../core/FlushCadence.h"
#include "../../core/TargetClones.h"

#include <immintrin.h>

#include <algorithm>
#include <type_traits>

namespace nimbrel
{

namespace
{
constexpr int maxRun = EmberClippedRun::maxRun;

// The filters a group of samples at a time: the kernel once per instruction set, each compiled for
// its set (see EmberFiltersKernel.h).
#define NIMBREL_KERNEL "dsp/models/ember/EmberFiltersKernel.h"
#include "../../core/PerInstructionSet.h"

// The channel count becomes a template argument here, so the kernel's channel loops have a fixed
// size. Counts above two process two channels, and zero or less leaves states and outputs
// untouched.
#define NIMBREL_EMBER_FILTER_VERSION(version, V, kernel)                                                                          \
    version void filterRunVersion (const FirstOrderLowpass& tone, const FirstOrderLowpass& split, double dcPole,                  \
                                   const EmberClippedRun* clipped, const float* gain, int numChannels, int n, int flushAt,        \
                                   EmberFilterStates* states, float* const* outputs) noexcept                                     \
    {                                                                                                                             \
        if (numChannels >= 2)                                                                                                     \
            kernel::filterRunWith<2> (tone, split, dcPole, clipped, gain, n, flushAt, states, outputs);                           \
        else if (numChannels == 1)                                                                                                \
            kernel::filterRunWith<1> (tone, split, dcPole, clipped, gain, n, flushAt, states, outputs);                           \
    }
NIMBREL_PER_SET_VERSIONS (NIMBREL_EMBER_FILTER_VERSION)
#undef NIMBREL_EMBER_FILTER_VERSION
} // namespace

// The run length is clamped to what the clipped arrays hold: a negative n becomes 0, and samples
// beyond maxRun are not processed, so callers must split longer blocks themselves.
void emberFilterRun (const FirstOrderLowpass& tone, const FirstOrderLowpass& split, double dcPole, const EmberClippedRun* clipped, const float* gain,
                     int numChannels, int n, int flushAt, EmberFilterStates* states, float* const* outputs) noexcept
{
    filterRunVersion (tone, split, dcPole, clipped, gain, numChannels, std::clamp (n, 0, maxRun), flushAt, states, outputs);
}

} // namespace nimbrel
