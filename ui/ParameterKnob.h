#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace nimbrel::ui
{

/** The knob's dial. From the keyboard it moves in its own position mapping (a logarithmic dial
    steps evenly per octave): the arrow keys by 1 % of its travel, Page Up and Page Down by 10 %,
    Home and End to the ends, each step one gesture for the host. */
class KnobSlider : public juce::Slider
{
public:
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType) override { repaint(); }
    void focusLost (FocusChangeType) override { repaint(); }
};

/** The knob's editable read-out. Tab moves on from it (and from its edit box) in the order of the
    window it sits in, not in one of its own as a plain label's would. */
class ValueLabel : public juce::Label
{
public:
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override
    {
        if (auto* parent = getParentComponent())
            return parent->createKeyboardFocusTraverser();
        return juce::Label::createKeyboardFocusTraverser();
    }
};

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
    KnobSlider slider;
    juce::Label nameLabel;
    ValueLabel valueLabel;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnob)
};

} // namespace nimbrel::ui
