#pragma once

#include <algorithm>
#include <array>
#include <vector>

namespace nimbrel
{

/** A whole-sample delay for up to two channels, the framework's non-interpolating DelayLine
    sample for sample (each output is the input of `delay` samples before, the history kept across
    delay changes), without its two divisions per sample. */
class SampleDelay
{
public:
    static constexpr int maxChannels = 2;

    explicit SampleDelay (int maximumDelaySamples) : size (std::max (maximumDelaySamples, 0) + 1) {}

    /** Allocates the lines and clears them. */
    void prepare()
    {
        for (auto& line : lines)
            line.assign ((size_t) size, 0.0f);
        reset();
    }

    void reset() noexcept
    {
        for (auto& line : lines)
            std::fill (line.begin(), line.end(), 0.0f);
        positions.fill (0);
    }

    void setDelay (int samples) noexcept { delay = std::clamp (samples, 0, size - 1); }
    int getDelay() const noexcept { return delay; }

    /** Takes the channel's next input and gives its output. */
    float process (int channel, float input) noexcept
    {
        auto& line = lines[(size_t) channel];
        int& position = positions[(size_t) channel];
        line[(size_t) position] = input;
        const int read = position + delay < size ? position + delay : position + delay - size;
        position = position == 0 ? size - 1 : position - 1;
        return line[(size_t) read];
    }

private:
    int size;
    int delay = 0;
    std::array<std::vector<float>, maxChannels> lines;
    std::array<int, maxChannels> positions {};
};

} // namespace nimbrel
