#pragma once

#include "../core/DoubleBiquad.h"
#include "ToneQuadratics.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace nimbrel
{

/** Two sections in the lanes of a four-lane recurrence (left and right of each), in the form with
    each output substituted into its states' updates. */
using SectionPairLanes = SubstitutedBiquad<Double4>;

__attribute__ ((always_inline)) inline SectionPairLanes sectionPairLanes (const SubstitutedBiquad<double>& x,
                                                                          const SubstitutedBiquad<double>& y) noexcept
{
    const auto lanes = [] (double first, double second) { return Double4 { first, first, second, second }; };
    return { lanes (x.b0, y.b0), lanes (x.c1, y.c1), lanes (x.c2, y.c2), lanes (x.a1, y.a1), lanes (x.minusA2, y.minusA2) };
}

__attribute__ ((always_inline)) inline SectionPairLanes sectionPairLanes (const DoubleBiquad& a, const DoubleBiquad& b) noexcept
{
    return sectionPairLanes (substituted (a), substituted (b));
}

/** The cascade of a stereo chunk, pipelined: at each 4x step section s works on step n - s, so
    all twelve section-channel pairs are independent and run as three four-lane recurrences
    (sections 2g and 2g + 1, left and right), each lane computing what the one-step cascade
    computes for it. The pipeline is filled and drained within the chunk; sections with no step
    to take hold their states. Decayed states are cleared at the end of the chunk, outside the
    recurrences: a chunk is at most 64 steps, far fewer than these sections' poles take to carry
    a state from 1e-30 down to the subnormals. Sections 0 and 1 are fixed (firstPair); sections
    2 and 3 are secondPair (h) and sections 4 and 5 thirdPair (h4, h5) for the host samples their
    steps belong to (clamped to the chunk: lanes outside it are held, whatever they compute).
    When ToneRamp is false the pairs of host sample 0 serve throughout. Each step's output goes
    to output (step, left, right). States are the channels' 2 * section + {0, 1}. */
template <bool ToneRamp, typename SecondPair, typename ThirdPair, typename Output>
__attribute__ ((always_inline)) inline void runStereoCascadePipelinedWith (std::array<double, 12>& left, std::array<double, 12>& right,
                                                                          const SectionPairLanes& firstPair, SecondPair&& secondPair,
                                                                          ThirdPair&& thirdPair, const float* const* inputs,
                                                                          int hostSamples, Output&& output) noexcept
{
    using Long4 = int64_t __attribute__ ((vector_size (32)));
    constexpr int groups = 3;

    const int steps = 4 * hostSamples;
    if (steps <= 0)
        return;
    const auto hostSampleOf = [steps] (int n) __attribute__ ((always_inline)) { return (int) ((unsigned) std::clamp (n, 0, steps - 1) >> 2); };

    Double4 z1[groups], z2[groups];
    for (int g = 0; g < groups; ++g)
    {
        z1[g] = Double4 { left[(size_t) (4 * g)], right[(size_t) (4 * g)], left[(size_t) (4 * g + 2)], right[(size_t) (4 * g + 2)] };
        z2[g] = Double4 { left[(size_t) (4 * g + 1)], right[(size_t) (4 * g + 1)], left[(size_t) (4 * g + 3)], right[(size_t) (4 * g + 3)] };
    }

    const Long4 section[groups] = { { 0, 0, 1, 1 }, { 2, 2, 3, 3 }, { 4, 4, 5, 5 } };
    // While the tones ramp, a tone lane's coefficients change as its step enters a new host
    // sample: section 3's every four steps, sections 4 and 5 on two of every four.
    SectionPairLanes c[groups] = { firstPair, secondPair (0), thirdPair (0, 0) };

    Double4 out[groups] {};
    for (int j = 0; j < steps + 5; ++j)
    {
        const int n = std::min (j, steps - 1);
        const Double4 x { inputs[0][n], inputs[1][n], 0.0, 0.0 };
        const Double4 in[groups] = { __builtin_shufflevector (x, out[0], 0, 1, 4, 5), __builtin_shufflevector (out[0], out[1], 2, 3, 4, 5),
                                     __builtin_shufflevector (out[1], out[2], 2, 3, 4, 5) };

        if constexpr (ToneRamp)
        {
            if (((j - 3) & 3) == 0)
                c[1] = secondPair (hostSampleOf (j - 3));
            if (((j - 4) & 3) == 0 || ((j - 5) & 3) == 0)
                c[2] = thirdPair (hostSampleOf (j - 4), hostSampleOf (j - 5));
        }

        for (int g = 0; g < groups; ++g)
        {
            Double4 next1 = z1[g], next2 = z2[g];
            out[g] = c[g].step (in[g], next1, next2);
            if (j >= 5 && j < steps)
            {
                z1[g] = next1;
                z2[g] = next2;
            }
            else
            {
                const auto active = (section[g] <= (int64_t) j) & (section[g] > (int64_t) (j - steps));
                z1[g] = active ? next1 : z1[g];
                z2[g] = active ? next2 : z2[g];
            }
        }

        // The last section's output belongs to step j - 5.
        if (j >= 5)
            output (j - 5, out[2][2], out[2][3]);
    }
    for (int g = 0; g < groups; ++g)
        flushSectionStates (z1[g], z2[g]);

    for (int g = 0; g < groups; ++g)
    {
        left[(size_t) (4 * g)] = z1[g][0];
        right[(size_t) (4 * g)] = z1[g][1];
        left[(size_t) (4 * g + 2)] = z1[g][2];
        right[(size_t) (4 * g + 2)] = z1[g][3];
        left[(size_t) (4 * g + 1)] = z2[g][0];
        right[(size_t) (4 * g + 1)] = z2[g][1];
        left[(size_t) (4 * g + 3)] = z2[g][2];
        right[(size_t) (4 * g + 3)] = z2[g][3];
    }
}

/** The pipelined cascade with three fixed sections (cascade[0 .. 2]) and three tone sections
    given per host sample: tones (h)[k] is tone k of host sample h (the tones of host sample 0
    throughout when ToneRamp is false). */
template <bool ToneRamp, typename ToneSections, typename Output>
__attribute__ ((always_inline)) inline void runStereoCascadePipelined (std::array<double, 12>& left, std::array<double, 12>& right,
                                                                      const std::array<DoubleBiquad, 6>& cascade, ToneSections&& tones,
                                                                      const float* const* inputs, int hostSamples, Output&& output) noexcept
{
    runStereoCascadePipelinedWith<ToneRamp> (
        left, right, sectionPairLanes (cascade[0], cascade[1]),
        [&] (int h) __attribute__ ((always_inline)) { return sectionPairLanes (cascade[2], tones (h)[0]); },
        [&] (int h4, int h5) __attribute__ ((always_inline)) { return sectionPairLanes (tones (h4)[1], tones (h5)[2]); }, inputs,
        hostSamples, output);
}

/** Lanes of coefficients that follow quadratics in the host sample, taken from one host sample to
    the next by forward differences: value (h + 1) = value (h) + rise (h) and rise (h + 1) =
    rise (h) + bend. Two additions per coefficient, where evaluating the quadratic afresh takes a
    conversion, a subtraction and two multiply-adds; over a chunk's 16 host samples the sums stay
    within a few units in the last place of the quadratics. */
struct SteppedPairLanes
{
    SectionPairLanes value, rise, bend;

    /** The quadratics at0 + h (slope + (h - middle) curvature) of each lane (q[0], q[1], q[2]),
        from host sample `first`. */
    static SteppedPairLanes from (const SectionPairLanes (&q)[3], double middle, double first) noexcept
    {
        const double towardsNext = 2.0 * first + 1.0 - middle, offset = first - middle;
        const auto at = [=] (Double4 at0, Double4 slope, Double4 curvature) { return at0 + first * (slope + offset * curvature); };
        const auto rise = [=] (Double4 slope, Double4 curvature) { return slope + towardsNext * curvature; };
        const auto bend = [] (Double4 curvature) { return curvature + curvature; };
        return { { at (q[0].b0, q[1].b0, q[2].b0), at (q[0].c1, q[1].c1, q[2].c1), at (q[0].c2, q[1].c2, q[2].c2),
                   at (q[0].a1, q[1].a1, q[2].a1), at (q[0].minusA2, q[1].minusA2, q[2].minusA2) },
                 { rise (q[1].b0, q[2].b0), rise (q[1].c1, q[2].c1), rise (q[1].c2, q[2].c2), rise (q[1].a1, q[2].a1),
                   rise (q[1].minusA2, q[2].minusA2) },
                 { bend (q[2].b0), bend (q[2].c1), bend (q[2].c2), bend (q[2].a1), bend (q[2].minusA2) } };
    }

    __attribute__ ((always_inline)) void advance() noexcept
    {
        const auto step = [] (Double4& v, Double4& r, Double4 b) {
            v += r;
            r += b;
        };
        step (value.b0, rise.b0, bend.b0);
        step (value.c1, rise.c1, bend.c1);
        step (value.c2, rise.c2, bend.c2);
        step (value.a1, rise.a1, bend.a1);
        step (value.minusA2, rise.minusA2, bend.minusA2);
    }
};

/** The pipelined cascade with three fixed sections (cascade[0 .. 2]) and tone sections moving
    along quadratics, stepped in the cascade's lanes as each tone lane enters a new host sample:
    the chunk's host sample h takes the quadratics' host sample origin + h. */
template <typename Output>
__attribute__ ((always_inline)) inline void runStereoCascadePipelined (std::array<double, 12>& left, std::array<double, 12>& right,
                                                                      const std::array<DoubleBiquad, 6>& cascade, const ToneQuadratics& tones,
                                                                      int origin, const float* const* inputs, int hostSamples,
                                                                      Output&& output) noexcept
{
    // Lanes of fixed sections carry a zero slope and curvature, so they stay as they are.
    const SubstitutedBiquad<double> flat { 0.0, 0.0, 0.0, 0.0, 0.0 };
    const SectionPairLanes second[3] = { sectionPairLanes (substituted (cascade[2]), tones.at0[0]), sectionPairLanes (flat, tones.slope[0]),
                                         sectionPairLanes (flat, tones.curvature[0]) };
    const SectionPairLanes third[3] = { sectionPairLanes (tones.at0[1], tones.at0[2]), sectionPairLanes (tones.slope[1], tones.slope[2]),
                                        sectionPairLanes (tones.curvature[1], tones.curvature[2]) };

    // Each pair moves on as its first lanes enter the next host sample (the pipeline asks for a
    // host sample again where it clamps to the chunk). Sections 4 and 5 enter a host sample a
    // step apart: section 5's lanes take their half of the newest values a step later.
    SteppedPairLanes secondLanes = SteppedPairLanes::from (second, tones.middle, (double) origin);
    SteppedPairLanes thirdLanes = SteppedPairLanes::from (third, tones.middle, (double) origin);
    SectionPairLanes previous = thirdLanes.value;
    int secondAt = 0, thirdAt = 0;

    const auto secondPair = [&] (int h) __attribute__ ((always_inline))
    {
        if (h != secondAt)
        {
            secondLanes.advance();
            secondAt = h;
        }
        return secondLanes.value;
    };
    const auto thirdPair = [&] (int h4, int h5) __attribute__ ((always_inline))
    {
        if (h4 != thirdAt)
        {
            previous = thirdLanes.value;
            thirdLanes.advance();
            thirdAt = h4;
        }
        const SectionPairLanes& newest = thirdLanes.value;
        const SectionPairLanes& fifth = h5 == thirdAt ? newest : previous;
        const auto halves = [] (Double4 a, Double4 b) { return __builtin_shufflevector (a, b, 0, 1, 6, 7); };
        return SectionPairLanes { halves (newest.b0, fifth.b0), halves (newest.c1, fifth.c1), halves (newest.c2, fifth.c2),
                                  halves (newest.a1, fifth.a1), halves (newest.minusA2, fifth.minusA2) };
    };

    runStereoCascadePipelinedWith<true> (left, right, sectionPairLanes (cascade[0], cascade[1]), secondPair, thirdPair, inputs, hostSamples,
                                         output);
}

} // namespace nimbrel
