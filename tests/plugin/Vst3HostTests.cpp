// Loads the built VST3 module through JUCE's VST3 hosting, the way a host scans and runs it.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/HostedPlugin.h"

#include "support/EditorCycles.h"
#include "support/ModulePaths.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <random>
#include <thread>

using nimbrel::test::pumpMessages;
using nimbrel::test::pumpMessagesUntil;

namespace
{
// The tests here share this fixture. The base class brings format, descriptions and load(), and
// this class only fills descriptions before each test. A failed ASSERT in SetUp keeps the test
// body from running, so a test may use descriptions[0] without checking the size again.
class Vst3Host : public nimbrel::test::HostedPluginTest<juce::VST3PluginFormat>
{
protected:
    void SetUp() override
    {
        const juce::File bundle (NIMBREL_MODULE_PATH (NIMBREL_VST3_BUNDLE));
        ASSERT_TRUE (bundle.exists()) << bundle.getFullPathName();
        format.findAllTypesForFile (descriptions, bundle.getFullPathName());
        // The scan adds one entry for each plug-in type in the module. Exactly one is required, so
        // a second type added to the module would fail every test of this fixture here.
        ASSERT_EQ (descriptions.size(), 1);
    }
};
} // namespace

TEST_F (Vst3Host, ScanFindsTheEffectWithItsIdentity)
{
    const auto& d = *descriptions[0];
    EXPECT_EQ (d.name, "Nimbrel Saturator");
    EXPECT_EQ (d.manufacturerName, "Nimbrel Audio");
    EXPECT_EQ (d.version, NIMBREL_VERSION);
    EXPECT_EQ (d.category, "Fx|Distortion|Stereo");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_F (Vst3Host, LoadedPluginReportsLatencyParametersAndTheWrapperBypass)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512); // the host reads the latency when it sets up processing
    // The figure is a fixed number of samples, not a time: the processor's own tests expect the
    // same 110 before any prepare.
    EXPECT_EQ (plugin->getLatencySamples(), 110);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 1.0);
    EXPECT_EQ (plugin->getParameters().size(), 15); // 14 of ours and the wrapper's "Bypass"
    ASSERT_NE (find (*plugin, "Saturation"), nullptr);
    ASSERT_NE (find (*plugin, "Bypass"), nullptr);
    // The processor itself returns no bypass parameter, so the one the host sees has to come from
    // the wrapper, and it must be the very object found under that name.
    EXPECT_EQ (plugin->getBypassParameter(), find (*plugin, "Bypass"));
    // The processor declares its raw parameters as not automatable; this shows that the flag
    // survives the way through the VST3 wrapper.
    EXPECT_FALSE (find (*plugin, "Flux Raw")->isAutomatable());
}

TEST_F (Vst3Host, ProcessesAudioWithTheDryPathDelayedByTheLatency)
{
    auto plugin = load (44100.0, 256);
    ASSERT_NE (plugin, nullptr);
    // With the mix at 0 only the dry path is heard, so the noise must come back unchanged apart
    // from the delay.
    find (*plugin, "Mix")->setValueNotifyingHost (0.0f);
    plugin->prepareToPlay (44100.0, 256);
    nimbrel::test::expectDelayedCopyOfNoise (*plugin, 256, 1);
}

TEST_F (Vst3Host, WrapperBypassGivesTheInputDelayedByTheLatency)
{
    auto plugin = load (48000.0, 128);
    ASSERT_NE (plugin, nullptr);
    // A strong saturation makes the processed signal differ from the input. If the bypass had no
    // effect, the comparison below would fail instead of passing by chance.
    find (*plugin, "Saturation")->setValueNotifyingHost (0.9f);
    find (*plugin, "Bypass")->setValueNotifyingHost (1.0f);
    plugin->prepareToPlay (48000.0, 128);
    nimbrel::test::expectDelayedCopyOfNoise (*plugin, 128, 0);
}

TEST_F (Vst3Host, EditorOpens)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display (the test command runs the suite under Xvfb)";

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);

    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 640);

    // isShowing() needs both a visible component and a native window, which addToDesktop creates.
    // The result is polled while messages run, because the window system answers asynchronously.
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->isShowing(); }));

    // The host resizes it within its limits.
    editor->setSize (1440, 960);
    // 1440 x 960 is 1.5 times the design size on both axes, so the 3:2 shape is kept and neither
    // side needs correcting.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return editor->getWidth() == 1440; }));
    EXPECT_EQ (editor->getHeight(), 960);
    // The editor has to go before the plug-in that made it. Pumping afterwards lets messages still
    // queued for the closed window run while the plug-in is alive.
    editor.reset();
    pumpMessages (50);
}

// The host's content scale (IPlugViewContentScaleSupport) reaches the editor: at 1, 1.5 and 2 the
// host's window for it is the design size times the scale.
TEST_F (Vst3Host, EditorTakesTheHostsContentScale)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display (the test command runs the suite under Xvfb)";

    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    for (const float scale : { 1.0f, 1.5f, 2.0f })
    {
        // createEditorIfNeeded returns the active editor if there is one, so the reset at the end
        // of each pass is what gives the next scale a new editor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setScaleFactor (scale);
        // At 1.5 this gives 1440 x 960. The check below allows one pixel either way on each axis
        // for rounding between logical and physical sizes.
        const int width = juce::roundToInt (960 * scale), height = juce::roundToInt (640 * scale);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return std::abs (editor->getWidth() - width) <= 1 && std::abs (editor->getHeight() - height) <= 1; }))
            << scale << ": " << editor->getWidth() << " x " << editor->getHeight();
        std::cout << "scale " << scale << ": host window " << editor->getWidth() << " x " << editor->getHeight() << std::endl;
        editor.reset();
        pumpMessages (50);
    }
}

TEST_F (Vst3Host, EditorOpensAndClosesRepeatedlyWhileAudioRuns)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display (the test command runs the suite under Xvfb)";

    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    find (*plugin, "Saturation")->setValueNotifyingHost (0.6f);
    plugin->prepareToPlay (48000.0, 256);

    // The audio thread keeps processing while each editor subscribes to the telemetry and the
    // meter and lets them go again.
    std::atomic<bool> running { true };
    // Counts finished blocks, so that the test can tell at the end that audio really ran beside
    // the editors.
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
                       {
                           juce::AudioBuffer<float> buffer (2, 256);
                           juce::MidiBuffer midi;
                           for (int block = 0; running.load(); ++block)
                           {
                               // The sample index wraps at 125664 because 0.05 * 125664 = 6283.2,
                               // almost exactly 1000 turns of 2 pi (6283.19). The sine therefore
                               // goes on without an audible jump, and its float argument stays
                               // small enough to be precise.
                               for (int i = 0; i < 256; ++i)
                                   for (int channel = 0; channel < 2; ++channel)
                                       buffer.setSample (channel, i, 0.5f * std::sin (0.05f * (float) ((block * 256 + i) % 125664)));
                               plugin->processBlock (buffer, midi);
                               blocks.fetch_add (1);
                               // A block of 256 frames lasts about 5.3 ms at 48 kHz, so with a
                               // pause of only 1 ms the loop can run faster than real time and
                               // meet the editor's opening and closing more often.
                               std::this_thread::sleep_for (std::chrono::milliseconds (1));
                           }
                       });

    const int cycles = nimbrel::test::editorCycles (20);
    for (int i = 0; i < cycles; ++i)
    {
        // The pointer lives for one pass, so each editor is destroyed at the end of the loop body
        // while the audio thread is still inside or between blocks.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        // Some cycles stay open longer and the others close almost at once, which tries closing
        // both in the middle of start-up and after the editor has been running.
        pumpMessages (nimbrel::test::lingersOnCycle (i) ? 100 : 5);
        EXPECT_TRUE (editor->isShowing());
    }

    // The thread must be stopped and joined before releaseResources, because processBlock may not
    // run during or after it. The join also ends the thread's use of the local variables it
    // captured by reference.
    running.store (false);
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    plugin->releaseResources();
}

TEST_F (Vst3Host, StateRoundTripsBetweenInstances)
{
    // Two separate instances are needed: the values can reach the second one only through the
    // saved block.
    auto first = load();
    auto second = load();
    ASSERT_TRUE (first != nullptr && second != nullptr);

    find (*first, "Saturation")->setValueNotifyingHost (0.425f);
    // Sixteen choices span 0 to 1 in fifteen steps, so 4/15 is index 4, which reads as "Cobalt"
    // below.
    find (*first, "Model")->setValueNotifyingHost (4.0f / 15.0f);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    second->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_NEAR (find (*second, "Saturation")->getValue(), 0.425f, 1e-3f);
    EXPECT_EQ (find (*second, "Model")->getCurrentValueAsText(), "Cobalt");
}
