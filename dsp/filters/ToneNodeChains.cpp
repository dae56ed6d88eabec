#include "ToneNodeChains.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel
{

void ToneNodeChains::prepare (double sampleRate, const Section& first, const Section& second)
{
    for (int node = 0; node < numNodes; ++node)
    {
        firstSection[(size_t) node] = designPeaking (sampleRate, first.frequency, first.q, first.gainsDb[(size_t) node]);
        secondSection[(size_t) node] = designPeaking (sampleRate, second.frequency, second.q, second.gainsDb[(size_t) node]);
    }

    reset();
    prepared = true;
}

void ToneNodeChains::reset() noexcept
{
    std::memset (state, 0, sizeof (state));
}

float ToneNodeChains::process (int channel, float x, float control) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    if (! prepared || channel < 0 || channel >= maxChannels)
        return x;

    const float c = std::isfinite (control) ? std::clamp (control, 0.0f, 1.0f) : 0.0f;

    float outputs[numNodes];
    for (int node = 0; node < numNodes; ++node)
    {
        auto& z = state[channel][node];
        const float mid = processBiquad (firstSection[(size_t) node], x, z[0], z[1]);
        outputs[node] = processBiquad (secondSection[(size_t) node], mid, z[2], z[3]);
    }

    if (c >= 1.0f)
        return outputs[numNodes - 1];

    const float position = 4.0f * c;
    const int lower = (int) position;
    return outputs[lower] + (outputs[lower + 1] - outputs[lower]) * (position - (float) lower);
}

} // namespace nimbrel
