#pragma once

#include <cmath>

namespace nimbrel
{

/** A first-order lowpass with the framework's TPT gain g: y = g x + (1 - g) s, s' = (1 - 2g) s + 2g x.
    The same filter as the TPT form y = g (x - s) + s, s' = y + g (x - s), written as a linear
    recursion on its state, which a run can solve many samples at a time (solveFirstOrderRuns). */
struct FirstOrderLowpass
{
    double g = 0.0, keep = 1.0, pole = 1.0, feed = 0.0; // g, 1 - g, 1 - 2g, 2g

    /** As the framework's TPT filter computes its gain: tan in double, then g / (1 + g) in single
        precision. */
    void prepare (double rate, float cutoffHz) noexcept
    {
        const auto t = (float) std::tan (3.141592653589793 * (double) cutoffHz / rate);
        g = (double) (t / (1.0f + t));
        keep = 1.0 - g;
        pole = 1.0 - 2.0 * g;
        feed = 2.0 * g;
    }
};

/** The longest run solveFirstOrderRuns takes. */
constexpr int firstOrderRunMax = 64;

/** The lanes solveFirstOrderRuns takes in an instruction-set version whose widest float vector is V. */
template <typename V>
constexpr int firstOrderLanesFor = sizeof (V) >= 32 ? 4 : 2;

/** Solves s' = p s + f over samples [0, m) of `Chains` sequences at once, in place: each f[c] holds
    the inputs and becomes the state before each sample (or, with `after`, the state after it);
    state[c] goes from the state before the first sample to the state after the last. Each group
    of four samples is solved from a zero state on its own (all groups at once), then the states
    between groups follow one multiply-add per group, then every group adds what its starting
    state contributes. The arrays hold zeros from m up to a whole group of four; m is at most
    firstOrderRunMax. Inlined into the caller's instruction-set versions: `lanes` is 4 where the
    registers hold four doubles, 2 where they hold two (a group then takes two halves, which
    compute the same values bit for bit). */
template <int Chains, bool after, int lanes = 4>
__attribute__ ((always_inline)) inline void solveFirstOrderRuns (double* const (&f)[Chains], int m, double (&state)[Chains], double p) noexcept
{
    static_assert (lanes == 2 || lanes == 4);
    using Double4 = double __attribute__ ((vector_size (32)));
    using Double2 = double __attribute__ ((vector_size (16)));
    constexpr int groupsMax = firstOrderRunMax / 4;
    // Copied in and out rather than returned from a helper: a 32-byte vector passed by value
    // would take a different ABI in the baseline build.
    const auto store = [] (double* destination, const auto& v) __attribute__ ((always_inline)) { __builtin_memcpy (destination, &v, sizeof (v)); };
    const auto load = [] (auto& v, const double* source) __attribute__ ((always_inline)) { __builtin_memcpy (&v, source, sizeof (v)); };

    const double p2 = p * p, p3 = p2 * p, p4 = p2 * p2;
    const double power[4] = { p, p2, p3, p4 };
    const int groups = (m + 3) / 4;

    // Each group's solution from a zero state, and its last sample's (kept apart, so that the
    // serial step below reads what was written as a scalar).
    double tails[Chains][groupsMax];
    const int last = (m - 1) % 4;
    for (int c = 0; c < Chains; ++c)
        for (int g = 0; g < groups; ++g)
        {
            if constexpr (lanes == 4)
            {
                constexpr Double4 zero {};
                Double4 t;
                load (t, f[c] + 4 * g);
                t += p * __builtin_shufflevector (t, zero, 4, 0, 1, 2);
                t += p2 * __builtin_shufflevector (t, zero, 4, 5, 0, 1);
                store (f[c] + 4 * g, t);
                tails[c][g] = t[3];
            }
            else
            {
                Double2 low, high;
                load (low, f[c] + 4 * g);
                load (high, f[c] + 4 * g + 2);
                high += p * __builtin_shufflevector (low, high, 1, 2);
                low += p * __builtin_shufflevector (Double2 {}, low, 0, 2);
                high += p2 * low;
                store (f[c] + 4 * g, low);
                store (f[c] + 4 * g + 2, high);
                tails[c][g] = high[1];
            }
        }
    if (last != 3)
        for (int c = 0; c < Chains; ++c)
            tails[c][groups - 1] = f[c][4 * (groups - 1) + last];

    // The states between groups: the only serial part, one multiply-add per group.
    double carries[Chains][groupsMax];
    for (int g = 0; g < groups - 1; ++g)
        for (int c = 0; c < Chains; ++c)
        {
            carries[c][g] = state[c];
            state[c] = p4 * state[c] + tails[c][g];
        }
    for (int c = 0; c < Chains; ++c)
    {
        carries[c][groups - 1] = state[c];
        state[c] = power[last] * state[c] + tails[c][groups - 1];
    }

    for (int c = 0; c < Chains; ++c)
        for (int g = 0; g < groups; ++g)
        {
            if constexpr (lanes == 4)
            {
                const Double4 start = Double4 {} + carries[c][g];
                Double4 solved;
                load (solved, f[c] + 4 * g);
                solved += Double4 { p, p2, p3, p4 } * start;
                if constexpr (after)
                    store (f[c] + 4 * g, solved);
                else
                    store (f[c] + 4 * g, __builtin_shufflevector (solved, start, 4, 0, 1, 2));
            }
            else
            {
                const Double2 start = Double2 {} + carries[c][g];
                Double2 low, high;
                load (low, f[c] + 4 * g);
                load (high, f[c] + 4 * g + 2);
                low += Double2 { p, p2 } * start;
                high += Double2 { p3, p4 } * start;
                if constexpr (after)
                {
                    store (f[c] + 4 * g, low);
                    store (f[c] + 4 * g + 2, high);
                }
                else
                {
                    store (f[c] + 4 * g, __builtin_shufflevector (start, low, 0, 2));
                    store (f[c] + 4 * g + 2, __builtin_shufflevector (low, high, 1, 2));
                }
            }
        }
}

/** Whether the flush after sample `flushAt` lies in a run of n samples. */
constexpr bool flushesIn (int n, int flushAt) noexcept
{
    return flushAt >= 0 && flushAt < n;
}

/** A run of n samples in at most two segments, segment (from, count): the second after sample
    `flushAt` when it lies in the run, with clear() (which clears vanished states) between them.
    (Kernels compiled for an instruction set split their runs with flushesIn themselves: this
    template, compiled for the baseline, cannot inline their lambdas.) */
template <typename Segment, typename Clear>
__attribute__ ((always_inline)) inline void runAroundFlush (int n, int flushAt, Segment&& segment, Clear&& clear) noexcept
{
    const bool flushes = flushesIn (n, flushAt);
    const int firstPart = flushes ? flushAt + 1 : n;
    segment (0, firstPart);
    if (flushes)
        clear();
    segment (firstPart, n - firstPart);
}

} // namespace nimbrel
