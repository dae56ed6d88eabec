#include "ModelSelector.h"

#include "SaturatorLookAndFeel.h"

namespace nimbrel::ui
{

namespace
{
const char* const modelNames[] = { "Lustre", "Ember", "Flux", "Velvet", "Cobalt" };
constexpr int radioGroup = 16723;
} // namespace

ModelSelector::ModelSelector (juce::AudioProcessorValueTreeState& state)
{
    setComponentID ("model-selector");
    setAccessible (true);
    setTitle ("Saturation model");
    setDescription ("Selects the saturation model. Use arrow keys to navigate.");
    setHelpText ("Choose the saturation model.");
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    box.setAccessible (false);
    addChildComponent (box);

    for (int i = 0; i < 5; ++i)
    {
        const juce::String name (modelNames[i]);
        box.addItem (name, i + 1);

        auto button = std::make_unique<juce::TextButton> (name);
        button->setComponentID ("model-" + name.toLowerCase());
        button->setAccessible (true);
        button->setWantsKeyboardFocus (false);
        button->getProperties().set ("modelSegment", true);
        button->setName ("Model " + name);
        button->setTitle ("Model " + name);
        button->setDescription ("Select saturation Model " + name);
        button->setClickingTogglesState (true);
        button->setRadioGroupId (radioGroup, juce::dontSendNotification);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button->setColour (juce::TextButton::textColourOffId, palette::textBright.withAlpha (0.2f));
        button->setColour (juce::TextButton::textColourOnId, modelAccentColour (i).withAlpha (0.98f));
        button->onClick = [this, i] { select (i); };
        addAndMakeVisible (*button);
        buttons[(size_t) i] = std::move (button);
    }

    for (int i = 5; i < 16; ++i)
        box.addItem ("Reserved " + juce::String (i + 1), i + 1);

    box.onChange = [this] { showSelection(); };
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "model", box);
    showSelection();
}

ModelSelector::~ModelSelector()
{
    box.onChange = nullptr;
    for (auto& button : buttons)
        button->onClick = nullptr;
    attachment.reset();
}

void ModelSelector::select (int index)
{
    box.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void ModelSelector::showSelection()
{
    // Reserved choices show as Lustre.
    const int index = getSelectedIndex();
    const int shown = index >= 1 && index <= 4 ? index : 0;
    for (int i = 0; i < 5; ++i)
        buttons[(size_t) i]->setToggleState (i == shown, juce::dontSendNotification);
}

bool ModelSelector::keyPressed (const juce::KeyPress& key)
{
    const int index = juce::jlimit (0, 4, getSelectedIndex());
    if (key.isKeyCode (juce::KeyPress::leftKey))
    {
        select ((index + 4) % 5);
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::rightKey))
    {
        select ((index + 1) % 5);
        return true;
    }
    return false;
}

void ModelSelector::resized()
{
    auto area = getLocalBounds();
    const int width = area.getWidth() / 5;
    for (int i = 0; i < 5; ++i)
        buttons[(size_t) i]->setBounds (i == 4 ? area : area.removeFromLeft (width));
}

} // namespace nimbrel::ui
