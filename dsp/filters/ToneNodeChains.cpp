#include "ToneNodeChains.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../core/Float16.h"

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
}

namespace
{
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = int32_t __attribute__ ((vector_size (32)));


/** processBiquad for eight sections at once, lane by lane the same arithmetic: a lane whose two
    states have both vanished, or that is no longer finite, is cleared. */
__attribute__ ((always_inline)) inline Float8 biquads (const float (&c)[5][8], Float8 x, Float8& z1, Float8& z2) noexcept
{
    const Float8 y = loadVector<Float8> (c[0]) * x + z1;
    z1 = loadVector<Float8> (c[1]) * x - loadVector<Float8> (c[3]) * y + z2;
    z2 = loadVector<Float8> (c[2]) * x - loadVector<Float8> (c[4]) * y;

    const auto magnitude = [] (Float8 v) __attribute__ ((always_inline)) { return v < 0.0f ? -v : v; };
    const Float8 sum = z1 + z2;
    const Int8 vanished = (magnitude (z1) < kVanishingFilterState) & (magnitude (z2) < kVanishingFilterState);
    const Int8 finite = (sum - sum) == 0.0f;
    const Int8 keep = ~vanished & finite;
    z1 = keep ? z1 : Float8 {};
    z2 = keep ? z2 : Float8 {};
    return y;
}
} // namespace

NIMBREL_TARGET_CLONES
float ToneNodeChains::process (int channel, float x, float control) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    if (! prepared || channel < 0 || channel >= maxChannels)
        return x;

    const float c = std::isfinite (control) ? std::clamp (control, 0.0f, 1.0f) : 0.0f;

    auto& z = state[channel];
    Float8 z1a = loadVector<Float8> (z[0]), z2a = loadVector<Float8> (z[1]), z1b = loadVector<Float8> (z[2]), z2b = loadVector<Float8> (z[3]);
    const Float8 mid = biquads (coefficients[0], Float8 {} + x, z1a, z2a);
    const Float8 outputs = biquads (coefficients[1], mid, z1b, z2b);
    storeVector (z[0], z1a);
    storeVector (z[1], z2a);
    storeVector (z[2], z1b);
    storeVector (z[3], z2b);

    if (c >= 1.0f)
        return outputs[numNodes - 1];

    const float position = 4.0f * c;
    const int lower = (int) position;
    return outputs[lower] + (outputs[lower + 1] - outputs[lower]) * (position - (float) lower);
}

} // namespace nimbrel
