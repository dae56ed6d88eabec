#include "EmberToneStage.h"

#include "EmberStage.h"

#include <cmath>
#include <cstring>

namespace nimbrel
{

void EmberToneStage::prepare (double sampleRate)
{
    chains.prepare (sampleRate,
                    { 720.0, 0.55, { 0.0, 0.25, 0.6, 0.95, 1.25 } },
                    { 3800.0, 0.75, { 0.0, -0.1, -0.28, -0.5, -0.72 } });
    presence = designPeaking (sampleRate, 4800.0, 0.6, 0.8);
    reset();
}

void EmberToneStage::reset() noexcept
{
    chains.reset();
    std::memset (presenceState, 0, sizeof (presenceState));
}

float EmberToneStage::process (int channel, float x, float s) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    if (! chains.isPrepared() || channel < 0 || channel >= ToneNodeChains::maxChannels)
        return x;

    const float k = emberShapedSaturation (s);
    const float y = chains.process (channel, x, k);
    const float withPresence = processBiquad (presence, y, presenceState[channel][0], presenceState[channel][1]);
    return k > 0.0f ? (withPresence - y) * k + y : y;
}

} // namespace nimbrel
