#include "ToneNodeChains.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../core/Float16.h"
#include "../core/VectorMagnitude.h"

namespace nimbrel
{

void ToneNodeChains::prepare (double sampleRate, const Section& first, const Section& second)
{
    std::memset (coefficients, 0, sizeof (coefficients));
    for (int node = 0; node < numNodes; ++node)
        for (int section = 0; section < 2; ++section)
        {
            const auto& design = section == 0 ? first : second;
            const auto c = designPeaking (sampleRate, design.frequency, design.q, design.gainsDb[(size_t) node]);
            const float values[5] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
            for (int kind = 0; kind < 5; ++kind)
                coefficients[section][kind][node] = values[kind];
        }

    reset();
    prepared = true;
}

void ToneNodeChains::reset() noexcept
{
    std::memset (state, 0, sizeof (state));
    for (auto& cadence : flushCadence)
        cadence.reset();
}

namespace
{
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = int32_t __attribute__ ((vector_size (32)));


/** A vector of transposed direct form II sections at once (coefficients c[kind] by lane). No
    check inside the recurrence: a comparison and select there lengthened every sample's wait;
    vanished and non-finite states are cleared on the flush cadence instead (clearVanished). */
template <typename F>
__attribute__ ((always_inline)) inline F biquads (const F (&c)[5], F x, F& z1, F& z2) noexcept
{
    const F y = c[0] * x + z1;
    z1 = c[1] * x - c[3] * y + z2;
    z2 = c[2] * x - c[4] * y;
    return y;
}

/** Clears the lanes whose two states have both decayed below 1e-30, or are no longer finite. */
template <typename F>
__attribute__ ((always_inline)) inline void clearVanished (F& z1, F& z2) noexcept
{
    const F sum = z1 + z2;
    const auto vanished = (magnitudeOf (z1) < kVanishingFilterState) & (magnitudeOf (z2) < kVanishingFilterState);
    const auto finite = (sum - sum) == 0.0f;
    const auto keep = ~vanished & finite;
    z1 = keep ? z1 : F {};
    z2 = keep ? z2 : F {};
}

template <typename F>
__attribute__ ((always_inline)) inline void loadCoefficients (const float (&from)[5][8], F (&to)[5]) noexcept
{
    for (int kind = 0; kind < 5; ++kind)
        to[kind] = loadVector<F> (from[kind]);
}

/** Where a control (held to 0..1, 0 when not finite) falls between the nodes: the lower node and
    the fraction of the way to the next, or the last node alone. */
struct NodePosition
{
    int lower;
    float fraction;
    bool last;
};

__attribute__ ((always_inline)) inline NodePosition nodePosition (float control) noexcept
{
    const float c = std::isfinite (control) ? std::clamp (control, 0.0f, 1.0f) : 0.0f;
    if (c >= 1.0f)
        return { ToneNodeChains::numNodes - 1, 0.0f, true };

    const float position = 4.0f * c;
    const int lower = (int) position;
    return { lower, position - (float) lower, false };
}

/** The nodes' outputs interpolated at a position. */
__attribute__ ((always_inline)) inline float interpolateNodes (const float* outputs, const NodePosition& at) noexcept
{
    if (at.last)
        return outputs[at.lower];
    return outputs[at.lower] + (outputs[at.lower + 1] - outputs[at.lower]) * at.fraction;
}
} // namespace

NIMBREL_TARGET_CLONES
float ToneNodeChains::process (int channel, float x, float control) noexcept
{
    if (! prepared || channel < 0 || channel >= maxChannels)
        return std::isfinite (x) ? x : 0.0f;

    auto& z = state[channel];
    Float8 z1a = loadVector<Float8> (z[0]), z2a = loadVector<Float8> (z[1]), z1b = loadVector<Float8> (z[2]), z2b = loadVector<Float8> (z[3]);
    float y = 0.0f;
    if (std::isfinite (x))
    {
        Float8 first[5], second[5];
        loadCoefficients (coefficients[0], first);
        loadCoefficients (coefficients[1], second);
        const Float8 mid = biquads (first, Float8 {} + x, z1a, z2a);
        const Float8 outputs = biquads (second, mid, z1b, z2b);
        float values[lanes];
        storeVector (values, outputs);
        y = interpolateNodes (values, nodePosition (control));
    }
    if (flushCadence[channel].tick())
    {
        clearVanished (z1a, z2a);
        clearVanished (z1b, z2b);
    }
    storeVector (z[0], z1a);
    storeVector (z[1], z2a);
    storeVector (z[2], z1b);
    storeVector (z[3], z2b);
    return y;
}

NIMBREL_TARGET_CLONES
void ToneNodeChains::processRun (float* const* channels, int numChannels, const float* controls, int n) noexcept
{
    // Channels beyond the chains', and every channel while unprepared, pass unchanged but for
    // non-finite samples, as process gives them.
    for (int channel = prepared ? maxChannels : 0; channel < numChannels; ++channel)
        for (int i = 0; i < n; ++i)
            channels[channel][i] = std::isfinite (channels[channel][i]) ? channels[channel][i] : 0.0f;
    if (! prepared || numChannels <= 0 || n <= 0)
        return;

    // Each channel's chains as one eight-lane value, both channels in the same loop so that each
    // waits on its own recurrences while the other's run. A channel whose sample is not finite
    // keeps its states as they were.
    const bool stereo = numChannels >= 2;
    Float8 first[5], second[5];
    loadCoefficients (coefficients[0], first);
    loadCoefficients (coefficients[1], second);

    struct Chains
    {
        Float8 z1a, z2a, z1b, z2b;
    };
    const auto load = [] (const float (&z)[4][lanes]) __attribute__ ((always_inline))
    { return Chains { loadVector<Float8> (z[0]), loadVector<Float8> (z[1]), loadVector<Float8> (z[2]), loadVector<Float8> (z[3]) }; };
    const auto store = [] (float (&z)[4][lanes], const Chains& c) __attribute__ ((always_inline))
    {
        storeVector (z[0], c.z1a);
        storeVector (z[1], c.z2a);
        storeVector (z[2], c.z1b);
        storeVector (z[3], c.z2b);
    };
    // One sample of a channel's chains; the nodes' outputs into `outputs`.
    const auto step = [&first, &second] (Chains& c, float x, float* outputs) __attribute__ ((always_inline))
    {
        if (__builtin_expect (! std::isfinite (x), 0))
            return false;
        const Float8 mid = biquads (first, Float8 {} + x, c.z1a, c.z2a);
        storeVector (outputs, biquads (second, mid, c.z1b, c.z2b));
        return true;
    };

    Chains left = load (state[0]), right = load (state[1]);
    float* const l = channels[0];
    float* const r = stereo ? channels[1] : nullptr;
    const auto segment = [&] (int from, int to) __attribute__ ((always_inline))
    {
        for (int i = from; i < to; ++i)
        {
            float leftOutputs[lanes], rightOutputs[lanes];
            const bool leftFinite = step (left, l[i], leftOutputs);
            const bool rightFinite = stereo && step (right, r[i], rightOutputs);
            const NodePosition at = nodePosition (controls[i]); // the same for both channels
            l[i] = leftFinite ? interpolateNodes (leftOutputs, at) : 0.0f;
            if (stereo)
                r[i] = rightFinite ? interpolateNodes (rightOutputs, at) : 0.0f;
        }
    };
    const auto flush = [&] (int channel) __attribute__ ((always_inline))
    {
        Chains& chains = channel == 0 ? left : right;
        clearVanished (chains.z1a, chains.z2a);
        clearVanished (chains.z1b, chains.z2b);
    };
    for (int start = 0; start < n; start += FlushCadence::interval)
    {
        const int count = std::min (FlushCadence::interval, n - start);
        runFlushingEachChannel (flushCadence, stereo ? 2 : 1, count,
                                [&] (int from, int to) __attribute__ ((always_inline)) { segment (start + from, start + to); }, flush);
    }
    store (state[0], left);
    if (stereo)
        store (state[1], right);
}

} // namespace nimbrel
