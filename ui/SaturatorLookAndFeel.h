#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nimbrel::ui
{

/** The editor's palette (all opaque). */
namespace palette
{
inline const juce::Colour backgroundTop { 0xFF121426 };
inline const juce::Colour background { 0xFF070810 };
inline const juce::Colour surface { 0xFF171A30 };
inline const juce::Colour outline { 0xFF313754 };
inline const juce::Colour textBright { 0xFFF4F4EC };
inline const juce::Colour textMuted { 0xFF969CB5 };
inline const juce::Colour accentLime { 0xFFC7F36B };
inline const juce::Colour accentAmber { 0xFFFFB86B };
} // namespace palette

/** The default sans-serif typeface at a height, with style flags and extra kerning. */
juce::Font makeFont (float height, int styleFlags, float kerningFactor);

/** A component's bool property; false when absent. */
bool getBoolProperty (const juce::Component& component, const juce::Identifier& name);

/** The accent of a model index: lime, amber, lavender, rose, sky for 0 to 4; lime otherwise. */
juce::Colour modelAccentColour (int modelIndex);

/** The editor's dark, lime-accented look. Set on the editor; every child inherits it. */
class SaturatorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SaturatorLookAndFeel();

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawLabel (juce::Graphics& g, juce::Label& label) override;
    juce::Font getLabelFont (juce::Label& label) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle, float endAngle,
                           juce::Slider& slider) override;
    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    /** The keyboard focus ring every focusable control shows while it has the focus: a rounded
        outline just inside the area, in the current model's accent. */
    static void drawFocusRing (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent, float cornerSize);
};

} // namespace nimbrel::ui
