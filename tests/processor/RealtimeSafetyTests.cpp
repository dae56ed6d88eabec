/*
 * Checks that processing audio makes no heap allocation or release once the processor is prepared.
 * The first test builds a prepared harness and its buffers up front, changes parameters outside
 * the guarded scope, and counts allocator calls only around the process calls, in mono and stereo.
 * The second shows that the guard does count, so a zero in the first carries meaning. Both skip
 * when the guard cannot replace the allocator.
 */
#include "processor/ProcessorHarness.h"
#include "support/AllocationGuard.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

using namespace nimbrel;

TEST (RealtimeSafety, ProcessingNeverAllocatesAfterPrepare)
{
    if (! test::AllocationGuard::isAvailable())
        GTEST_SKIP() << "the sanitizer owns the allocator in this build";

    for (int channels : { 1, 2 })
    {
        test::ProcessorHarness harness (48000.0, 256, channels);
        auto& processor = harness.processor;
        harness.prepare();

        // Buffers and signals are made before the guard: only the processor's own calls count.
        const int blockSizes[] = { 1, 64, 256, 300, 1024 };
        // The harness is prepared for 256 samples, so the 300 and 1024 buffers also cover host
        // blocks larger than the announced maximum.
        std::vector<juce::AudioBuffer<float>> buffers;
        for (int n : blockSizes)
        {
            buffers.emplace_back (channels, n);
            const auto noise = test::makeNoise (n, 1.5f, (unsigned) n);
            for (int c = 0; c < channels; ++c)
                buffers.back().copyFrom (c, 0, noise.data(), n);
        }
        juce::MidiBuffer midi;
        auto* model = processor.getValueTreeState().getParameter ("model");
        auto* saturation = processor.getValueTreeState().getParameter ("saturation");
        auto* lowCutOn = processor.getValueTreeState().getParameter ("lowCutEnabled");
        juce::RangedAudioParameter* rawSwitches[] = { processor.getValueTreeState().getParameter ("fluxRaw"),
                                                      processor.getValueTreeState().getParameter ("velvetRaw"),
                                                      processor.getValueTreeState().getParameter ("cobaltRaw") };

        // Odd passes run with both subscriptions held, and passes 2 and 3 bypass the middle
        // repeat, so the four passes cover every pairing of the two.
        for (int pass = 0; pass < 4; ++pass)
        {
            const bool subscribed = pass % 2 == 1;
            if (subscribed)
            {
                processor.acquireTelemetry();
                processor.acquireOutputMeter();
            }

            for (int slot = 0; slot < 6; ++slot)
            {
                // The last slot selects model value 7 instead of 5, so a failure message that says
                // model 5 refers to value 7.
                model->setValueNotifyingHost (model->convertTo0to1 ((float) (slot == 5 ? 7 : slot)));
                saturation->setValueNotifyingHost ((float) slot / 5.0f);
                lowCutOn->setValueNotifyingHost (slot % 2 == 0 ? 1.0f : 0.0f);
                // Adding the pass flips the parity, so each slot is tried with the switches both
                // on and off.
                for (auto* raw : rawSwitches) // the measured models cross between RAW and Clean
                    raw->setValueNotifyingHost ((slot + pass) % 2 == 0 ? 1.0f : 0.0f);

                // Created after the parameter changes, so work done by their notifications is not
                // counted.
                test::AllocationGuard guard;
                for (int repeat = 0; repeat < 3; ++repeat)
                    for (auto& buffer : buffers)
                    {
                        if (pass >= 2 && repeat == 1)
                            processor.processBlockBypassed (buffer, midi);
                        else
                            processor.processBlock (buffer, midi);
                    }
                EXPECT_EQ (guard.getAllocations(), 0) << "channels " << channels << " pass " << pass << " model " << slot;
                EXPECT_EQ (guard.getDeallocations(), 0) << "channels " << channels << " pass " << pass << " model " << slot;
            }

            if (subscribed)
            {
                processor.releaseTelemetry();
                processor.releaseOutputMeter();
            }
        }
    }
}

TEST (RealtimeSafety, TheGuardSeesAllocations)
{
    if (! test::AllocationGuard::isAvailable())
        GTEST_SKIP() << "the sanitizer owns the allocator in this build";

    test::AllocationGuard guard;
    auto* p = new std::vector<float> (100);
    delete p;
    // The vector object is one allocation and its 100 floats are another.
    EXPECT_GE (guard.getAllocations(), 2);
    EXPECT_GE (guard.getDeallocations(), 2);
}
