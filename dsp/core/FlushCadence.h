#pragma once

#include <initializer_list>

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

/** Runs segment (from, to) over a run of n samples (at most one interval) of numChannels channels
    (one or two), each counted by its own cadence, and calls flush (channel) after each channel's
    flush sample: the segments cover the run in order, one ending at each flush. */
template <typename Segment, typename Flush>
__attribute__ ((always_inline)) inline void runFlushingEachChannel (FlushCadence* cadences, int numChannels, int n, Segment&& segment, Flush&& flush) noexcept
{
    int flushAt[2] = { -1, -1 };
    for (int channel = 0; channel < numChannels && channel < 2; ++channel)
        flushAt[channel] = cadences[channel].advanceRun (n);

    int position = 0;
    const int first = flushAt[0] >= 0 && (flushAt[1] < 0 || flushAt[0] <= flushAt[1]) ? 0 : 1;
    for (const int channel : { first, 1 - first })
    {
        if (flushAt[channel] < 0)
            continue;
        segment (position, flushAt[channel] + 1);
        flush (channel);
        position = flushAt[channel] + 1;
    }
    segment (position, n);
}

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
