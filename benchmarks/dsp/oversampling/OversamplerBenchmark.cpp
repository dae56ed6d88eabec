/*
 * Times one up-and-down oversampling round trip on 512-sample stereo blocks, through
 * PolyphaseOversampler and through JUCE's Oversampling. Both start from the same sine and count
 * items alike, so their rates can be set side by side.
 */
#include "dsp/oversampling/PolyphaseOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int blockSize = 512;
constexpr int numChannels = 2;

std::vector<float> testSignal()
{
    std::vector<float> signal (blockSize);
    // At 0.05 radians a sample the period is about 126 samples, so a block holds about four
    // cycles.
    for (int i = 0; i < blockSize; ++i)
        signal[(size_t) i] = 0.5f * (float) std::sin (0.05 * i);
    return signal;
}

void PolyphaseOversamplerUpDown (benchmark::State& state)
{
    nimbrel::PolyphaseOversampler oversampler;
    oversampler.prepare (numChannels, blockSize);
    const auto signal = testSignal();
    std::vector<float> left = signal, right = signal;
    float* channels[] = { left.data(), right.data() };

    for (auto _ : state)
    {
        oversampler.processSamplesUp (channels, numChannels, blockSize);
        oversampler.processSamplesDown (channels, numChannels, blockSize);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    // Counts frames, not channel samples: 512 per pass for both channels together.
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (PolyphaseOversamplerUpDown);

// The reference point: JUCE's own 16x oversampler (four half-band equiripple FIR stages, maximum
// quality).
void JuceOversampling16xFirUpDown (benchmark::State& state)
{
    // The 4 is an exponent: 2^4 = 16, so 512 samples become 8192 between up and down.
    juce::dsp::Oversampling<float> oversampling (numChannels, 4, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true);
    oversampling.initProcessing (blockSize);
    const auto signal = testSignal();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    for (auto _ : state)
    {
        // Refilled every pass because the down step writes its result back into this buffer; the
        // copy is part of the measured time.
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, signal.data(), blockSize);
        juce::dsp::AudioBlock<float> block (buffer);
        oversampling.processSamplesUp (block);
        oversampling.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (JuceOversampling16xFirUpDown);
} // namespace
