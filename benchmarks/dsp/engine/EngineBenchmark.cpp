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
        }
}

const int registered = (registerEngineBenchmarks(), 0);
} // namespace
