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

    struct Coefficients
    {
        Double4 b0, b1, b2, a1, a2;
    };
    const auto pairOf = [] (const DoubleBiquad& a, const DoubleBiquad& b) __attribute__ ((always_inline))
    {
        return Coefficients { Double4 { a.b0, a.b0, b.b0, b.b0 }, Double4 { a.b1, a.b1, b.b1, b.b1 }, Double4 { a.b2, a.b2, b.b2, b.b2 },
                              Double4 { a.a1, a.a1, b.a1, b.a1 }, Double4 { a.a2, a.a2, b.a2, b.a2 } };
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

        if (j >= 5 && j < steps)
        {
            for (int g = 0; g < groups; ++g)
            {
                const Double4 y = c[g].b0 * in[g] + z1[g];
                z1[g] = c[g].b1 * in[g] - c[g].a1 * y + z2[g];
                z2[g] = c[g].b2 * in[g] - c[g].a2 * y;
                out[g] = y;
            }
        }
        else
        {
            for (int g = 0; g < groups; ++g)
            {
                const Double4 y = c[g].b0 * in[g] + z1[g];
                const Double4 next1 = c[g].b1 * in[g] - c[g].a1 * y + z2[g];
                const Double4 next2 = c[g].b2 * in[g] - c[g].a2 * y;
                const auto active = (section[g] <= (int64_t) j) & (section[g] > (int64_t) (j - steps));
                z1[g] = active ? next1 : z1[g];
                z2[g] = active ? next2 : z2[g];
                out[g] = y;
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
