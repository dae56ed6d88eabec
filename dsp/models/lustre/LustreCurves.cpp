#include "LustreCurves.h"

#include "../../core/Float16.h"
#include "../../core/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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
    Table16 breakpoints;
    Table16 values[2][numCurveNodes], slopes[2][numCurveNodes]; // set A, set B

    CurveTables() noexcept
    {
        std::copy (LustreTables::breakpoints, LustreTables::breakpoints + numBreakpoints, breakpoints.entries);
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
namespace baseline
{
#include "LustreCurvesKernel.h"
} // namespace baseline
#if defined(NIMBREL_VERSIONS_BUILT_V3)
 #pragma GCC push_options
 #pragma GCC target("arch=x86-64-v3")
namespace v3
{
 #include "LustreCurvesKernel.h"
} // namespace v3
 #pragma GCC pop_options
#endif
#if defined(NIMBREL_VERSIONS_BUILT_V4)
 #pragma GCC push_options
 #pragma GCC target("arch=x86-64-v4")
namespace v4
{
 #include "LustreCurvesKernel.h"
} // namespace v4
 #pragma GCC pop_options
#endif

NIMBREL_VERSION_DEFAULT void processBothRunVersion (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept
{
    baseline::processBothRunWith<FloatLanes4> (x, s, setAOut, setBOut, n);
}
#if defined(NIMBREL_VERSIONS_BUILT_V3)
NIMBREL_VERSION_V3 void processBothRunVersion (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept
{
    v3::processBothRunWith<FloatLanes8> (x, s, setAOut, setBOut, n);
}
#endif
#if defined(NIMBREL_VERSIONS_BUILT_V4)
NIMBREL_VERSION_V4 void processBothRunVersion (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept
{
    v4::processBothRunWith<Float16> (x, s, setAOut, setBOut, n);
}
#endif
} // namespace

void LustreCurves::processBothRun (const float* x, const float* s, float* setAOut, float* setBOut, int n) noexcept
{
    processBothRunVersion (x, s, setAOut, setBOut, n);
}

} // namespace nimbrel
