#pragma once

namespace nimbrel
{

/** When recursive states that have decayed to nothing are cleared: every 64 samples, counted
    from reset, so that it happens on the same samples whatever the block sizes, and stays in
    step while silence is skipped. */
class FlushCadence
{
public:
    static constexpr int interval = 64;

    void reset() noexcept { untilFlush = interval; }

    /** Counts one sample; true on the samples at which to flush. */
    bool tick() noexcept
    {
        if (--untilFlush > 0)
            return false;
        untilFlush = interval;
        return true;
    }

    /** Counts a run of n samples (at most one interval): the index in the run of the sample at
        which to flush, or -1. The same as n ticks, without a counter to update per sample. */
    int advanceRun (int n) noexcept
    {
        const int at = untilFlush <= n ? untilFlush - 1 : -1;
        untilFlush += at >= 0 ? interval - n : -n;
        return at;
    }

    /** Counts n samples in which nothing was left to flush. */
    void skip (long n) noexcept { untilFlush = (int) (((untilFlush - 1 - n) % interval + interval) % interval) + 1; }

private:
    int untilFlush = interval;
};

/** Clears a pair of states once both have decayed below 1e-30, far under anything audible:
    recursive filters would otherwise take many seconds to underflow, or circle around a tiny
    value for ever. */
template <typename Sample>
inline void clearVanishedPair (Sample& a, Sample& b) noexcept
{
    constexpr Sample vanishing = (Sample) 1.0e-30;
    if (a < vanishing && a > -vanishing && b < vanishing && b > -vanishing)
        a = b = Sample {};
}

} // namespace nimbrel
