#pragma once

#include <algorithm>

namespace nimbrel::test
{

/** Calls process (start, n) over [0, length) in runs of changing lengths (1, then each length
    modulo `longest` plus `step`, at most `longest`), and reset() once, before the first run that
    starts in the second half: what a switch to another model and back does. */
template <typename Reset, typename Process>
void processInRunsResettingHalfway (int length, int longest, int step, Reset&& reset, Process&& process)
{
    bool resetDone = false;
    for (int start = 0, runLength = 1; start < length; runLength = runLength % longest + step)
    {
        if (! resetDone && start >= length / 2)
        {
            reset();
            resetDone = true;
        }
        const int n = std::min ({ runLength, length - start, longest });
        process (start, n);
        start += n;
    }
}

} // namespace nimbrel::test
