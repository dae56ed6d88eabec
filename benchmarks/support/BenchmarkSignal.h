#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace nimbrel::benchmarks
{

/** The signal every processing benchmark plays: a second of a 220 Hz sine at half scale (the right
    channel a radian ahead), streamed block by block. The copy into the block is part of the
    measured time, as a host's own buffer handling would be. */
class BenchmarkSignal
{
public:
    BenchmarkSignal (double sampleRate, int blockSize) : source (2, (int) sampleRate), block (2, blockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < source.getNumSamples(); ++i)
                source.setSample (c, i, 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / sampleRate + c));
    }

    /** The next block of the signal, looping; the index of the block among all played so far. */
    juce::AudioBuffer<float>& next() noexcept
    {
        const int length = block.getNumSamples();
        if (position + length > source.getNumSamples())
            position = 0;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, length);
        position += length;
        ++blocksPlayed;
        return block;
    }

    /** Whether the block just played is an even one: the automated benchmarks change the saturation
        target with every block. */
    bool evenBlock() const noexcept { return (blocksPlayed % 2) == 0; }

private:
    juce::AudioBuffer<float> source, block;
    int position = 0;
    long blocksPlayed = 0;
};

} // namespace nimbrel::benchmarks
