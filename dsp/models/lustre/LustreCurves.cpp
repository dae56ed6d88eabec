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

LustreSegmentCubics::LustreSegmentCubics() noexcept
{
    using namespace LustreTables;
    for (int i = 1; i < numBreakpoints; ++i)
        inverseWidths.entries[i] = 1.0f / (breakpoints[i] - breakpoints[i - 1]);
    inverseWidths.entries[numBreakpoints] = 1.0f;
    for (int set = 0; set < 2; ++set)
        for (int node = 0; node < numCurveNodes; ++node)
        {
            const CurveNode& curve = (set == 0 ? curveSetA : curveSetB)[node];
            auto& c = coefficients[set][node];
            for (int i = 1; i < numBreakpoints; ++i)
            {
                const double h = (double) breakpoints[i] - (double) breakpoints[i - 1];
                const double p0 = curve.values[i - 1], p1 = curve.values[i];
                const double m0 = curve.slopes[i - 1], m1 = curve.slopes[i];
                c[0].entries[i] = (float) p0;
                c[1].entries[i] = (float) (h * m0);
                c[2].entries[i] = (float) (3.0 * (p1 - p0) - h * (2.0 * m0 + m1));
                c[3].entries[i] = (float) (2.0 * (p0 - p1) + h * (m0 + m1));
            }
            c[0].entries[numBreakpoints] = curve.values[numBreakpoints - 1];
            c[1].entries[numBreakpoints] = curve.tailSlope;
        }
}

const LustreSegmentCubics lustreSegmentCubics;

namespace
{
using namespace LustreTables;

// A table of up to sixteen entries, so that a lookup for a group of lanes is a permute (one
// instruction with AVX-512, two and a blend with AVX2; see lookUp).
using Table16 = LustreSegmentCubics::Table;

// The breakpoints padded with infinities to sixteen entries, for the binary search over them;
// built once when the library loads.
struct Breakpoints : Table16
{
    Breakpoints() noexcept
    {
        std::fill (std::copy (LustreTables::breakpoints, LustreTables::breakpoints + numBreakpoints, entries), entries + 16,
                   std::numeric_limits<float>::infinity());
    }
};

const Breakpoints breakpointTable;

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
