#include "dsp/models/lustre/LustreColour.h"
#include "dsp/models/lustre/LustreCurves.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

// Lustre's parts on their own, at 16x of 48 kHz, stereo, in the runs of 64 oversampled samples the
// model hands them: where a change to one of them shows without the rest of the engine around it.
// "samples" counts oversampled sample frames (both channels) per second of CPU time.
namespace
{
constexpr int length = 4096;
constexpr int run = 64;

struct PartsSignal
{
    std::vector<float> left, right, control;

    explicit PartsSignal (bool automated) : left (length), right (length), control (length)
    {
        for (int i = 0; i < length; ++i)
        {
            left[(size_t) i] = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / 768000.0);
            right[(size_t) i] = 0.5f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * i / 768000.0 + 1.0);
            control[(size_t) i] = automated ? 0.3f + 0.4f * (float) i / length : 0.6f;
        }
    }
};

void LustreColourPairs (benchmark::State& state)
{
    const PartsSignal signal (state.range (0) != 0);
    nimbrel::LustreColour colour;
    colour.prepare (48000.0, 768000.0);
    std::vector<float> leftColour (length), rightColour (length);

    for (auto _ : state)
    {
        for (int start = 0; start < length; start += run)
            colour.processPairBlock (signal.left.data() + start, signal.right.data() + start, signal.control.data() + start,
                                     leftColour.data() + start, rightColour.data() + start, run);
        benchmark::DoNotOptimize (leftColour.data());
    }
    state.counters["samples"] = benchmark::Counter ((double) state.iterations() * length, benchmark::Counter::kIsRate);
}
BENCHMARK (LustreColourPairs)->ArgName ("automated")->Arg (0)->Arg (1);

void LustreCurvesBothChannels (benchmark::State& state)
{
    const PartsSignal signal (state.range (0) != 0);
    std::vector<float> body (length), top (length);

    for (auto _ : state)
    {
        for (const auto* x : { &signal.left, &signal.right })
            for (int start = 0; start < length; start += run)
                nimbrel::LustreCurves::processBothRun (x->data() + start, signal.control.data() + start, body.data() + start,
                                                       top.data() + start, run);
        benchmark::DoNotOptimize (body.data());
    }
    state.counters["samples"] = benchmark::Counter ((double) state.iterations() * length, benchmark::Counter::kIsRate);
}
BENCHMARK (LustreCurvesBothChannels)->ArgName ("automated")->Arg (0)->Arg (1);
} // namespace
