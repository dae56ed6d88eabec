#include "LustreCurves.h"

#include "../../core/Float16.h"
#include "../../core/TargetClones.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace nimbrel
{

namespace
{
using namespace LustreTables;

// A table of up to sixteen entries, so that a lookup for a group of lanes is a permute (one
// instruction with AVX-512, two and a blend with AVX2; see lookUp).
struct Table16
{
    alignas (64) float entries[16] {};
};

// Every table the curves look up, padded to sixteen entries; built once when the library loads.
struct CurveTables
{
    Table16 breakpoints; // then infinities, for the binary search over them
    Table16 values[2][numCurveNodes], slopes[2][numCurveNodes]; // set A, set B

    CurveTables() noexcept
    {
        std::fill (std::copy (LustreTables::breakpoints, LustreTables::breakpoints + numBreakpoints, breakpoints.entries),
                   breakpoints.entries + 16, std::numeric_limits<float>::infinity());
        for (int node = 0; node < numCurveNodes; ++node)
            for (int set = 0; set < 2; ++set)
            {
                const CurveNode& curve = (set == 0 ? curveSetA : curveSetB)[node];
                std::copy (curve.values, curve.values + numBreakpoints, values[set][node].entries);
                std::copy (curve.slopes, curve.slopes + numBreakpoints, slopes[set][node].entries);
            }
    }
};

const CurveTables curveTables;

// The kernel once per instruction set, each compiled for its set (see LustreCurvesKernel.h).
#define NIMBREL_KERNEL "dsp/models/lustre/LustreCurvesKernel.h"
#include "../../core/PerInstructionSet.h"

#define NIMBREL_CURVES_VERSION(version, V, kernel)                                                                                \
    version void processBothRunVersion (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept           \
    {                                                                                                                             \
        kernel::processBothRunWith<V> (x, s, setAOut, setBOut, n);                                                                \
    }
NIMBREL_PER_SET_VERSIONS (NIMBREL_CURVES_VERSION)
#undef NIMBREL_CURVES_VERSION
} // namespace

void LustreCurves::processBothRun (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept
{
    processBothRunVersion (x, s, setAOut, setBOut, n);
}

} // namespace nimbrel
