#pragma once

#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace nimbrel::ui
{

/** Two thin sample-peak bars (left, right) for the final output, with hold marks and a clip bar.
    Subscribes to the processor's peak meter while it exists. */
class OutputMeter : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    explicit OutputMeter (NimbrelSaturatorAudioProcessor& processor);
    ~OutputMeter() override;

    void paint (juce::Graphics& g) override;

    /** One 30 Hz step: drain the peaks, move the bars and holds, repaint if anything changed. */
    void tick();

    float getLevelDb (int channel) const noexcept { return levels[channel]; }
    float getHoldDb (int channel) const noexcept { return holds[channel]; }
    int getClipTicks() const noexcept { return clipTicks; }

private:
    void timerCallback() override { tick(); }

    NimbrelSaturatorAudioProcessor& processor;
    uint32_t epoch = 0;
    float levels[2] { -60.0f, -60.0f }, holds[2] { -60.0f, -60.0f };
    int holdTicks[2] {};
    int clipTicks = 0;
};

} // namespace nimbrel::ui
