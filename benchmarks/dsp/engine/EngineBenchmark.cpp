#include "dsp/engine/SaturationEngine.h"

#include "support/BenchmarkSignal.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int blockSize = 512;

/** The settings every engine benchmark runs at: saturation 50 %, both cuts on, mix 80 %. */
nimbrel::EngineParameters benchmarkParameters (int model, bool raw)
{
    nimbrel::EngineParameters parameters;
    parameters.model = model;
    parameters.saturation = 0.5f;
    parameters.lowCutEnabled = parameters.highCutEnabled = true;
    parameters.lowCutHz = 40.0f;
    parameters.highCutHz = 16000.0f;
    parameters.mix = 0.8f;
    parameters.velvetRaw = parameters.fluxRaw = parameters.cobaltRaw = raw;
    return parameters;
}

// Whole engine, one model, stereo, 512-sample blocks, saturation 50 % (or automated). "realtime" is seconds of audio processed
// per second of CPU time: 1 means just in time on one core.
void Engine (benchmark::State& state)
{
    const int model = (int) state.range (0);
    const bool raw = state.range (1) != 0;
    const double sampleRate = (double) state.range (2);
    const bool automated = state.range (3) != 0;

    auto parameters = benchmarkParameters (model, raw);

    nimbrel::SaturationEngine engine;
    engine.setParameters (parameters);
    engine.prepare (sampleRate, blockSize, 2);

    nimbrel::benchmarks::BenchmarkSignal signal (sampleRate, blockSize);

    for (auto _ : state)
    {
        auto& buffer = signal.next();

        if (automated)
        {
            // A new saturation target every block keeps both smoothers ramping all the time.
            parameters.saturation = signal.evenBlock() ? 0.3f : 0.7f;
            engine.setParameters (parameters);
        }

        engine.process (buffer, nullptr);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

// The same engine and settings fed exact zeros once loud input has decayed and the path has
// settled: the cost of an instance on a silent track. Compare with Engine/<model>/.../48000.
void EngineSilence (benchmark::State& state)
{
    const int model = (int) state.range (0);
    const bool raw = state.range (1) != 0;
    constexpr double sampleRate = 48000.0;

    auto parameters = benchmarkParameters (model, raw);

    nimbrel::SaturationEngine engine;
    engine.setParameters (parameters);
    engine.prepare (sampleRate, blockSize, 2);

    nimbrel::benchmarks::BenchmarkSignal signal (sampleRate, blockSize);
    for (int i = 0; i < 200; ++i)
        engine.process (signal.next(), nullptr);

    // The decay, up to a minute of audio.
    juce::AudioBuffer<float> silence (2, blockSize);
    for (int i = 0; i < (int) (60.0 * sampleRate / blockSize) && ! engine.isSettledToSilence(); ++i)
    {
        silence.clear();
        engine.process (silence, nullptr);
    }
    if (! engine.isSettledToSilence())
        state.SkipWithError ("the engine did not settle to silence within a minute");

    for (auto _ : state)
    {
        silence.clear();
        engine.process (silence, nullptr);
        benchmark::DoNotOptimize (silence.getReadPointer (0));
    }

    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

// Silence soon after loud input: ten seconds of loud noise (full-scale white noise), then exact
// zeros until the output has been exact zeros for one second; timed is the next ten seconds of
// silent input. (A fresh instance settles at once, and a long run of silence would hide what the
// first seconds cost: this is what a track pays in the seconds after it stops playing.)
// "settled" is how many seconds of silent input it took until the output had been zeros for a
// second. Compare "realtime" with Engine/<model>/.../48000.
void EngineSilenceAfterLoud (benchmark::State& state)
{
    const int model = (int) state.range (0);
    const bool raw = state.range (1) != 0;
    constexpr double sampleRate = 48000.0;
    const int secondOfBlocks = (int) std::ceil (sampleRate / blockSize);

    nimbrel::SaturationEngine engine;
    engine.setParameters (benchmarkParameters (model, raw));
    engine.prepare (sampleRate, blockSize, 2);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (20261217);
    double settled = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        engine.reset();
        for (int i = 0; i < 10 * secondOfBlocks; ++i)
        {
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < blockSize; ++n)
                    buffer.setSample (c, n, 2.0f * random.nextFloat() - 1.0f);
            engine.process (buffer, nullptr);
        }
        int silentBlocks = 0, zeroOutputBlocks = 0;
        while (zeroOutputBlocks < secondOfBlocks && silentBlocks < 60 * secondOfBlocks)
        {
            buffer.clear();
            engine.process (buffer, nullptr);
            ++silentBlocks;
            const bool zeros = buffer.findMinMax (0, 0, blockSize) == juce::Range<float>()
                               && buffer.findMinMax (1, 0, blockSize) == juce::Range<float>();
            zeroOutputBlocks = zeros ? zeroOutputBlocks + 1 : 0;
        }
        if (zeroOutputBlocks < secondOfBlocks)
        {
            state.SkipWithError ("the output did not fall to exact zeros within a minute");
            break;
        }
        settled = (double) silentBlocks * blockSize / sampleRate;
        state.ResumeTiming();

        for (int i = 0; i < 10 * secondOfBlocks; ++i)
        {
            buffer.clear();
            engine.process (buffer, nullptr);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
    }

    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * 10 * secondOfBlocks * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
    state.counters["settled"] = settled;
}

const char* const modelNames[] = { "Lustre", "Ember", "Flux", "Velvet", "Cobalt" };

void registerEngineBenchmarks()
{
    for (int model = 0; model < 5; ++model)
        for (int raw : { 0, 1 })
        {
            if (raw == 1 && model < 2)
                continue; // only the measured models have a RAW mode
            for (int rate : { 48000, 96000, 192000 })
                for (int automated : { 0, 1 })
                {
                    if (automated == 1 && rate != 48000)
                        continue;
                    const auto name = std::string ("Engine/") + modelNames[model] + (raw ? "/Raw" : "/Clean") + "/"
                                      + std::to_string (rate) + (automated ? "/automated" : "");
                    benchmark::RegisterBenchmark (name.c_str(), Engine)->Args ({ model, raw, rate, automated });
                }

            const auto silenceName = std::string ("EngineSilence/") + modelNames[model] + (raw ? "/Raw" : "/Clean") + "/48000";
            benchmark::RegisterBenchmark (silenceName.c_str(), EngineSilence)->Args ({ model, raw });
            const auto afterLoudName = std::string ("EngineSilenceAfterLoud/") + modelNames[model] + (raw ? "/Raw" : "/Clean") + "/48000";
            benchmark::RegisterBenchmark (afterLoudName.c_str(), EngineSilenceAfterLoud)->Args ({ model, raw })->Iterations (3);
        }
}

const int registered = (registerEngineBenchmarks(), 0);
} // namespace
