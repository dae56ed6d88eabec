#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace nimbrel::ui
{

/** A rotary control for one continuous parameter: the dial, its caption and an editable read-out
    that accepts typed values through the parameter's own text rules. */
class ParameterKnob : public juce::Component
{
public:
    ParameterKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID, const juce::String& label,
                   std::function<juce::String (double)> valueToText, bool isHero);
    ~ParameterKnob() override;

    void setAccentColour (juce::Colour colour);
    void setFocusOrder (int order);

    juce::Slider& getSlider() noexcept { return slider; }
    juce::Label& getValueLabel() noexcept { return valueLabel; }
    juce::Label& getNameLabel() noexcept { return nameLabel; }

    void resized() override;

private:
    void updateValueText();
    void valueTyped();

    juce::String parameterID;
    bool isHero;
    std::function<juce::String (double)> valueToText;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::Slider slider;
    juce::Label nameLabel, valueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnob)
};

} // namespace nimbrel::ui
