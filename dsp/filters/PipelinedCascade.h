#pragma once

#include "../core/DoubleBiquad.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace nimbrel
{

/** The cascade of a stereo chunk, pipelined: at each 4x step section s works on step n - s, so
    all twelve section-channel pairs are independent and run as three four-lane recurrences
    (sections 2g and 2g + 1, left and right), each lane computing what the one-step cascade
    computes for it. The pipeline is filled and drained within the chunk; sections with no step
    to take hold their states. Decayed states are cleared at the end of the chunk, outside the
    recurrences: a chunk is at most 64 steps, far fewer than these sections' poles take to carry
    a state from 1e-30 down to the subnormals. The first three sections are fixed; the tone
    sections of step n are those of its host sample, tones (n / 4). Each step's output goes to
    output (step, left, right). States are the channels' 2 * section + {0, 1}. */
template <bool ToneRamp, typename ToneSections, typename Output>
__attribute__ ((always_inline)) inline void runStereoCascadePipelined (std::array<double, 12>& left, std::array<double, 12>& right,
                                                                      const std::array<DoubleBiquad, 6>& cascade, ToneSections&& tones,
                                                                      const float* const* inputs, int hostSamples, Output&& output) noexcept
{
    using Long4 = int64_t __attribute__ ((vector_size (32)));
    constexpr int groups = 3;

    // Two sections in a group's lanes (left and right of each), in the form with each output
    // substituted into its states' updates.
    using Coefficients = SubstitutedBiquad<Double4>;
    const auto pairOf = [] (const DoubleBiquad& a, const DoubleBiquad& b) __attribute__ ((always_inline))
    {
        const SubstitutedBiquad<double> x = substituted (a), y = substituted (b);
        const auto lanes = [] (double first, double second) { return Double4 { first, first, second, second }; };
        return Coefficients { lanes (x.b0, y.b0), lanes (x.c1, y.c1), lanes (x.c2, y.c2), lanes (x.a1, y.a1), lanes (x.minusA2, y.minusA2) };
    };
    // The sections of step n: fixed, or the tones of its host sample (clamped: lanes outside the
    // chunk are held, whatever they compute).
    const int steps = 4 * hostSamples;
    if (steps <= 0)
        return;
    const auto sectionAt = [&] (int section, int n) __attribute__ ((always_inline)) -> DoubleBiquad
    { return section < 3 ? cascade[(size_t) section] : tones (std::clamp (n, 0, steps - 1) / 4)[section - 3]; };

    Double4 z1[groups], z2[groups];
    for (int g = 0; g < groups; ++g)
    {
        z1[g] = Double4 { left[(size_t) (4 * g)], right[(size_t) (4 * g)], left[(size_t) (4 * g + 2)], right[(size_t) (4 * g + 2)] };
        z2[g] = Double4 { left[(size_t) (4 * g + 1)], right[(size_t) (4 * g + 1)], left[(size_t) (4 * g + 3)], right[(size_t) (4 * g + 3)] };
    }

    Coefficients held[groups];
    for (int g = 0; g < groups; ++g)
        held[g] = pairOf (sectionAt (2 * g, 0), sectionAt (2 * g + 1, 0));

    const Long4 section[groups] = { { 0, 0, 1, 1 }, { 2, 2, 3, 3 }, { 4, 4, 5, 5 } };
    // While the tones ramp, a tone lane's coefficients change as its step enters a new host
    // sample: section 3's every four steps, sections 4 and 5 on two of every four.
    Coefficients moving[groups] = { held[0], pairOf (cascade[2], sectionAt (3, -3)), pairOf (sectionAt (4, -4), sectionAt (5, -5)) };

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
                moving[1] = pairOf (cascade[2], sectionAt (3, j - 3));
            if (((j - 4) & 3) == 0 || ((j - 5) & 3) == 0)
                moving[2] = pairOf (sectionAt (4, j - 4), sectionAt (5, j - 5));
        }
        const Coefficients* c = ToneRamp ? moving : held;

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

} // namespace nimbrel
