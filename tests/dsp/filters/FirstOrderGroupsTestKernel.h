// A run through the group solver as the kernels use it, once per instruction set (included through
// PerInstructionSet.h by FirstOrderGroupsTests.cpp); no guard, by design.

#include "dsp/filters/FirstOrderGroupsKernel.h"

/** Solves s' = p s + u over a run of m samples (at most firstOrderRunMax) group by group: the
    states before each sample (or, with `after`, after it) to `out`, and `state` from the state
    before the first sample to the state after the last. */
inline void solveRun (const double* u, int m, double& state, double p, bool after, double* out) noexcept
{
    constexpr int maxGroups = firstOrderRunMax / groupSize;
    const GroupRecursion recursion (p);
    const int groups = (m + groupSize - 1) / groupSize;
    GroupDoubles solved[maxGroups], starts[maxGroups];
    for (int g = 0; g < groups; ++g)
    {
        GroupDoubles inputs {};
        for (int lane = 0; lane < groupSize && g * groupSize + lane < m; ++lane)
            inputs[lane] = u[g * groupSize + lane];
        solved[g] = recursion.fromZero (inputs);
    }
    const double end = recursion.startsOf (solved, groups, state, starts);
    for (int g = 0; g < groups; ++g)
    {
        const GroupDoubles before = recursion.statesBefore (solved[g], starts[g]), afterEach = recursion.statesAfter (solved[g], starts[g]);
        for (int lane = 0; lane < groupSize && g * groupSize + lane < m; ++lane)
            out[g * groupSize + lane] = after ? afterEach[lane] : before[lane];
        if (g == groups - 1)
            state = m % groupSize == 0 ? end : afterEach[m % groupSize - 1];
    }
}
