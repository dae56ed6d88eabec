/*
 * Supplies the shared drawing style: default colours, font sizing, labels, rotary dials, the
 * resize corner and the focus ring. The constructor registers fallback colours, and the draw
 * methods look most of them up through the component, so a widget can override its accent with
 * setColour. Components also pass hints as named bool properties, such as "hero" or "accentFocus",
 * which the drawing code reads through one helper. The label and dial methods scale their geometry
 * from the size they are given and clamp it, so tiny or empty bounds give no negative sizes.
 */
#include "SaturatorLookAndFeel.h"

namespace nimbrel::ui
{

juce::Font makeFont (float height, int styleFlags, float kerningFactor)
{
    // The kerning factor is a proportion of the font height, so the letter spacing grows with the
    // text.
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, styleFlags).withExtraKerningFactor (kerningFactor);
}

bool getBoolProperty (const juce::Component& component, const juce::Identifier& name)
{
    // getVarPointer returns null for a property that was never set, so an absent hint reads as
    // false without being added to the component.
    const auto* value = component.getProperties().getVarPointer (name);
    return value != nullptr && (bool) *value;
}

juce::Colour modelAccentColour (int modelIndex)
{
    switch (modelIndex)
    {
        case 1: return palette::accentAmber;
        case 2: return juce::Colour (0xFFB894FF);
        case 3: return juce::Colour (0xFFF0A6B8);
        case 4: return juce::Colour (0xFF6FB7FF);
        // Index 0 and anything outside 1 to 4, such as a selector's -1 for no choice, end up here.
        default: return palette::accentLime;
    }
}

SaturatorLookAndFeel::SaturatorLookAndFeel()
{
    using namespace palette;
    setColour (juce::Slider::rotarySliderOutlineColourId, outline);
    // This is the accent drawRotarySlider looks up; a slider that sets its own colour under this
    // ID replaces the lime.
    setColour (juce::Slider::rotarySliderFillColourId, accentLime);
    setColour (juce::Slider::thumbColourId, accentLime);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxTextColourId, textBright);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, textBright);
    setColour (juce::TextButton::buttonColourId, surface);
    setColour (juce::TextButton::buttonOnColourId, accentLime.withAlpha (0.18f));
    setColour (juce::TextButton::textColourOffId, textMuted);
    setColour (juce::TextButton::textColourOnId, textBright);
    setColour (juce::ResizableWindow::backgroundColourId, background);
    setColour (juce::TooltipWindow::backgroundColourId, surface);
    setColour (juce::TooltipWindow::textColourId, textBright);
    setColour (juce::TooltipWindow::outlineColourId, outline);
}

juce::Font SaturatorLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    const bool segment = getBoolProperty (button, "modelSegment");
    // The text is 40 % of the button height, held between 9 and the cap: 30 pixels give 12, 20
    // give 9 rather than 8, and 40 give 13 for a model segment or 14 for other buttons.
    const float size = juce::jmax (9.0f, juce::jmin ((float) buttonHeight * 0.4f, segment ? 13.0f : 14.0f));
    return makeFont (size, juce::Font::bold, segment ? 0.045f : 0.02f);
}

namespace
{
// Label fonts never drop below 9 pixels nor grow beyond 78 % of the label's height (unless that
// is below 9).
float labelFontSize (const juce::Label& label)
{
    const auto font = label.getFont();
    // A label 20 pixels high caps its text at 15.6, so an 18-point-high font is drawn at 15.6. At
    // 10 pixels high, 78 % would be 7.8 and the cap stays at 9.
    const float cap = juce::jmax (0.78f * (float) label.getHeight(), 9.0f);
    return font.getHeight() < 9.0f ? 9.0f : juce::jmin (cap, font.getHeight());
}
} // namespace

juce::Font SaturatorLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto font = label.getFont();
    // Only the size, boldness and kerning of the label's own font survive; its typeface is
    // replaced by the default sans-serif, and other styles such as italic are dropped.
    return makeFont (labelFontSize (label), font.isBold() ? juce::Font::bold : juce::Font::plain, font.getExtraKerningFactor());
}

void SaturatorLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto bounds = label.getLocalBounds().toFloat();
    const auto background = label.findColour (juce::Label::backgroundColourId);
    if (background.getAlpha() != 0)
    {
        g.setColour (background);
        g.fillRoundedRectangle (bounds, 5.0f);
    }

    const float alpha = label.isEnabled() ? 1.0f : 0.42f;

    // While a label is being edited, its text editor shows the text, so drawing it here too would
    // put two copies on top of each other.
    if (! label.isBeingEdited())
    {
        const auto font = getLabelFont (label);
        const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);
        // The number of lines allowed is what the area holds, rounded and at least one: 40 pixels
        // of height with a 15-pixel font give 2.67, so up to 3 lines.
        g.drawFittedText (label.getText(), area, label.getJustificationType(),
                          juce::jmax (1, juce::roundToInt ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
    }

    const auto outlineColour = label.findColour (juce::Label::outlineColourId);
    if (outlineColour.getAlpha() != 0)
    {
        g.setColour (outlineColour.withMultipliedAlpha (alpha));
        // The half-pixel inset centres the 1-pixel stroke inside the label's edge, so it isn't
        // clipped; the width and height are floored at zero for tiny labels.
        g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f),
                                juce::jmax (bounds.getHeight() - 1.0f, 0.0f), 5.0f, 1.0f);
    }

    if (label.hasKeyboardFocus (false) && ! label.isBeingEdited() && ! getBoolProperty (label, "suppressFocusOutline"))
    {
        // Labels that follow the model ("accentFocus") take its accent, which they keep as their
        // editing outline; others the default lime.
        const auto accent = getBoolProperty (label, "accentFocus") ? label.findColour (juce::Label::outlineWhenEditingColourId) : palette::accentLime;
        g.setColour (accent.withAlpha (0.78f));
        g.drawRoundedRectangle (bounds.getX() + 1.5f, bounds.getY() + 1.5f, juce::jmax (bounds.getWidth() - 3.0f, 0.0f),
                                juce::jmax (bounds.getHeight() - 3.0f, 0.0f), 4.0f, 1.0f);
    }
}

void SaturatorLookAndFeel::drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent, float cornerSize)
{
    // The 1.5-pixel stroke is centred on the inset edge, so it stays 0.75 pixels inside the area
    // and is not clipped. An area 3 pixels or less in either direction leaves nothing to outline.
    const auto ring = area.reduced (1.5f);
    if (ring.isEmpty())
        return;
    g.setColour (accent.withAlpha (0.9f));
    g.drawRoundedRectangle (ring, cornerSize, 1.5f);
}

void SaturatorLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    g.setColour (isMouseDragging ? palette::accentLime.withAlpha (0.9f)
                 : isMouseOver   ? palette::accentLime.withAlpha (0.66f)
                                 : palette::textMuted.withAlpha (0.36f));

    // Three parallel diagonal ticks of equal length step inwards from the bottom-right corner, 4
    // pixels apart on each axis; the outermost is the thickest.
    for (int i = 0; i < 3; ++i)
    {
        const float o = 4.0f * (float) i;
        g.drawLine ((float) w - 4.5f - o - 3.0f, (float) h - 4.5f - o, (float) w - 4.5f - o, (float) h - 4.5f - o - 3.0f, i == 0 ? 1.4f : 1.0f);
    }
}

void SaturatorLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
                                             float endAngle, juce::Slider& slider)
{
    // Restores the graphics state on every way out, including the early return below.
    juce::Graphics::ScopedSaveState saved (g);

    const bool hero = getBoolProperty (slider, "hero");
    const bool enabled = slider.isEnabled();
    const float p = juce::jlimit (0.0f, 1.0f, position);
    const float valueAngle = startAngle + p * (endAngle - startAngle);
    const auto accent = slider.findColour (juce::Slider::rotarySliderFillColourId).withMultipliedAlpha (enabled ? 1.0f : 0.35f);

    // The scale is 1 at the nominal size, 224 pixels for a hero dial and 80 for others, and it
    // multiplies the margins, strokes and insets below. The clamp keeps strokes visible on small
    // dials and stops them growing without end on large ones.
    const float k = juce::jlimit (0.75f, 1.5f, (float) juce::jmin (width, height) / (hero ? 224.0f : 80.0f));
    const float e = k * (hero ? 8.0f : 6.0f);
    const float availableWidth = juce::jmax ((float) width - 2.0f * e, 0.0f);
    const float availableHeight = juce::jmax ((float) height - 2.0f * e, 0.0f);
    // The dial is the largest circle that fits inside the margin e, centred in the given area. A
    // 224-pixel hero has k = 1 and e = 8, hence d = 208 and r = 104.
    const float d = juce::jmax (juce::jmin (availableWidth, availableHeight), 0.0f);
    const float left = (float) x + e + (availableWidth - d) / 2.0f;
    const float top = (float) y + e + (availableHeight - d) / 2.0f;
    const float r = d / 2.0f;
    const float cx = left + r, cy = top + r;

    // Too small to draw a dial, and no focus ring is drawn either. An ordinary dial reaches this
    // at a side of 15 pixels: the margin is 4.5 on each side, which leaves d = 6.
    if (r <= 3.0f)
        return;

    if (hero)
    {
        // Eleven dots mark each tenth of the travel, just outside the dial in the margin. Those up
        // to the current position are lit: at p = 0.5 that is six, 0 to 5.
        for (int i = 0; i <= 10; ++i)
        {
            const float q = (float) i / 10.0f;
            const float a = startAngle + q * (endAngle - startAngle);
            const float radius = r + 2.5f * k;
            const float dot = 1.8f * k;
            g.setColour (q <= p ? accent.withAlpha (0.52f) : palette::outline.withAlpha (0.72f));
            // Angles run clockwise from twelve o'clock, as in addCentredArc, so x uses the sine
            // and y the negated cosine.
            g.fillEllipse (cx + radius * std::sin (a) - dot / 2.0f, cy - radius * std::cos (a) - dot / 2.0f, dot, dot);
        }
    }

    const float t = k * (hero ? 4.0f : 2.6f);
    // Pulling the arc in by 0.6 of its thickness keeps the stroke's outer edge just within r.
    const float arcRadius = r - 0.6f * t;
    const juce::PathStrokeType stroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (palette::outline.withMultipliedAlpha (enabled ? 0.72f : 0.34f));
    g.strokePath (track, stroke);

    // At the minimum only the track shows; a zero-length arc has nothing to stroke.
    if (p > 0.0001f)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, valueAngle, true);
        g.setColour (accent.withAlpha (hero ? 0.1f : 0.075f));
        // A wider, faint stroke goes under the value arc as a glow. On the 224-pixel hero it is 11
        // wide around radius 101.6 and so reaches 107.1, still inside the 112 available.
        g.strokePath (arc, juce::PathStrokeType (t + k * (hero ? 7.0f : 5.0f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (accent);
        g.strokePath (arc, stroke);
    }

    const float inset = k * (hero ? 13.0f : 10.0f);
    // The cap is inset far enough to leave the arc visible around it: 182 pixels across on the
    // 224-pixel hero.
    const juce::Rectangle<float> cap (left + inset, top + inset, juce::jmax (d - 2.0f * inset, 0.0f), juce::jmax (d - 2.0f * inset, 0.0f));

    // The shadow has to come before the body, which covers all but its lower edge.
    g.setColour (juce::Colours::black.withAlpha (0.34f));
    g.fillEllipse (cap.translated (0.0f, k * (hero ? 2.5f : 1.7f)));

    juce::ColourGradient body (palette::surface.brighter (0.11f), cap.getX(), cap.getY(), palette::background.brighter (0.08f), cap.getRight(),
                               cap.getBottom(), false);
    body.addColour (0.46, palette::surface.darker (0.12f));
    g.setGradientFill (body);
    g.fillEllipse (cap);

    g.setColour (palette::outline.brighter (0.07f).withAlpha (0.88f));
    g.drawEllipse (cap.reduced (0.5f * k).withSize (juce::jmax (cap.getWidth() - k, 0.0f), juce::jmax (cap.getHeight() - k, 0.0f)), k);

    // A barely visible highlight circle inside the rim gives the cap a bevelled look.
    const float ring = k * (hero ? 5.0f : 3.5f);
    g.setColour (palette::textBright.withAlpha (0.045f));
    g.drawEllipse (cap.getX() + ring, cap.getY() + ring, juce::jmax (cap.getWidth() - 2.0f * ring, 0.0f),
                   juce::jmax (cap.getHeight() - 2.0f * ring, 0.0f), 0.8f * k);

    // Keyboard focus: a ring around the whole dial in the model accent.
    if (slider.hasKeyboardFocus (false))
        drawFocusRing (g, juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height), accent, 0.5f * (float) juce::jmin (width, height));
}

} // namespace nimbrel::ui
