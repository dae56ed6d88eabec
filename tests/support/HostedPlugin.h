#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace nimbrel::test
{

/** A hosted plug-in's parameter by its display name, as a host's generic editor finds it. */
inline juce::AudioProcessorParameter* findParameterByName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

/** Tests of the built module in one plug-in format, through JUCE's hosting of that format. The
    derived fixture's SetUp fills `descriptions` with exactly the module under test. */
template <typename Format>
class HostedPluginTest : public ::testing::Test
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*descriptions[0], rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        return findParameterByName (plugin, name);
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Format format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

/** Streams noise through a plug-in already prepared for this block size; the given channel must
    come out as the input delayed by exactly the latency of 110 samples. */
inline void expectDelayedCopyOfNoise (juce::AudioPluginInstance& plugin, int block, int channelToCheck)
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.9f, 0.9f);
    std::vector<float> input ((size_t) (8 * block)), output;
    for (auto& sample : input)
        sample = noise (random);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, block);
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, block);
        plugin.processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (channelToCheck), buffer.getReadPointer (channelToCheck) + block);
    }
    plugin.releaseResources();

    for (size_t i = 0; i < output.size(); ++i)
        ASSERT_EQ (output[i], i < 110 ? 0.0f : input[i - 110]) << i;
}

} // namespace nimbrel::test
