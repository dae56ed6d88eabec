#include "dsp/engine/SaturationEngine.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <limits>

using namespace nimbrel;

namespace
{
constexpr double rate = 48000.0;

struct EngineFixture
{
    explicit EngineFixture (EngineParameters p = {}, int maximumBlock = 512, int channels = 2, double sampleRate = rate)
        : parameters (p), numChannels (channels)
    {
        engine.setParameters (parameters);
        engine.prepare (sampleRate, maximumBlock, channels);
    }

    /** Processes the signal (same on every channel) in host blocks; returns channel 0. */
    std::vector<float> run (const std::vector<float>& input, int hostBlock, BlockTelemetry* telemetry = nullptr)
    {
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (numChannels, hostBlock);
        for (size_t start = 0; start < input.size(); start += (size_t) hostBlock)
        {
            const int n = (int) std::min ((size_t) hostBlock, input.size() - start);
            buffer.setSize (numChannels, n, false, false, true);
            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom (c, 0, input.data() + start, n);
            engine.process (buffer, telemetry);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }
        return output;
    }

    void update (const EngineParameters& p)
    {
        parameters = p;
        engine.setParameters (parameters);
    }

    SaturationEngine engine;
    EngineParameters parameters;
    int numChannels;
};

uint32_t bitsOf (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

/** A model's signal path: the five models, and RAW beside Clean where a model has it. */
struct ModelPath
{
    int model;
    bool raw;
    std::string name;
};

std::vector<ModelPath> everyModelPath()
{
    const char* names[] = { "Lustre", "Ember", "Flux", "Velvet", "Cobalt" };
    std::vector<ModelPath> paths;
    for (int model = 0; model < 5; ++model)
        for (bool raw : { false, true })
            if (model >= 2 || ! raw)
                paths.push_back ({ model, raw, std::string (names[model]) + (raw ? " RAW" : model >= 2 ? " Clean" : "") });
    return paths;
}

EngineParameters withModel (int model, float mix = 1.0f)
{
    EngineParameters p;
    p.model = model;
    p.mix = mix;
    return p;
}
} // namespace

TEST (SaturationEngine, ReportsTheFixedLatencyOnlyOncePrepared)
{
    SaturationEngine engine;
    EXPECT_EQ (engine.getLatencySamples(), 0);
    engine.prepare (44100.0, 256, 2);
    EXPECT_EQ (engine.getLatencySamples(), 110);
    EXPECT_EQ (SaturationEngine::getFixedLatencySamples(), 110);
}

TEST (SaturationEngine, UnpreparedEngineLeavesTheBufferUntouched)
{
    SaturationEngine engine;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 3, 0.7f);
    engine.process (buffer, nullptr);
    EXPECT_EQ (buffer.getSample (0, 3), 0.7f);
}

TEST (SaturationEngine, DryPathAtMixZeroIsTheInputDelayedByExactlyTheLatency)
{
    // Includes samples far above the wet path's +-8 limit: the dry path is not limited.
    auto input = test::makeNoise (3000, 20.0f, 5);
    input[700] = 1.0e30f;
    input[701] = -1.0e30f;

    for (int model = 0; model < 5; ++model)
    {
        EngineFixture fixture (withModel (model, 0.0f), 256);
        const auto output = fixture.run (input, 173);

        for (size_t i = 0; i < output.size(); ++i)
            ASSERT_EQ (output[i], i < 110 ? 0.0f : input[i - 110]) << "model " << model << " sample " << i;
    }
}

TEST (SaturationEngine, DryPathSurvivesHugeFiniteSamplesOfOppositeSign)
{
    std::vector<float> input (2000, 0.0f);
    for (int i = 0; i < 64; ++i)
        input[(size_t) (100 + i)] = (i % 2 == 0 ? 1.0f : -1.0f) * 3.4e38f;
    for (size_t i = 400; i < input.size(); ++i)
        input[i] = 0.25f * std::sin ((double) i * 0.01);

    for (float mix : { 0.0f, 0.5f })
    {
        EngineFixture fixture (withModel (0, mix), 128);
        const auto output = fixture.run (input, 128);

        for (float sample : output)
            ASSERT_TRUE (std::isfinite (sample));

        if (mix == 0.0f)
            for (size_t i = 110; i < output.size(); ++i)
                ASSERT_EQ (output[i], input[i - 110]) << i;
        else // the dry half is back right after the huge samples
            EXPECT_GT (std::abs (output[1200]), 0.05f);
    }
}

TEST (SaturationEngine, EveryModelPathTotalsTheFixedLatency)
{
    // A quiet impulse keeps every model near its linear region: the wet impulse must land exactly
    // where the dry one does, 110 samples late.
    for (int model = 0; model < 5; ++model)
    {
        EngineFixture fixture (withModel (model, 1.0f), 512);
        std::vector<float> impulse (1024, 0.0f);
        impulse[10] = 0.01f;
        const auto output = fixture.run (impulse, 512);

        const auto peak = std::max_element (output.begin(), output.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (std::distance (output.begin(), peak), 120) << "model " << model;
        EXPECT_NEAR (*peak, 0.01f, 0.0015f) << "model " << model;
    }
}

TEST (SaturationEngine, ModelSwitchFadesOutHoldsForTheLatencyAndFadesIn)
{
    // Mix 1, a constant input. The new model is reset when the fade-out ends, so from then on it
    // produces exactly what a fresh engine running it produces from the start; the switched output
    // must be that, shaped by the fade-in.
    EngineFixture fixture (withModel (SaturationEngine::lustre), 64);
    const float level = fixture.run (std::vector<float> (8192, 0.5f), 64).back();
    ASSERT_GT (level, 0.3f);

    fixture.update (withModel (SaturationEngine::velvet));
    const auto output = fixture.run (std::vector<float> (1024, 0.5f), 64);

    EngineFixture fresh (withModel (SaturationEngine::velvet), 64);
    const auto reference = fresh.run (std::vector<float> (1024 - 192, 0.5f), 64);

    // 192 samples of fade-out, 110 silent samples, 192 samples of fade-in.
    EXPECT_NEAR (output[0], level * (1.0f - 1.0f / 192.0f), 1e-4f);
    EXPECT_GT (output[190], 0.0f);
    for (int i = 1; i < 192; ++i)
        ASSERT_LE (std::abs (output[(size_t) i] - output[(size_t) i - 1]), level / 192.0f + 1e-4f) << i;
    for (int i = 191; i < 192 + 110; ++i)
        ASSERT_EQ (output[(size_t) i], 0.0f) << i;
    for (int i = 192 + 110; i < (int) output.size(); ++i)
    {
        const float fade = std::min (1.0f, (float) (i - 192 - 110 + 1) / 192.0f);
        ASSERT_NEAR (output[(size_t) i], fade * reference[(size_t) (i - 192)], 1e-5f) << i;
    }
    EXPECT_GT (reference.back(), 0.4f);
    EXPECT_EQ (fixture.engine.getActiveModel(), SaturationEngine::velvet);
    EXPECT_EQ (fixture.engine.getSwitchState(), SaturationEngine::idle);
}

TEST (SaturationEngine, AskingForTheActiveModelAgainDuringTheFadeOutTurnsBack)
{
    EngineFixture fixture (withModel (SaturationEngine::lustre), 32);
    const float level = fixture.run (std::vector<float> (8192, 0.5f), 32).back();

    fixture.update (withModel (SaturationEngine::ember));
    auto output = fixture.run (std::vector<float> (64, 0.5f), 32);
    EXPECT_NEAR (output.back(), level * (1.0f - 64.0f / 192.0f), 1e-4f);

    fixture.update (withModel (SaturationEngine::lustre));
    output = fixture.run (std::vector<float> (256, 0.5f), 32);

    // Back up from 2/3 over a full fade length, without any silent hold or reset of Lustre.
    EXPECT_GT (output[0], level * (1.0f - 64.0f / 192.0f));
    EXPECT_NEAR (output[191], level, 1e-5f);
    EXPECT_EQ (fixture.engine.getActiveModel(), SaturationEngine::lustre);
    for (float sample : output)
        EXPECT_GT (sample, 0.6f * level);
}

TEST (SaturationEngine, SecondRequestDuringFadeOutEndsOnTheLatestModelAfterOneSwitch)
{
    EngineFixture fixture (withModel (SaturationEngine::lustre), 64);
    fixture.run (std::vector<float> (1024, 0.5f), 64);

    fixture.update (withModel (SaturationEngine::ember));
    fixture.run (std::vector<float> (64, 0.5f), 64);
    fixture.update (withModel (SaturationEngine::flux));
    const auto output = fixture.run (std::vector<float> (1024, 0.5f), 64);

    EXPECT_EQ (fixture.engine.getActiveModel(), SaturationEngine::flux);
    // One silent stretch only: 128 remaining fade-out samples, then the 110-sample hold.
    int silent = 0;
    for (float sample : output)
        silent += sample == 0.0f ? 1 : 0;
    EXPECT_EQ (silent, 111); // the hold plus the exact zero that ends the fade-out
}

TEST (SaturationEngine, LongHostBlocksAreChunkedWithoutChangingTheResult)
{
    const auto input = test::makeNoise (4096, 0.9f, 11);
    EngineFixture small (withModel (0), 512), large (withModel (0), 4096);
    EXPECT_EQ (small.run (input, 4096), large.run (input, 4096));
}

// At held settings the host's block size changes no sample of any model: runs, vector groups,
// flushes and kernel blocks are counted from the stream, not from the blocks.
TEST (SaturationEngine, EveryModelGivesTheSameSamplesForAnyHostBlockSize)
{
    const auto input = test::makeNoise (6000, 0.9f, 12);
    for (const auto& path : everyModelPath())
    {
        EngineParameters p = withModel (path.model);
        p.saturation = 0.6f;
        p.fluxRaw = p.velvetRaw = p.cobaltRaw = path.raw;
        p.lowCutEnabled = true;
        p.lowCutHz = 80.0f;

        const auto expected = EngineFixture (p).run (input, 512);
        for (int hostBlock : { 1, 7, 100, 511 })
            EXPECT_EQ (EngineFixture (p).run (input, hostBlock), expected) << path.name << " in blocks of " << hostBlock;
    }
}

TEST (SaturationEngine, NonFiniteInputBecomesSilenceAndProcessingCarriesOn)
{
    EngineParameters p = withModel (0, 0.5f);
    p.lowCutEnabled = p.highCutEnabled = true;
    p.lowCutHz = 100.0f;
    p.highCutHz = 5000.0f;
    EngineFixture fixture (p, 256);

    auto input = test::makeNoise (2048, 0.5f, 2);
    input[300] = std::numeric_limits<float>::quiet_NaN();
    input[301] = std::numeric_limits<float>::infinity();
    input[302] = -std::numeric_limits<float>::infinity();
    const auto output = fixture.run (input, 256);

    for (float sample : output)
        ASSERT_TRUE (std::isfinite (sample));

    // Next block: the filters still produce sound.
    const auto after = fixture.run (test::makeNoise (512, 0.5f, 9), 256);
    float peak = 0.0f;
    for (float sample : after)
        peak = std::max (peak, std::abs (sample));
    EXPECT_GT (peak, 0.05f);
}

TEST (SaturationEngine, TelemetryMeasuresDriveAndWetPerChannel)
{
    for (int channels : { 1, 2 })
    {
        EngineFixture fixture (withModel (SaturationEngine::velvet), 256, channels);
        BlockTelemetry telemetry {};
        const auto output = fixture.run (std::vector<float> (1000, 0.5f), 1000, &telemetry);

        EXPECT_EQ (telemetry.channelCount, channels);
        EXPECT_EQ (telemetry.sampleCount, 1000u);
        EXPECT_NEAR (telemetry.driveSums[0], 1000 * 0.25, 1e-6);
        EXPECT_EQ (telemetry.driveSums[1], channels == 2 ? telemetry.driveSums[0] : 0.0);
        EXPECT_GT (telemetry.wetSums[0], 0.0);
        // Mix 1 and unity makeup: the wet peak is the output's peak.
        float outputPeak = 0.0f;
        for (float sample : output)
            outputPeak = std::max (outputPeak, std::abs (sample));
        EXPECT_GT (outputPeak, 0.4f);
        EXPECT_NEAR (telemetry.wetPeaks[0], outputPeak, 1e-6f);
        EXPECT_EQ (telemetry.wetPeaks[1], channels == 2 ? telemetry.wetPeaks[0] : 0.0f);
    }
}

TEST (SaturationEngine, InputAndMakeupGainsGlideToTheirDecibelTargets)
{
    EngineParameters p = withModel (SaturationEngine::velvet);
    p.inputDb = 6.0f;
    p.makeupDb = -9.0f;
    EngineFixture fixture (p, 512);
    const auto output = fixture.run (std::vector<float> (4096, 0.25f), 512);

    // The model sees the input gain's result; the makeup gain scales what it gives.
    EngineFixture reference (withModel (SaturationEngine::velvet), 512);
    const auto unscaled = reference.run (std::vector<float> (4096, 0.25f * std::pow (10.0f, 6.0f / 20.0f)), 512);
    EXPECT_GT (unscaled.back(), 0.3f);
    EXPECT_NEAR (output.back(), unscaled.back() * std::pow (10.0f, -9.0f / 20.0f), 1e-4f);
}

TEST (SaturationEngine, CutFrequenciesAreHeldBelowTheCeiling)
{
    EngineParameters p;
    p.highCutHz = 22000.0f;
    p.lowCutHz = 5000.0f;
    EngineFixture fixture (p, 256, 2, 44100.0);
    EXPECT_FLOAT_EQ (fixture.engine.getHighCut().getCutoff(), 20947.5f);

    EngineFixture lowRate (p, 256, 2, 60.0);
    EXPECT_FLOAT_EQ (lowRate.engine.getHighCut().getCutoff(), 28.5f); // ceiling below the 40 Hz floor
    EXPECT_FLOAT_EQ (lowRate.engine.getLowCut().getCutoff(), 28.5f);
}

// After loud input, silence comes back as exact zeros in every model, RAW and Clean, at any
// saturation (recursive states must not circulate near the smallest float for ever). Prints how
// long each model's decay takes at most.
TEST (SaturationEngine, EveryModelReturnsToExactZerosAfterLoudInput)
{
    const juce::ScopedNoDenormals noDenormals; // as the processor runs the engine
    constexpr int block = 512;
    constexpr int loudSamples = (int) (0.5 * rate);
    constexpr int quietSamplesToPass = (int) rate;  // a whole second of exact zeros
    constexpr int silenceLimit = (int) (8.0 * rate); // the decay must end well within this

    const struct
    {
        const char* name;
        std::vector<float> signal;
    } inputs[] = { { "noise", test::makeNoise (loudSamples, 1.0f, 17) },
                   { "1 kHz at 0 dBFS", test::makeSine (loudSamples, 1000.0, rate, 1.0) },
                   { "10 kHz at -6 dBFS", test::makeSine (loudSamples, 10000.0, rate, 0.5) } };

    for (const auto& path : everyModelPath())
    {
        double longestDecaySeconds = 0.0;
        for (float saturation : { 0.0f, 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f })
            for (const auto& input : inputs)
            {
                EngineParameters p = withModel (path.model);
                p.saturation = saturation;
                p.fluxRaw = p.velvetRaw = p.cobaltRaw = path.raw;
                EngineFixture fixture (p, block);
                fixture.run (input.signal, block);

                juce::AudioBuffer<float> buffer (2, block);
                int silence = 0, lastNonZero = -1;
                while (silence < silenceLimit && silence - lastNonZero <= quietSamplesToPass)
                {
                    buffer.clear();
                    fixture.engine.process (buffer, nullptr);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            if (buffer.getSample (c, i) != 0.0f)
                                lastNonZero = silence + i;
                    silence += block;
                }
                EXPECT_GT (silence - lastNonZero, quietSamplesToPass)
                    << path.name << " at " << saturation << " after " << input.name
                    << ": still not exact zeros " << (double) silence / rate << " s into the silence";
                longestDecaySeconds = std::max (longestDecaySeconds, (double) (lastNonZero + 1) / rate);
            }
        std::cout << path.name << ": exact zeros at most " << longestDecaySeconds
                  << " s into the silence" << std::endl;
    }
}

namespace
{
/** Two engines given the same script, one allowed to skip silent input once settled and one not:
    every output sample and every telemetry figure is compared bit for bit. */
struct SkipComparison
{
    SkipComparison (const EngineParameters& initial, int blockSize)
        : parameters (initial), block (blockSize), skipping (initial, blockSize), full (initial, blockSize), a (2, blockSize), b (2, blockSize),
          loud (test::makeNoise (blockSize, 0.8f, 41))
    {
        full.engine.setSilenceSkipping (false);
    }

    /** `count` blocks of loud noise or silence (with a single impulse every `impulseEvery` blocks);
        returns how many the skipping engine skipped. */
    long run (int count, bool isLoud, int impulseEvery, const char* phase)
    {
        long skippedHere = 0;
        for (int k = 0; k < count && firstDifference.empty(); ++k, ++blocksRun)
        {
            for (int c = 0; c < 2; ++c)
            {
                if (isLoud)
                    a.copyFrom (c, 0, loud.data(), block);
                else
                    a.clear (c, 0, block);
                if (impulseEvery > 0 && k % impulseEvery == impulseEvery - 1)
                    a.setSample (c, block / 3, c == 0 ? 0.5f : -0.25f);
            }
            b.makeCopyOf (a);

            BlockTelemetry ta, tb;
            skipping.engine.process (a, &ta);
            full.engine.process (b, &tb);
            skippedHere += skipping.engine.isSettledToSilence() ? 1 : 0;

            bool same = ta.sampleCount == tb.sampleCount && ta.channelCount == tb.channelCount;
            for (int c = 0; c < 2; ++c)
            {
                same = same && ta.driveSums[c] == tb.driveSums[c] && ta.wetSums[c] == tb.wetSums[c] && ta.wetPeaks[c] == tb.wetPeaks[c];
                for (int i = 0; i < block; ++i)
                    same = same && bitsOf (a.getSample (c, i)) == bitsOf (b.getSample (c, i));
            }
            if (! same)
                firstDifference = std::string (phase) + ", block " + std::to_string (k);
        }
        skippedBlocks += skippedHere;
        return skippedHere;
    }

    void change (const std::function<void (EngineParameters&)>& edit)
    {
        edit (parameters);
        skipping.update (parameters);
        full.update (parameters);
    }

    EngineParameters parameters;
    int block;
    EngineFixture skipping, full;
    juce::AudioBuffer<float> a, b;
    std::vector<float> loud;
    long skippedBlocks = 0, blocksRun = 0;
    std::string firstDifference;
};

constexpr int settleBlocks (int block) { return (int) (12.0 * rate) / block; } // longer than any model's decay to exact zeros
} // namespace

// Silence skipping against the full path. Loud input, then silence long enough to settle; single
// impulses in the silence; saturation, RAW, mix, cut, gain and model changes during the silence;
// loud input again. The skipping engine must have skipped in every phase of silence.
TEST (SaturationEngine, SkippingSettledSilenceChangesNoSample)
{
    const juce::ScopedNoDenormals noDenormals;
    constexpr int block = 480;
    for (const auto& path : everyModelPath())
    {
        EngineParameters p = withModel (path.model);
        p.saturation = 0.7f;
        p.fluxRaw = p.velvetRaw = p.cobaltRaw = path.raw;
        p.lowCutEnabled = p.highCutEnabled = true;
        p.lowCutHz = 60.0f;
        p.highCutHz = 15000.0f;

        SkipComparison script (p, block);
        const int settle = settleBlocks (block);

        script.run (100, true, 0, "loud");
        EXPECT_GT (script.run (settle, false, 0, "first silence"), 0) << path.name;
        script.run (settle, false, 300, "impulses in the silence");
        script.change ([] (EngineParameters& q) { q.saturation = 0.2f; });
        script.run (20, false, 0, "saturation changed");
        script.change ([] (EngineParameters& q) { q.fluxRaw = ! q.fluxRaw, q.velvetRaw = ! q.velvetRaw, q.cobaltRaw = ! q.cobaltRaw; });
        script.run (20, false, 0, "RAW switched");
        script.change ([] (EngineParameters& q) { q.mix = 0.4f, q.inputDb = 6.0f, q.makeupDb = -3.0f, q.lowCutSlope = 2, q.highCutEnabled = false; });
        EXPECT_GT (script.run (settle, false, 0, "mix, gains and cuts changed"), 0) << path.name;
        script.run (10, true, 0, "loud under the new settings");
        script.run (settle, false, 0, "second silence");
        script.change ([&path] (EngineParameters& q) { q.model = (path.model + 1) % 5; });
        EXPECT_GT (script.run (settle, false, 0, "model switched in the silence"), 0) << path.name;
        script.run (20, true, 0, "loud again");

        EXPECT_EQ (script.firstDifference, "") << path.name << ": the outputs or telemetry differ";
        std::cout << path.name << ": " << script.skippedBlocks << " of " << script.blocksRun << " blocks skipped" << std::endl;
    }
}

// A cut switched on or off on its own, with nothing else gliding, fades over its 5 ms whether the
// engine skips silence or not: switched in silence that settled after loud input (the fade runs
// during the silence, or on into the audio), in silence straight after prepare with audio right
// after the switch (the fade runs in the audio), and before the first block (which takes the
// switch state without a fade).
TEST (SaturationEngine, ACutSwitchedAloneInSilenceFadesAsTheFullPathDoes)
{
    const juce::ScopedNoDenormals noDenormals;
    constexpr int block = 256;
    const int settle = settleBlocks (block);
    const struct
    {
        bool highCut;
        int loudBlocksFirst, silentBlocksBefore, silentBlocksAfter;
        const char* name;
    } scripts[] = { { false, 20, settle, 3, "low cut in settled silence" },
                    { true, 20, settle, 3, "high cut in settled silence" },
                    { true, 20, settle, 0, "high cut in settled silence, audio at once" },
                    { false, 0, 1, 0, "low cut one silent block after prepare" },
                    { true, 0, settle, 0, "high cut in silence since prepare" },
                    { false, 0, 0, 0, "low cut before the first block" } };

    for (const auto& path : everyModelPath())
        for (const auto& s : scripts)
        {
            EngineParameters p = withModel (path.model);
            p.saturation = 0.5f;
            p.fluxRaw = p.velvetRaw = p.cobaltRaw = path.raw;
            p.lowCutHz = 2000.0f; // far enough into the noise that a missing fade shows
            p.highCutHz = 300.0f;

            SkipComparison script (p, block);
            const auto toggle = [&] {
                script.change ([&s] (EngineParameters& q) { (s.highCut ? q.highCutEnabled : q.lowCutEnabled) ^= true; });
            };

            script.run (s.loudBlocksFirst, true, 0, "loud");
            const long skipped = script.run (s.silentBlocksBefore, false, 0, "silence");
            if (s.silentBlocksBefore >= settle)
                EXPECT_GT (skipped, 0) << path.name << ", " << s.name;
            toggle();
            script.run (s.silentBlocksAfter, false, 0, "silence after the switch");
            script.run (4, true, 0, "loud after the switch");
            toggle();
            script.run (20, true, 0, "switched back while loud");

            EXPECT_EQ (script.firstDifference, "") << path.name << ", " << s.name << ": the outputs or telemetry differ";
        }
}
