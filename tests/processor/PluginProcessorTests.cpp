/*
 * Runs the processor on generated signals and checks what a host and the editor rely on: an exact
 * 110-sample dry delay, finite output, supported layouts, telemetry, metering and the report of
 * silence. Most tests set parameters on a ProcessorHarness, pass a signal through it in blocks and
 * compare what comes back. The processor keeps its delay between runs, so the end of one signal
 * appears at the start of the next, and several tests count on that. Telemetry and the output
 * meter publish only while acquired, so those tests acquire first, then run audio, then read.
 */
#include "dsp/models/measured/VelvetCore.h"
#include "processor/PluginProcessor.h"

#include "processor/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>

using namespace nimbrel;
using nimbrel::test::ProcessorHarness;

namespace
{
// The meter keeps the peak as the bit pattern of a float inside a 64-bit word. The mask removes
// the other fields, and memcpy turns the bits back into a float without breaking the aliasing
// rules.
float peakOf (uint64_t word)
{
    const auto bits = (uint32_t) (word & OutputMeterState::peakMask);
    float peak;
    std::memcpy (&peak, &bits, sizeof (peak));
    return peak;
}

bool clipOf (uint64_t word) { return (word & OutputMeterState::clipFlag) != 0; }
// The upper half of the word holds the generation. Peak, clip flag and generation share one atomic
// word, so a single load gives values that belong together.
uint32_t generationOf (uint64_t word) { return (uint32_t) (word >> 32); }

// Compares for exact equality, with no tolerance. The first 110 samples must be zero, so the delay
// has to be empty at the start of the run; after that output[110] is input[0], output[111] is
// input[1] and so on.
void expectDelayedCopy (const std::vector<float>& output, const std::vector<float>& input)
{
    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], i < 110 ? 0.0f : input[i - 110]) << i;
}
} // namespace

TEST (PluginProcessor, IdentityAndFixedAnswers)
{
    NimbrelSaturatorAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Nimbrel Saturator");
    EXPECT_EQ (processor.getLatencySamples(), 110); // before any prepare
    EXPECT_EQ (processor.getTailLengthSeconds(), 1.0);
    EXPECT_FALSE (processor.acceptsMidi() || processor.producesMidi() || processor.isMidiEffect());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // No bypass of its own: a plug-in format's wrapper can then add one, as the VST3 tests expect.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getValueTreeState().state.getType().toString(), "NimbrelSaturatorState");
}

TEST (PluginProcessor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    NimbrelSaturatorAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool supported;
    } cases[] = {
        { Set::stereo(), Set::stereo(), true },  { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::mono(), false },   { Set::mono(), Set::stereo(), false },
        { Set::disabled(), Set::stereo(), false }, { Set::create5point1(), Set::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (PluginProcessor, UnpreparedProcessorLeavesAudioUnchanged)
{
    NimbrelSaturatorAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    buffer.setSample (1, 5, 0.3f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // Without a prepare there is no delay either. In a buffer of 32 samples, a delay of 110 would
    // have pushed this sample out altogether.
    EXPECT_EQ (buffer.getSample (1, 5), 0.3f);
}

TEST (PluginProcessor, MixZeroIsTheInputDelayedByTheReportedLatency)
{
    ProcessorHarness harness;
    harness.set ("mix", 0.0f);
    const auto input = test::makeNoise (3000, 12.0f, 8); // far above the wet path's limit
    // Exact equality also shows that no trace of the wet path is mixed in and that the dry path
    // does not limit this loud input.
    expectDelayedCopy (harness.run (input, 256), input);
    EXPECT_EQ (harness.processor.getLatencySamples(), 110);
}

TEST (PluginProcessor, BypassIsAnExactDelayEvenForBlocksLongerThanPrepared)
{
    ProcessorHarness harness (48000.0, 128);
    // Strong saturation would change the samples, so an exact copy proves that the processed path
    // is not heard.
    harness.set ("saturation", 80.0f);
    auto input = test::makeNoise (4000, 0.9f, 3);
    input[1234] = std::numeric_limits<float>::quiet_NaN();
    // The function receives the position of each block and says whether it is bypassed. Blocks of
    // 1000 are far longer than the 128 that were prepared, so the delay must not depend on the
    // prepared size.
    auto output = harness.run (input, 1000, [] (size_t) { return true; });
    input[1234] = 0.0f; // non-finite input becomes silence in the delay
    expectDelayedCopy (output, input);
}

TEST (PluginProcessor, TogglingBypassMidStreamKeepsTheDryAlignment)
{
    // With mix 0 the processed output is the delayed dry signal too, so toggling bypass at any
    // block must give one seamless delayed copy.
    ProcessorHarness harness (48000.0, 256);
    harness.set ("mix", 0.0f);
    const auto input = test::makeNoise (6000, 0.7f, 4);
    // With blocks of 200 the path changes after every five: samples 0 to 999 are processed, 1000
    // to 1999 bypassed, and so on. Each change falls where a delay fed by only one of the paths
    // would show a gap or old samples.
    const auto output = harness.run (input, 200, [] (size_t start) { return (start / 1000) % 2 == 1; });
    expectDelayedCopy (output, input);
}

TEST (PluginProcessor, NonFiniteInputNeverReachesTheOutput)
{
    for (int model = 0; model < 5; ++model)
    {
        ProcessorHarness harness;
        harness.set ("model", (float) model);
        harness.set ("mix", 50.0f);
        harness.set ("saturation", 100.0f);
        auto input = test::makeNoise (2048, 1.0f, 6);
        // The step of 97 is odd, so the index alternates between even and odd, and the input gets
        // infinity at 0, NaN at 97, infinity at 194 and so on.
        for (size_t i = 0; i < input.size(); i += 97)
            input[i] = (i % 2 == 0) ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        // At a mix of 50 both paths reach the output, so a bad value left in either one would
        // show, also in later samples if it stayed in a filter's state.
        for (float sample : harness.run (input, 256))
            ASSERT_TRUE (std::isfinite (sample)) << model;
    }
}

TEST (PluginProcessor, TelemetryIsSilentWithoutSubscribersAndStartsFreshForTheFirst)
{
    ProcessorHarness harness;
    auto& processor = harness.processor;
    harness.set ("model", 3.0f); // Velvet: a constant settles at its drive-plus-trim gain (about -0.5 dB at 0 %)
    const auto signal = std::vector<float> (4800, 0.5f);

    harness.run (signal, 480);
    auto snapshot = processor.readTelemetry();
    EXPECT_EQ (snapshot.wetRms, 0.0f);
    // The sequence number grows with each published snapshot, so an unchanged number proves that
    // the ten blocks of the next run published nothing.
    const auto sequence = snapshot.sequence;
    harness.run (signal, 480);
    EXPECT_EQ (processor.readTelemetry().sequence, sequence); // nothing published

    processor.acquireTelemetry();
    // Exactly one block is run, which is why the sequence must grow by one and the followers below
    // have had just 10 ms to rise.
    harness.run (std::vector<float> (480, 0.5f), 480);
    snapshot = processor.readTelemetry();
    EXPECT_EQ (snapshot.sequence, sequence + 1);
    EXPECT_NEAR (snapshot.driveRms, 0.5f, 1e-4f);
    EXPECT_GT (snapshot.wetRms, 0.2f); // the wet path fills after the latency
    // Drive and trim are in decibels, so they are added first and then turned into a factor by
    // 10^(dB / 20). About -0.5 dB is a factor near 0.94, which puts the expected peak near 0.47.
    const double settledGain = 1.00049 * std::pow (10.0, (nimbrel::VelvetCore::driveMap (0.0f) + nimbrel::VelvetCore::trimMap (0.0f)) / 20.0);
    EXPECT_NEAR (snapshot.wetPeak, 0.5 * settledGain, 0.005);
    // First block after subscribing: the followers start from zero. 480 samples at 48 kHz is
    // 10 ms, one fast attack time constant.
    EXPECT_NEAR (snapshot.wetLevelFast, snapshot.wetRms * (1.0f - std::exp (-1.0f)), 1e-4f);
    // The slow follower has a time constant of 70 ms. After 10 ms it has reached 1 - exp (-1/7),
    // about 13 % of its target, against 63 % for the fast one.
    EXPECT_NEAR (snapshot.wetLevelSlow, snapshot.wetRms * (1.0f - std::exp (-0.01f / 0.07f)), 1e-4f);
    // The transient is the fast follower minus the slow one, here taken on the 0.5 of the input
    // rather than on the wet level: 0.5 * (0.632 - 0.133) is about 0.25.
    EXPECT_NEAR (snapshot.transient, 0.5f * ((1.0f - std::exp (-1.0f)) - (1.0f - std::exp (-0.01f / 0.07f))), 1e-4f);

    processor.releaseTelemetry();
    processor.releaseTelemetry(); // never below zero
    snapshot = processor.readTelemetry();
    // Without subscribers the followers read as zero, although the last block left them above it.
    EXPECT_EQ (snapshot.wetLevelFast, 0.0f);

    // A new subscription never sees the old followers.
    processor.acquireTelemetry();
    EXPECT_EQ (processor.readTelemetry().wetLevelFast, 0.0f); // old values are of another generation
    harness.run (std::vector<float> (480, 0.5f), 480);
    // The same 63 % as for the first subscriber: the followers rose from zero again and did not go
    // on from their old level. It also shows that the extra release did not spoil the count, since
    // one acquire was enough to start publishing.
    EXPECT_NEAR (processor.readTelemetry().wetLevelFast, processor.readTelemetry().wetRms * (1.0f - std::exp (-1.0f)), 1e-4f);
    processor.releaseTelemetry();
}

TEST (PluginProcessor, TelemetryFollowersKeep44100HzConstantsForAnInvalidRate)
{
    // NaN is listed apart from zero and negative rates because every ordered comparison with it is
    // false, so a test such as rate <= 0 does not catch it.
    for (double rate : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
    {
        ProcessorHarness harness (rate, 441);
        harness.processor.acquireTelemetry();
        harness.run (std::vector<float> (441, 0.5f), 441);
        const auto snapshot = harness.processor.readTelemetry();
        // If the wet level were zero, the comparison below would hold as 0 = 0 and prove nothing.
        ASSERT_GT (snapshot.wetRms, 0.0f);
        // 441 samples are 10 ms at 44100 Hz: one fast time constant.
        EXPECT_NEAR (snapshot.wetLevelFast, snapshot.wetRms * (1.0f - std::exp (-1.0f)), 1e-4f) << rate;
    }
}

TEST (PluginProcessor, OutputMeterMergesPeaksPerGenerationAndFlagsClips)
{
    ProcessorHarness harness;
    auto& processor = harness.processor;
    auto& meter = processor.getOutputMeterState();
    harness.set ("mix", 0.0f); // the output is the delayed input: peaks are exact

    harness.run (std::vector<float> (512, 0.9f), 512);
    EXPECT_EQ (meter.channelWords[0].load(), 0u); // disarmed: nothing written

    processor.acquireOutputMeter();
    const auto generation = meter.generation.load();
    // An odd generation means that the meter is armed, an even one that it is not, so one number
    // carries both the state and the epoch.
    EXPECT_EQ (generation & 1u, 1u);

    std::vector<float> signal (512, 0.0f);
    signal[300] = 0.5f;
    signal[301] = -0.75f;
    // The spikes at 300 and 301 leave the delay at 410 and 411, inside this block, but the louder
    // samples of the earlier run come out in its first 110 samples and set the peak.
    harness.run (signal, 512);
    auto word = meter.channelWords[0].load();
    EXPECT_EQ (generationOf (word), generation);
    EXPECT_FLOAT_EQ (peakOf (word), 0.9f); // the tail of the earlier 0.9 block, delayed
    EXPECT_FALSE (clipOf (word));

    // Drained by the meter: the next block starts again.
    meter.channelWords[0].store (0);
    signal.assign (512, 0.0f);
    signal[0] = 1.0f; // delayed into this block
    harness.run (signal, 512);
    // A silent block after the loud one must not lower the stored peak: until the word is drained,
    // blocks are merged by taking the maximum.
    harness.run (std::vector<float> (512, 0.0f), 512);
    word = meter.channelWords[0].load();
    EXPECT_FLOAT_EQ (peakOf (word), 1.0f);
    EXPECT_TRUE (clipOf (word)); // exactly 1.0 clips

    meter.channelWords[1].store (0);
    signal.assign (512, 0.0f);
    // This is the largest float below 1.0, so together with the check above it fixes the clip
    // limit at exactly 1.0.
    signal[0] = std::nextafter (1.0f, 0.0f);
    harness.run (signal, 512);
    EXPECT_FALSE (clipOf (meter.channelWords[1].load()));

    processor.releaseOutputMeter();
    EXPECT_EQ (meter.generation.load() & 1u, 0u);
    // The generation only moves forward. It never goes back to an earlier number, so a word
    // written in an old epoch cannot pass for a current one.
    EXPECT_GT (meter.generation.load(), generation);
}

TEST (PluginProcessor, MonoOutputMetersTheLeftPeakOnBothWords)
{
    ProcessorHarness harness (48000.0, 256, 1);
    harness.set ("mix", 0.0f);
    harness.processor.acquireOutputMeter();
    harness.run (std::vector<float> (512, 0.25f), 256);
    const auto& meter = harness.processor.getOutputMeterState();
    EXPECT_FLOAT_EQ (peakOf (meter.channelWords[0].load()), 0.25f);
    // The whole words are compared, so the generation and the clip flag must match as well as the
    // peak.
    EXPECT_EQ (meter.channelWords[1].load(), meter.channelWords[0].load());
}

TEST (PluginProcessor, PrepareStartsANewMeterEpochAndResetClearsTheDelay)
{
    ProcessorHarness harness;
    auto& processor = harness.processor;
    harness.prepare();
    processor.acquireOutputMeter();
    const auto before = processor.getOutputMeterState().generation.load();
    processor.prepareToPlay (44100.0, 256);
    const auto after = processor.getOutputMeterState().generation.load();
    // A step of two starts a new epoch and keeps the number odd, so a meter armed before the
    // prepare is still armed after it.
    EXPECT_EQ (after, before + 2);

    harness.set ("mix", 0.0f);
    harness.run (std::vector<float> (256, 0.5f), 256);
    processor.reset();
    // The run is bypassed and exactly as long as the delay, so it plays out just what the delay
    // held. Without the reset, these 110 samples would be the 0.5 of the previous run.
    for (float sample : harness.run (std::vector<float> (110, 0.0f), 110, [] (size_t) { return true; }))
        EXPECT_EQ (sample, 0.0f);
}

// The processor reports settled silence only once its output is exact zeros and silent input
// keeps it so, bypassed or not; input ends it at once.
TEST (PluginProcessor, ReportsSettledSilenceOnlyOverExactZeros)
{
    for (const bool bypassed : { false, true })
    {
        ProcessorHarness harness;
        harness.set ("saturation", 60.0f);
        // One second of loud noise fills the delay and the filters, so that silence afterwards has
        // something to decay from.
        const auto loud = test::makeNoise (48000, 0.8f, 3);
        const std::function<bool (size_t)> path = [bypassed] (size_t) { return bypassed; };
        harness.run (loud, 512, path);
        EXPECT_FALSE (harness.processor.hasSettledToSilence());

        const std::vector<float> silence (512, 0.0f);
        int blocks = 0;
        // The wait is limited to 60 s of audio, 60 * 48000 / 512 = 5625 blocks, so a processor
        // that never settles fails the check below instead of hanging the test.
        for (; blocks < 60 * 48000 / 512 && ! harness.processor.hasSettledToSilence(); ++blocks)
        {
            const auto output = harness.run (silence, 512, path);
            // Asked again after the run, so the very block in which the report first turns true is
            // checked, and it must already be all zeros.
            if (harness.processor.hasSettledToSilence())
                for (float sample : output)
                    ASSERT_EQ (sample, 0.0f) << "settled silence reported over output that is not silent";
        }
        EXPECT_TRUE (harness.processor.hasSettledToSilence()) << (bypassed ? "bypassed" : "processing");
        // At 48 kHz a millisecond is 48 samples, so ten blocks of 512 are printed as about 106.7
        // ms.
        std::cout << (bypassed ? "Bypassed" : "Processing") << ": settled after " << blocks * 512 / 48.0 << " ms of silence" << std::endl;

        harness.run (std::vector<float> (512, 0.25f), 512);
        EXPECT_FALSE (harness.processor.hasSettledToSilence());
    }
}
