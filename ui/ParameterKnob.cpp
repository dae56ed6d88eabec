/*
 * Builds one rotary control out of a dial, a caption and an editable read-out, and keeps them in
 * step with a plugin parameter. Dial movements reach the parameter through the slider attachment,
 * and onValueChange refreshes the read-out. Typed text bypasses the attachment: valueTyped()
 * converts it, sets the dial silently and notifies the host itself. Both paths end in
 * updateValueText(), which writes without notification so that it does not call valueTyped() back.
 * KnobSlider adds keyboard steps, and resized() scales everything by one factor.
 */
#include "ParameterKnob.h"

#include "SaturatorLookAndFeel.h"

namespace nimbrel::ui
{

namespace
{
juce::Font makeNameFont (float size) { return makeFont (size, juce::Font::bold, 0.075f); }
} // namespace

ParameterKnob::ParameterKnob (juce::AudioProcessorValueTreeState& state, const juce::String& id, const juce::String& label,
                              std::function<juce::String (double)> toText, bool hero)
    : parameterID (id), isHero (hero), valueToText (std::move (toText)), parameter (state.getParameter (id))
{
    setComponentID ("knob-" + parameterID);

    slider.setComponentID (parameterID);
    slider.setAccessible (true);
    slider.setName (label);
    slider.setTitle (label);
    slider.setDescription (label + " parameter");
    slider.setHelpText ("Drag vertically to change. Double-click restores the default value.");
    slider.setTooltip (label);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // Angles are radians clockwise from the top: 3.926991 is 225 degrees and 8.63938 is 495, so
    // the dial sweeps 270 degrees from lower left to lower right, and a drag stops at the ends.
    slider.setRotaryParameters (3.926991f, 8.63938f, true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setScrollWheelEnabled (true);
    slider.setWantsKeyboardFocus (true);
    slider.getProperties().set ("hero", isHero);
    addAndMakeVisible (slider);

    nameLabel.setText (label.toUpperCase(), juce::dontSendNotification);
    nameLabel.setComponentID (parameterID + "-name");
    nameLabel.setJustificationType (juce::Justification::centred);
    nameLabel.setFont (makeNameFont (isHero ? 11.0f : 10.5f));
    nameLabel.setColour (juce::Label::textColourId, palette::textMuted);
    nameLabel.setInterceptsMouseClicks (false, false);
    // The slider already carries the same text as its title, so exposing the caption would
    // announce it twice.
    nameLabel.setAccessible (false);
    addAndMakeVisible (nameLabel);

    valueLabel.setComponentID (parameterID + "-value");
    valueLabel.setAccessible (true);
    valueLabel.setName (label + " value");
    valueLabel.setTitle (label + " value");
    valueLabel.setDescription ("Editable value for " + label);
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), isHero ? 35.0f : 14.0f, juce::Font::plain));
    valueLabel.setColour (juce::Label::textColourId, palette::textBright);
    valueLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    valueLabel.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    valueLabel.setColour (juce::Label::textWhenEditingColourId, palette::textBright);
    valueLabel.setColour (juce::Label::backgroundWhenEditingColourId, palette::surface);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, palette::accentLime);
    valueLabel.getProperties().set ("accentFocus", true);
    // One click opens the edit box, and losing the focus keeps the typed text. This call also
    // makes the label a focus container, so the reset below has to come after it.
    valueLabel.setEditable (true, false, false);
    valueLabel.setWantsKeyboardFocus (true);
    // An editable label makes itself a focus container, which would keep Tab inside its edit box;
    // the editor's order decides where Tab goes instead.
    valueLabel.setFocusContainerType (juce::Component::FocusContainerType::none);
    valueLabel.onEditorHide = [this]
    {
        // Keyboard users land back on the dial after typing a value and pressing Return or Escape.
        // When the edit ended because the focus moved on (Tab, a click elsewhere), it stays there.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ParameterKnob> (this)]
                                         {
                                             // The message can run after the knob has been deleted
                                             // or hidden, hence the weak pointer and the showing
                                             // test.
                                             if (safe == nullptr || ! safe->slider.isShowing())
                                                 return;
                                             auto* focused = juce::Component::getCurrentlyFocusedComponent();
                                             if (focused == nullptr || focused == &safe->valueLabel || safe->valueLabel.isParentOf (focused))
                                                 safe->slider.grabKeyboardFocus();
                                         });
    };
    addAndMakeVisible (valueLabel);

    slider.onValueChange = [this]
    {
        updateValueText();
        repaint();
    };
    valueLabel.onTextChange = [this] { valueTyped(); };

    // Created after the callbacks are in place. It gives the slider the parameter's range, value
    // and double-click default; the explicit refresh afterwards fills the read-out even if the
    // value did not change.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);
    updateValueText();
}

ParameterKnob::~ParameterKnob()
{
    slider.onValueChange = nullptr;
    valueLabel.onTextChange = nullptr;
    valueLabel.onEditorHide = nullptr;
    attachment.reset();
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    if (! isEnabled())
        return false;

    // Steps are taken in dial position, 0 to 1, not in value. On a logarithmic dial from 40 Hz to
    // 22 kHz, one Up press at 1000 Hz multiplies by 550^0.01 and gives about 1065 Hz before
    // snapping.
    const double position = valueToProportionOfLength (getValue());
    double target;
    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
        target = position + 0.01;
    else if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
        target = position - 0.01;
    else if (key.isKeyCode (juce::KeyPress::pageUpKey))
        target = position + 0.1;
    else if (key.isKeyCode (juce::KeyPress::pageDownKey))
        target = position - 0.1;
    else if (key.isKeyCode (juce::KeyPress::homeKey))
        target = 0.0;
    else if (key.isKeyCode (juce::KeyPress::endKey))
        target = 1.0;
    else
        return juce::Slider::keyPressed (key);

    // One gesture per key press, as a drag would be.
    const ScopedDragNotification gesture (*this);
    // Clamping turns Page Up at 0.95 into 1.0 instead of 1.05. The notification is synchronous so
    // that the change arrives before the gesture object above goes out of scope.
    setValue (proportionOfLengthToValue (juce::jlimit (0.0, 1.0, target)), juce::sendNotificationSync);
    return true;
}

void ParameterKnob::setAccentColour (juce::Colour colour)
{
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setColour (juce::Slider::thumbColourId, colour);
    valueLabel.setColour (juce::Label::outlineWhenEditingColourId, colour);
    repaint();
}

void ParameterKnob::setFocusOrder (int order)
{
    slider.setExplicitFocusOrder (order);
    // The offset puts the read-outs behind the dials: order 15 gives the dial 15 and its read-out
    // 115.
    valueLabel.setExplicitFocusOrder (order + 100);
}

void ParameterKnob::updateValueText()
{
    const auto value = slider.getValue();
    valueLabel.setText (valueToText ? valueToText (value) : slider.getTextFromValue (value), juce::dontSendNotification);
}

void ParameterKnob::valueTyped()
{
    const auto text = valueLabel.getText();

    if (parameter != nullptr)
    {
        // The parameter's own text rules ("1.5k", "-3 dB"), and its fallback for what it cannot read.
        const float normalised = parameter->getValueForText (text);
        // Goes through the real value because the dial's mapping may differ from the parameter's.
        // No notification is sent, since the attachment would otherwise pass the change on in
        // addition to the explicit gesture below.
        slider.setValue (parameter->convertFrom0to1 (normalised), juce::dontSendNotification);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
    else
    {
        slider.setValue (slider.getValueFromText (text), juce::dontSendNotification);
    }

    updateValueText();
}

void ParameterKnob::resized()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // The smaller ratio wins so that the design size, 240 by 268 for the hero and 106 by 126
    // otherwise, fits both ways. A 96 by 126 knob gets m = 0.906: dial 72, gap 1, name 16, value
    // 22, together 111 of the 126 pixels.
    const float m = isHero ? juce::jmin ((float) h / 268.0f, (float) w / 240.0f) : juce::jmin ((float) h / 126.0f, (float) w / 106.0f);

    const int dial = juce::roundToInt ((isHero ? 224.0f : 80.0f) * m);
    const int gap = juce::roundToInt ((isHero ? 2.0f : 1.0f) * m);
    const int nameHeight = juce::roundToInt (18.0f * m);
    const int valueHeight = juce::roundToInt (24.0f * m);
    const int inset = isHero ? 0 : juce::roundToInt (5.0f * m);

    nameLabel.setFont (makeNameFont ((isHero ? 11.0f : 10.5f) * m));
    valueLabel.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), (isHero ? 18.0f : 14.0f) * m, juce::Font::plain));

    slider.setBounds (x + w / 2 - dial / 2, y, dial, dial);
    nameLabel.setBounds (x, y + dial + gap, w, nameHeight);
    valueLabel.setBounds (x + inset, nameLabel.getBottom(), w - 2 * inset, valueHeight);
}

} // namespace nimbrel::ui
