/*
 * Draws a pill-shaped button with a small lamp and a text label, and fixes at construction whether
 * it can be operated or only looked at. One flag sets its mouse, keyboard and accessibility
 * behaviour in the constructor, and the painting code reads it again so that a display-only pill
 * shows no hover, press or focus feedback. The lamp follows the button's toggle state, which JUCE
 * flips on a click when the pill is interactive.
 */
#include "QualityBadge.h"

#include "SaturatorLookAndFeel.h"

namespace nimbrel::ui
{

QualityBadge::QualityBadge (bool isInteractive) : juce::Button ("16X HQ"), interactive (isInteractive)
{
    setButtonText ("16X HQ");
    setClickingTogglesState (interactive);
    setWantsKeyboardFocus (interactive);
    setMouseClickGrabsKeyboardFocus (false);
    // A display-only pill lets clicks fall through to whatever lies behind it.
    setInterceptsMouseClicks (interactive, false);
    setAccessible (interactive);
    if (interactive)
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool QualityBadge::keyPressed (const juce::KeyPress& key)
{
    // Space takes the same route as a mouse click, so the toggle and its listeners behave alike;
    // other keys go to juce::Button.
    if (interactive && isEnabled() && key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        triggerClick();
        return true;
    }
    return juce::Button::keyPressed (key);
}

void QualityBadge::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    const float s = bounds.getHeight() / 34.0f;
    const juce::Rectangle<float> r (bounds.getX() + 0.7f * s, bounds.getY() + 0.7f * s, juce::jmax (bounds.getWidth() - 1.4f * s, 0.0f),
                                    juce::jmax (bounds.getHeight() - 1.4f * s, 0.0f));
    // Lamp and text scale by o, the strokes by s: a badge 34 pixels high gives s = 1, r 32.6 high
    // and o = 32.6 / 38.6, about 0.84.
    const float o = juce::jlimit (0.65f, 1.75f, r.getHeight() / 38.6f);
    const float corner = r.getHeight() / 2.0f;

    const bool focused = interactive && hasKeyboardFocus (false);
    const bool hovered = interactive && highlighted;
    const bool pressed = interactive && down;

    g.setColour (palette::surface.withAlpha (pressed ? 0.92f : 0.74f));
    g.fillRoundedRectangle (r, corner);
    g.setColour (focused ? palette::textMuted.withAlpha (0.86f) : hovered ? palette::textMuted.withAlpha (0.48f) : palette::outline.withAlpha (0.84f));
    g.drawRoundedRectangle (r, corner, s);

    const float a = 7.0f * o;
    const juce::Rectangle<float> lamp (r.getX() + 17.0f * o - a / 2.0f, r.getCentreY() - a / 2.0f, a, a);
    // A new button's toggle state is false, so the lamp starts lit; toggling it on leaves a dark,
    // outlined disc.
    if (getToggleState())
    {
        g.setColour (palette::background.withAlpha (0.9f));
        g.fillEllipse (lamp);
        g.setColour (palette::textMuted.withAlpha (0.46f));
        g.drawEllipse (lamp.reduced (0.5f * o), o);
    }
    else
    {
        g.setColour (palette::accentLime);
        g.fillEllipse (lamp);
    }

    if (focused)
        SaturatorLookAndFeel::drawFocusRing (g, bounds, accent, corner);

    g.setColour (palette::textMuted);
    g.setFont (makeFont (11.0f * o, juce::Font::bold, 0.075f));
    const float textLeft = r.getX() + 32.0f * o;
    g.drawText (getButtonText(),
                juce::Rectangle<int> (juce::roundToInt (textLeft), juce::roundToInt (r.getY()), juce::roundToInt (juce::jmax (r.getRight() - textLeft, 0.0f)),
                                      juce::roundToInt (r.getHeight())),
                juce::Justification::centredLeft, false);
}

void QualityBadge::setAccentColour (juce::Colour colour)
{
    // Only the focus ring uses this colour; the lit lamp stays lime.
    accent = colour;
    repaint();
}

} // namespace nimbrel::ui
