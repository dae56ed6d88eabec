/*
 * Shows the model choice as five buttons while a hidden combo box holds the actual selection. A
 * click or arrow key changes the box, and the attachment carries that to the "model" parameter.
 * Parameter changes from elsewhere arrive at the box the same way in reverse. Either route ends in
 * box.onChange, which calls refresh to set the toggles and start the timer that fades the names.
 * Buttons therefore follow the box and never write the parameter themselves.
 */
#include "ModelSelector.h"

#include "SaturatorLookAndFeel.h"

namespace nimbrel::ui
{

namespace
{
// The order is the parameter's choice order: the position here is the box index, the button index
// and the accent colour index.
const char* const modelNames[] = { "Lustre", "Ember", "Flux", "Velvet", "Cobalt" };
constexpr int radioGroup = 16723;

/** A model's name, its colour moving from dim to the model accent with its highlight. */
class ModelButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    // Runs from 0 (dim) to 1 (full accent). The selector writes it and must call repaint itself.
    float highlight = 0.0f;

    void paintButton (juce::Graphics& g, bool, bool) override
    {
        const auto colour = findColour (juce::TextButton::textColourOffId).interpolatedWith (findColour (juce::TextButton::textColourOnId), highlight);
        g.setColour (colour.withMultipliedAlpha (isEnabled() ? 1.0f : 0.45f));
        // Text takes 31 % of the button height within 10.5 to 21: a 44 pixel button gives 13.64.
        const float height = juce::jlimit (10.5f, 21.0f, 0.31f * (float) getHeight());
        g.setFont (getLookAndFeel().getTextButtonFont (*this, getHeight()).withHeight (height).withExtraKerningFactor (0.045f));
        g.drawFittedText (getButtonText(),
                          juce::Rectangle<int> (7, 2, juce::jmax (getWidth() - 14, 0), juce::jmax (getHeight() - 4, 0)), juce::Justification::centred,
                          1, 0.8f);
    }
};
} // namespace

ModelSelector::ModelSelector (juce::AudioProcessorValueTreeState& state)
{
    setComponentID ("model-selector");
    setAccessible (true);
    setTitle ("Saturation model");
    setDescription ("Selects the saturation model. Use arrow keys to navigate.");
    setHelpText ("Choose the saturation model.");
    // One stop for Tab (its buttons take no focus); the arrow keys move between the models.
    setWantsKeyboardFocus (true);

    // Assistive technology should meet the five buttons, not the hidden box behind them.
    box.setAccessible (false);
    addChildComponent (box);

    for (int i = 0; i < 5; ++i)
    {
        const juce::String name (modelNames[i]);
        // Item ids start at 1 because a combo box uses id 0 for "nothing selected".
        box.addItem (name, i + 1);

        auto button = std::make_unique<ModelButton> (name);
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

    // The attachment scales the normalised parameter by the number of items, so the box needs all
    // 16 choices. Choice 2 of 0 to 15 is 2/15, and times 15 that is 2; with five items it would be
    // 2/15 * 4 = 0.53 and pick item 1.
    for (int i = 5; i < 16; ++i)
        box.addItem ("Reserved " + juce::String (i + 1), i + 1);

    box.onChange = [this] { refresh (true); };
    // Connecting sets the box from the parameter and can call refresh at once, so the buttons must
    // already exist. The refresh below then ends that fade, and the editor opens with the final
    // highlights.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, "model", box);
    refresh (false);
}

ModelSelector::~ModelSelector()
{
    // Timer and callbacks go first so that nothing calls back into a half-destroyed selector. The
    // attachment unregisters from box and so must go while box still exists.
    stopTimer();
    box.onChange = nullptr;
    for (auto& button : buttons)
        button->onClick = nullptr;
    attachment.reset();
}

int ModelSelector::shownIndex() const
{
    // Reserved choices show as Lustre.
    const int index = getSelectedIndex();
    // No selection (-1) also becomes 0, so callers can use the result as a button index without a
    // check. The stored choice is left as it is.
    return index >= 0 && index <= 4 ? index : 0;
}

void ModelSelector::select (int index)
{
    // Synchronous notification runs the attachment and refresh before this returns.
    if (index >= 0 && index < 5)
        box.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void ModelSelector::refresh (bool animate)
{
    const int selected = shownIndex();
    // Toggles change at once and silently, so no click handler runs; only the highlight is faded.
    for (int i = 0; i < 5; ++i)
        buttons[(size_t) i]->setToggleState (i == selected, juce::dontSendNotification);

    if (animate)
    {
        startTimerHz (60);
    }
    else
    {
        stopTimer();
        for (int i = 0; i < 5; ++i)
        {
            auto& button = static_cast<ModelButton&> (*buttons[(size_t) i]);
            highlightAmount[(size_t) i] = i == selected ? 1.0f : 0.0f;
            // Buttons whose highlight stays the same are not repainted.
            if (std::abs (button.highlight - highlightAmount[(size_t) i]) > 1.0e-6f)
            {
                button.highlight = highlightAmount[(size_t) i];
                button.repaint();
            }
        }
    }

    repaint();
}

void ModelSelector::timerCallback()
{
    // A first-order fade (time constant about 0.1 s at 60 Hz) that stops itself.
    const int selected = shownIndex();
    bool moving = false;

    for (int i = 0; i < 5; ++i)
    {
        auto& amount = highlightAmount[(size_t) i];
        const float target = i == selected ? 1.0f : 0.0f;
        const float d = target - amount;

        if (std::abs (d) > 0.002f)
        {
            // Each tick closes 16 % of the gap, leaving 0.84 of it. A full fade gets within 0.002
            // after 36 ticks, about 0.6 s, and then snaps to the exact target so the timer can
            // stop.
            amount += 0.16f * d;
            moving = true;
        }
        else
        {
            amount = target;
        }

        auto& button = static_cast<ModelButton&> (*buttons[(size_t) i]);
        const float highlight = juce::jlimit (0.0f, 1.0f, amount);
        if (std::abs (button.highlight - highlight) > 1.0e-6f)
        {
            button.highlight = highlight;
            button.repaint();
        }
    }

    if (! moving)
        stopTimer();
}

bool ModelSelector::keyPressed (const juce::KeyPress& key)
{
    const int selected = shownIndex();
    if (key.isKeyCode (juce::KeyPress::leftKey))
    {
        // Adding 4 steps back by one without a negative remainder: from 0 it gives 4. Starting
        // from shownIndex, a reserved choice steps as if it were the first model.
        box.setSelectedItemIndex ((selected + 4) % 5, juce::sendNotificationSync);
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::rightKey))
    {
        box.setSelectedItemIndex ((selected + 1) % 5, juce::sendNotificationSync);
        return true;
    }
    return false;
}

void ModelSelector::resized()
{
    const auto bounds = getLocalBounds();
    for (int i = 0; i < 5; ++i)
    {
        // Both edges come from the same formula, so neighbours meet without gaps and rounding
        // spreads out: a width of 503 gives 100, 101, 100, 101, 101.
        const int left = bounds.getX() + (i * bounds.getWidth()) / 5;
        const int right = bounds.getX() + ((i + 1) * bounds.getWidth()) / 5;
        buttons[(size_t) i]->setBounds (left, bounds.getY(), right - left, bounds.getHeight());
    }
    box.setBounds ({});
}

void ModelSelector::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the buttons so they cannot cover the ring; false means that focus on a child
    // does not count.
    if (hasKeyboardFocus (false))
        SaturatorLookAndFeel::drawFocusRing (g, getLocalBounds().toFloat(), modelAccentColour (shownIndex()),
                                             9.0f * juce::jlimit (0.75f, 1.5f, (float) getHeight() / 44.0f));
}

// The ring depends on focus alone, so each focus change needs its own repaint.
void ModelSelector::focusGained (FocusChangeType) { repaint(); }
void ModelSelector::focusLost (FocusChangeType) { repaint(); }

void ModelSelector::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth() - 1.0f, h = bounds.getHeight() - 1.0f;
    if (w <= 0.0f || h <= 0.0f)
        return;

    // The half-pixel inset keeps the one-pixel outline inside the component.
    const juce::Rectangle<float> r (bounds.getX() + 0.5f, bounds.getY() + 0.5f, w, h);
    const float k = juce::jlimit (0.75f, 1.5f, h / 44.0f);
    const float corner = 9.0f * k;

    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.fillRoundedRectangle (r, corner);
    g.setColour (juce::Colours::white.withAlpha (0.075f));
    g.drawRoundedRectangle (r, corner, k);

    g.setColour (juce::Colours::white.withAlpha (0.055f));
    // Dividers sit at each fifth of the width and stop one corner radius short of the top and
    // bottom.
    for (int j = 1; j <= 4; ++j)
        g.drawVerticalLine (juce::roundToInt (bounds.getX() + 0.5f + (float) j * w / 5.0f), r.getY() + corner, r.getY() + h - corner);
}

} // namespace nimbrel::ui
