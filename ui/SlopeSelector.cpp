/*
 * Merges two plug-in parameters, a three-way slope and an on/off switch, into one column of four
 * buttons. A click goes through segmentClicked(), which writes the parameters through their
 * attachments; the attachments call back into slopeChanged() and enabledChanged(), which update
 * the cached state, and refresh() then lights the matching button. Host automation arrives by the
 * same callbacks, so the buttons never decide their own state. If a parameter is not found, the
 * callbacks are called directly and the strip keeps that value locally.
 */
#include "SlopeSelector.h"

#include "SaturatorLookAndFeel.h"

namespace nimbrel::ui
{

namespace
{
// Segment 0 is the switch, and segment i above it stands for slope index i - 1, so "12" is slope
// 1.
const char* const segmentLabels[] = { "Off", "6", "12", "24" };
// juce::String's plain char constructor expects ASCII, so these bytes have to go through fromUTF8.
const juce::String emDash = juce::String::fromUTF8 (" \xe2\x80\x94 ");

/** One segment: the selector decides its state; it paints the lit slope in the model accent. */
class SegmentButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override
    {
        const auto bounds = getLocalBounds();
        const float x = (float) bounds.getX(), y = (float) bounds.getY(), w = (float) bounds.getWidth(), h = (float) bounds.getHeight();

        if (highlighted || down)
        {
            g.setColour (palette::surface.brighter (0.08f).withAlpha (down ? 0.42f : 0.24f));
            g.fillRect (juce::Rectangle<float> (x + 0.5f, y + 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f)));
        }

        const bool on = getToggleState();
        // Only a lit slope carries this property, so a lit "Off" stays grey and is merely brighter
        // than the unlit segments.
        const bool accented = on && getBoolProperty (*this, "accentedSelection");
        const auto grey = palette::textMuted.withSaturation (0.0f);
        g.setColour (accented ? findColour (juce::TextButton::textColourOnId).withAlpha (0.96f) : grey.withAlpha (on ? 0.9f : 0.64f));

        // The look and feel supplies weight and kerning, but the height is replaced by 38 % of the
        // segment, between 8 and 15: a 30-pixel segment gives 11.4.
        g.setFont (getLookAndFeel().getTextButtonFont (*this, getHeight()).withHeight (juce::jlimit (8.0f, 15.0f, 0.38f * h)));
        const int shift = down ? 1 : 0;
        g.drawFittedText (getButtonText(),
                          juce::Rectangle<int> (bounds.getX() + 2, bounds.getY() + 1 + shift, juce::jmax (bounds.getWidth() - 4, 0),
                                                juce::jmax (bounds.getHeight() - 2, 0)),
                          juce::Justification::centred, 1, 0.75f);

        if (hasKeyboardFocus (false))
            SaturatorLookAndFeel::drawFocusRing (g, bounds.toFloat(), findColour (juce::TextButton::textColourOnId), 2.5f);
    }

    /** Space and Return act as a click does, with the same rules and gestures. */
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (isEnabled() && (key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey)))
        {
            triggerClick();
            return true;
        }
        return juce::TextButton::keyPressed (key);
    }
};
} // namespace

SlopeSelector::SlopeSelector (juce::AudioProcessorValueTreeState& state, const juce::String& slopeID, const juce::String& enabledID,
                              const juce::String& name)
    : slopeParameterID (slopeID), enabledParameterID (enabledID), displayName (name),
      slopeParameter (state.getParameter (slopeID)), enabledParameter (state.getParameter (enabledID))
{
    setComponentID ("slope-" + slopeParameterID);
    setName (displayName + " slope");
    setTitle (displayName + " slope");
    setDescription ("Selects the " + displayName + " filter slope and toggles the selected slope on or off.");
    setHelpText ("Choose Off, 6, 12, or 24 dB per octave. Click the active slope again to turn the filter off.");
    // Not a focus container: the editor's order walks through the segments one by one.
    setFocusContainerType (juce::Component::FocusContainerType::none);

    // All four segments must exist before the attachments below, because their initial updates
    // lead to refresh(), which dereferences every one.
    for (int i = 0; i < 4; ++i)
    {
        const juce::String label (segmentLabels[i]);
        auto segment = std::make_unique<SegmentButton> (label);
        segment->setComponentID (slopeParameterID + "-" + (i == 0 ? juce::String ("off") : label));
        const auto segmentName = displayName + " " + label + (i == 0 ? juce::String() : juce::String (" dB per octave"));
        segment->setName (segmentName);
        segment->setTitle (segmentName);
        segment->setDescription (i == 0 ? "Turns " + displayName + " off." : "Selects or toggles " + label + " dB per octave for " + displayName + ".");
        segment->setTooltip (displayName + ": " + (i == 0 ? juce::String ("Off") : label + " dB/oct"));
        segment->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        segment->setMouseClickGrabsKeyboardFocus (false);
        // A click must not flip the toggle by itself; refresh() sets it from the parameters, so
        // exactly one segment is lit.
        segment->setClickingTogglesState (false);
        segment->setWantsKeyboardFocus (true);
        segment->setColour (juce::TextButton::textColourOnId, palette::accentLime);
        segment->onClick = [this, i] { segmentClicked (i); };
        addAndMakeVisible (*segment);
        segments[(size_t) i] = std::move (segment);
    }

    // getParameter returns null for an unknown ID. The strip then starts at slope index 2 with the
    // filter off, and clicks change only the cached values.
    if (slopeParameter != nullptr)
    {
        slopeAttachment = std::make_unique<juce::ParameterAttachment> (*slopeParameter, [this] (float value) { slopeChanged (value); });
        slopeAttachment->sendInitialUpdate();
    }
    else
    {
        slopeIndex = 2;
        refresh();
    }

    if (enabledParameter != nullptr)
    {
        enabledAttachment = std::make_unique<juce::ParameterAttachment> (*enabledParameter, [this] (float value) { enabledChanged (value); });
        enabledAttachment->sendInitialUpdate();
    }
    else
    {
        filterEnabled = false;
        refresh();
    }
}

SlopeSelector::~SlopeSelector()
{
    // No click may reach this object while it is being taken apart. The attachments go next, while
    // the segments that their callbacks refresh still exist.
    for (auto& segment : segments)
        segment->onClick = nullptr;
    enabledAttachment.reset();
    slopeAttachment.reset();
}

void SlopeSelector::slopeChanged (float value)
{
    // The attachment passes the parameter's real value, not its 0 to 1 form. It is rounded and
    // held to 0 to 2, so 1.4 becomes 1 and 3 becomes 2; NaN or infinity falls back to 2, the 24 dB
    // slope.
    slopeIndex = std::isfinite (value) ? juce::jlimit (0, 2, (int) std::round (value)) : 2;
    refresh();
}

void SlopeSelector::enabledChanged (float value)
{
    // NaN and infinity count as off.
    filterEnabled = std::isfinite (value) && value >= 0.5f;
    refresh();
}

void SlopeSelector::switchFilter (bool on)
{
    // A complete gesture lets the host record the click as one self-contained change. The cached
    // flag is updated by the attachment's callback, not here.
    if (enabledAttachment != nullptr)
        enabledAttachment->setValueAsCompleteGesture (on ? 1.0f : 0.0f);
    else
        enabledChanged (on ? 1.0f : 0.0f);
}

void SlopeSelector::segmentClicked (int index)
{
    if (index == 0)
    {
        // Clicking "Off" when the filter is already off writes nothing to the parameter.
        if (filterEnabled)
            switchFilter (false);
        refresh();
        return;
    }

    const int slope = index - 1;
    if (filterEnabled && slope == slopeIndex)
    {
        // Clicking the lit slope switches the filter off; the slope choice stays.
        switchFilter (false);
        refresh();
        return;
    }

    // The slope is written before the switch, so a filter that was off comes on with the new slope
    // already chosen. From off with slope 2, clicking "12" writes slope 1 and then on. Clicking
    // "24" instead matches the stored slope and only switches on.
    if (filterEnabled || slope != slopeIndex)
    {
        if (slopeAttachment != nullptr)
            slopeAttachment->setValueAsCompleteGesture ((float) slope);
        else
            slopeChanged ((float) slope);
    }

    if (! filterEnabled)
        switchFilter (true);

    refresh();
}

void SlopeSelector::refresh()
{
    for (int i = 0; i < 4; ++i)
    {
        auto& segment = *segments[(size_t) i];
        const juce::String label (segmentLabels[i]);
        bool on;

        if (i == 0)
        {
            // Off lights segment 0; otherwise the one at slopeIndex + 1 is lit, so the two
            // branches can never light two segments at once.
            on = ! filterEnabled;
            segment.getProperties().set ("accentedSelection", false);
            segment.setTooltip (displayName + ": Off" + emDash + (on ? "Selected" : "click to turn Off"));
        }
        else
        {
            on = filterEnabled && i - 1 == slopeIndex;
            segment.getProperties().set ("accentedSelection", on);
            segment.setTooltip (displayName + ": " + label + " dB/oct" + emDash
                                + (on ? "On; click to turn Off" : filterEnabled ? "click to select" : "click to turn On and select"));
        }

        // Sending no notification keeps this update from being taken for a click and coming back
        // through the button's listeners.
        segment.setToggleState (on, juce::dontSendNotification);
        segment.repaint();
    }
}

void SlopeSelector::setAccentColour (juce::Colour colour)
{
    // The segments use this colour for a lit slope's text and for their focus ring.
    for (auto& segment : segments)
        segment->setColour (juce::TextButton::textColourOnId, colour);
    repaint();
}

void SlopeSelector::setFocusOrderBase (int order)
{
    // The strip takes four consecutive orders, so the next control must start at order + 4 or
    // later. JUCE reads 0 as no explicit order, so the base should be at least 1.
    for (int i = 0; i < 4; ++i)
        segments[(size_t) i]->setExplicitFocusOrder (order + i);
}

void SlopeSelector::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const juce::Rectangle<float> r (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                                    juce::jmax (bounds.getHeight() - 1.0f, 0.0f));
    const float corner = juce::jmin (0.24f * r.getHeight(), 4.0f);

    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.fillRoundedRectangle (r, corner);
    g.setColour (palette::outline.withAlpha (0.78f));
    g.drawRoundedRectangle (r, corner, 1.0f);
    // The dividers fall on the quarter heights, where resized() puts the segment edges: at 80
    // pixels high they are drawn at 20, 40 and 60.
    for (int j = 1; j <= 3; ++j)
        g.drawHorizontalLine (juce::roundToInt (bounds.getY() + 0.5f + 0.25f * (float) j * r.getHeight()), r.getX() + 3.0f, r.getRight() - 3.0f);
}

void SlopeSelector::resized()
{
    const int w = getWidth(), h = getHeight();
    // Each height is the difference of two rounded-down edges, so the segments meet without gaps
    // and fill the strip whatever the remainder: 82 pixels split into 20, 21, 20 and 21.
    for (int i = 0; i < 4; ++i)
        segments[(size_t) i]->setBounds (0, (i * h) / 4, w, ((i + 1) * h) / 4 - (i * h) / 4);
}

} // namespace nimbrel::ui
