#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace nimbrel::ui
{

/** The strip beside a cut knob: "Off", "6", "12", "24" stacked, merging the filter's slope choice
    and its switch. Clicking a slope selects it and switches the filter on; clicking the lit slope
    switches the filter off. */
class SlopeSelector : public juce::Component
{
public:
    SlopeSelector (juce::AudioProcessorValueTreeState& state, const juce::String& slopeParameterID,
                   const juce::String& enabledParameterID, const juce::String& displayName);
    ~SlopeSelector() override;

    void setAccentColour (juce::Colour colour);
    void setFocusOrderBase (int order);

    juce::Button& getSegment (int index) { return *segments[(size_t) index]; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getSlopeIndex() const noexcept { return slopeIndex; }
    bool isFilterEnabled() const noexcept { return filterEnabled; }

private:
    void segmentClicked (int index);
    void slopeChanged (float value);
    void enabledChanged (float value);
    void switchFilter (bool on);
    void refresh();

    juce::String slopeParameterID, enabledParameterID, displayName;
    juce::RangedAudioParameter* slopeParameter = nullptr;
    juce::RangedAudioParameter* enabledParameter = nullptr;
    std::array<std::unique_ptr<juce::TextButton>, 4> segments; // SegmentButtons
    std::unique_ptr<juce::ParameterAttachment> slopeAttachment, enabledAttachment;
    int slopeIndex = 2;
    bool filterEnabled = false;
};

} // namespace nimbrel::ui
