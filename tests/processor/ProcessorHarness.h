#pragma once

#include "processor/PluginProcessor.h"

#include <functional>
#include <vector>

namespace nimbrel::test
{

/** Streams a mono signal (copied to every channel) through a processor in host blocks.
    The processor is prepared on the first run, so parameters set before it start without glides. */
struct ProcessorHarness
{
    explicit ProcessorHarness (double rate = 48000.0, int maximumBlock = 512, int channels = 2)
        : sampleRate (rate), maximumBlockSize (maximumBlock), numChannels (channels)
    {
        if (channels == 1)
        {
            const auto mono = juce::AudioChannelSet::mono();
            processor.setBusesLayout ({ { mono }, { mono } });
        }
    }

    void prepare()
    {
        processor.prepareToPlay (sampleRate, maximumBlockSize);
        prepared = true;
    }

    void set (const char* id, float value)
    {
        auto* parameter = processor.getValueTreeState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** `bypassed (blockStart)` decides per block whether the bypassed path runs. */
    std::vector<float> run (const std::vector<float>& input, int hostBlock,
                            const std::function<bool (size_t)>& bypassed = [] (size_t) { return false; })
    {
        if (! prepared)
            prepare();

        std::vector<float> output;
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input.size(); start += (size_t) hostBlock)
        {
            const int n = (int) std::min ((size_t) hostBlock, input.size() - start);
            juce::AudioBuffer<float> buffer (numChannels, n);
            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom (c, 0, input.data() + start, n);
            if (bypassed (start))
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }
        return output;
    }

    NimbrelSaturatorAudioProcessor processor;
    double sampleRate;
    int maximumBlockSize;
    int numChannels;
    bool prepared = false;
};

} // namespace nimbrel::test
