#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nimbrel::ui
{

/** The "16X HQ" pill in the header. Non-interactive it only shows the oversampled models' quality;
    interactive it is a measured model's raw-mode lamp: lit = Clean, dark = RAW (toggled on). */
class QualityBadge : public juce::Button
{
public:
    explicit QualityBadge (bool interactive);

    bool keyPressed (const juce::KeyPress& key) override;
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    /** The accent its keyboard focus ring takes (the current model's). */
    void setAccentColour (juce::Colour colour);

private:
    bool interactive;
    juce::Colour accent { 0xFFC7F36B };
};

} // namespace nimbrel::ui
