/*
 * Runs audio processing against a concurrent reader and checks that what is read is finite, in
 * range and from a subscription that has already begun. The audio thread processes 4000 blocks and
 * then clears the running flag. Until then the main thread repeatedly subscribes, reads up to 50
 * times and unsubscribes, so subscriptions start and end in the middle of processing. The harness
 * is prepared before the thread starts, so preparation never overlaps with audio.
 */
#include "processor/ProcessorHarness.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace nimbrel;

// Audio runs on one thread while another subscribes, reads telemetry and drains the meter words,
// as the editor's timers do. Run it in the ThreadSanitizer build as well.
TEST (TelemetryStress, ReadersNeverSeeTornOrForeignValues)
{
    test::ProcessorHarness harness (48000.0, 256);
    auto& processor = harness.processor;
    harness.prepare();
    std::atomic<bool> running { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        const auto noise = test::makeNoise (256, 0.5f, 12);
        for (int block = 0; block < 4000; ++block)
        {
            // Processing works in place, so the input is refilled for each block.
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise.data(), 256);
            if (block % 7 == 3)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }
        running = false;
    });

    int64_t reads = 0, published = 0;
    uint32_t lastSequence = 0;
    auto& meter = processor.getOutputMeterState();

    while (running)
    {
        processor.acquireTelemetry();
        processor.acquireOutputMeter();

        for (int i = 0; i < 50 && running; ++i)
        {
            const auto snapshot = processor.readTelemetry();
            ++reads;
            for (float value : { snapshot.driveRms, snapshot.wetRms, snapshot.wetPeak, snapshot.wetLevelSlow,
                                 snapshot.wetLevelFast, snapshot.transient })
            {
                ASSERT_TRUE (std::isfinite (value));
                ASSERT_GE (value, 0.0f);
                ASSERT_LE (value, 2.0f);
            }
            // Counts a snapshot only when its sequence has changed and it holds signal, so
            // rereading the same one or seeing silence does not pass as publication.
            if (snapshot.sequence != lastSequence && snapshot.wetRms > 0.0f)
                ++published;
            lastSequence = snapshot.sequence;

            const auto generation = meter.generation.load();
            for (auto& word : meter.channelWords)
            {
                // Reading and clearing in one atomic step means a peak stored in between cannot be
                // lost. Zero means nothing has arrived since the last drain.
                const uint64_t drained = word.exchange (0);
                if (drained == 0)
                    continue;
                // The masked bits are the peak's float representation, and the upper 32 bits are
                // the generation it was measured under.
                const auto bits = (uint32_t) (drained & OutputMeterState::peakMask);
                float peak;
                std::memcpy (&peak, &bits, sizeof (peak));
                ASSERT_TRUE (std::isfinite (peak));
                ASSERT_LE (peak, 2.0f);
                ASSERT_LE ((uint32_t) (drained >> 32), generation);
            }
            std::this_thread::yield();
        }

        processor.releaseOutputMeter();
        processor.releaseTelemetry();
    }

    audio.join();
    EXPECT_GT (reads, 0);
    EXPECT_GT (published, 0);
}
