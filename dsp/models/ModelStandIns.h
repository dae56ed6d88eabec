#pragma once

// ============================================================================================
// STAND-INS. These hold the place of saturation models that have not been built yet. Each one
// passes the signal through unchanged but keeps its model's latency, so every model path of the
// engine already totals the plug-in's fixed latency. Replace, do not extend.
// ============================================================================================

#include <algorithm>
#include <array>
#include <vector>

namespace nimbrel
{

/** STAND-IN for a block-processing model (Flux, Cobalt, Velvet): a plain delay of the model's
    own latency. */
class DelayModelStandIn
{
public:
    explicit DelayModelStandIn (int latencySamplesToKeep) : latencySamples (latencySamplesToKeep) {}

    void setSaturation (float) noexcept {}
    void setRaw (bool) noexcept {}

    void prepare (double /*sampleRate*/, int /*maximumBlockSize*/, int /*numChannels*/)
    {
        for (auto& line : lines)
            line.assign ((size_t) std::max (latencySamples, 1), 0.0f);
        reset();
    }

    void reset() noexcept
    {
        for (auto& line : lines)
            std::fill (line.begin(), line.end(), 0.0f);
        position = 0;
    }

    void process (float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (latencySamples <= 0 || lines[0].empty())
            return;

        const int channelCount = std::min (numChannels, (int) lines.size());
        int start = position;

        for (int channel = 0; channel < channelCount; ++channel)
        {
            float* line = lines[(size_t) channel].data();
            float* samples = channels[channel];
            int index = start;

            for (int i = 0; i < numSamples; ++i)
            {
                std::swap (samples[i], line[index]);
                if (++index == latencySamples)
                    index = 0;
            }
        }

        position = (start + numSamples) % latencySamples;
    }

    int getLatencySamples() const noexcept { return latencySamples; }

private:
    int latencySamples;
    int position = 0;
    std::array<std::vector<float>, 2> lines;
};

} // namespace nimbrel
