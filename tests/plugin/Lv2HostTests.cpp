// Loads the built LV2 bundle through JUCE's LV2 hosting (lilv underneath), as an LV2 host would.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "support/HostedPlugin.h"
#include "support/ModulePaths.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
class Lv2Host : public nimbrel::test::HostedPluginTest<juce::LV2PluginFormat>
{
protected:
    void SetUp() override
    {
        const juce::File bundle (NIMBREL_MODULE_PATH (NIMBREL_LV2_BUNDLE));
        ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").existsAsFile()) << bundle.getFullPathName();

        // Only the freshly built bundle's folder is searched, not whatever the machine has installed.
        const auto uris = format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
        ASSERT_TRUE (uris.contains (NIMBREL_LV2_URI)) << uris.joinIntoString (", ");
        format.findAllTypesForFile (descriptions, NIMBREL_LV2_URI);
        ASSERT_EQ (descriptions.size(), 1);
    }

    /** LV2 carries parameter changes in both directions with the audio: run a few silent blocks
        so that they arrive. */
    static void exchangeParameters (juce::AudioPluginInstance& plugin, int blocks = 4)
    {
        constexpr int block = 256;
        plugin.setPlayConfigDetails (2, 2, 48000.0, block);
        plugin.prepareToPlay (48000.0, block);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);
        }
    }
};
} // namespace

TEST_F (Lv2Host, ScanFindsTheEffectWithItsIdentity)
{
    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "Nimbrel Saturator");
    EXPECT_EQ (description.fileOrIdentifier, NIMBREL_LV2_URI);
    EXPECT_EQ (description.pluginFormatName, "LV2");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (Lv2Host, ProcessesWithItsLatencyAndADryPathDelayedByExactly110)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    for (const auto* name : { "Saturation", "Model", "Input", "Low Cut", "High Cut", "Makeup", "Mix" })
        EXPECT_NE (find (*plugin, name), nullptr) << name;

    // Mix 0: the output is the input, delayed by the plug-in's latency. The settings reach the
    // plug-in with the first blocks; silence runs until the mix has glided to 0.
    find (*plugin, "Mix")->setValueNotifyingHost (0.0f);
    find (*plugin, "Saturation")->setValueNotifyingHost (1.0f);
    constexpr int block = 256;
    exchangeParameters (*plugin, 40);
    EXPECT_EQ (plugin->getLatencySamples(), 110);

    nimbrel::test::expectDelayedCopyOfNoise (*plugin, block, 1);
}

TEST_F (Lv2Host, StateRoundTripsBetweenInstances)
{
    auto first = load();
    auto second = load();
    ASSERT_TRUE (first != nullptr && second != nullptr);

    find (*first, "Saturation")->setValueNotifyingHost (0.425f);
    find (*first, "Model")->setValueNotifyingHost (4.0f / 15.0f);
    exchangeParameters (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    second->setStateInformation (state.getData(), (int) state.getSize());
    exchangeParameters (*second);

    EXPECT_NEAR (find (*second, "Saturation")->getValue(), 0.425f, 1e-3f);
    EXPECT_EQ (find (*second, "Model")->getCurrentValueAsText(), "Cobalt");

    // A blob that is not a state changes nothing.
    const char garbage[] = "not a state";
    second->setStateInformation (garbage, (int) sizeof (garbage));
    exchangeParameters (*second);
    EXPECT_EQ (find (*second, "Model")->getCurrentValueAsText(), "Cobalt");
}
