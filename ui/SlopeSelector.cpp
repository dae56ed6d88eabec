#include "SlopeSelector.h"

#include "SaturatorLookAndFeel.h"

namespace nimbrel::ui
{

namespace
{
const char* const segmentLabels[] = { "Off", "6", "12", "24" };
} // namespace

SlopeSelector::SlopeSelector (juce::AudioProcessorValueTreeState& state, const juce::String& slopeID, const juce::String& enabledID,
                              const juce::String& name)
    : slopeParameterID (slopeID), enabledParameterID (enabledID), displayName (name),
      slopeParameter (state.getParameter (slopeID)), enabledParameter (state.getParameter (enabledID))
{
    setComponentID (slopeParameterID + "-selector");
    setTitle (displayName + " slope");

    for (int i = 0; i < 4; ++i)
    {
        auto segment = std::make_unique<juce::TextButton> (segmentLabels[i]);
        segment->setComponentID (slopeParameterID + "-" + juce::String (segmentLabels[i]).toLowerCase());
        segment->setTitle (displayName + (i == 0 ? " off" : " " + juce::String (segmentLabels[i]) + " dB per octave"));
        segment->setTooltip (displayName + (i == 0 ? ": off" : ": " + juce::String (segmentLabels[i]) + " dB/oct"));
        segment->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        segment->onClick = [this, i] { segmentClicked (i); };
        addAndMakeVisible (*segment);
        segments[(size_t) i] = std::move (segment);
    }

    if (slopeParameter != nullptr)
        slopeAttachment = std::make_unique<juce::ParameterAttachment> (*slopeParameter, [this] (float value)
                                                                       {
                                                                           slopeIndex = juce::roundToInt (value);
                                                                           showState();
                                                                       });
    if (enabledParameter != nullptr)
        enabledAttachment = std::make_unique<juce::ParameterAttachment> (*enabledParameter, [this] (float value)
                                                                         {
                                                                             filterEnabled = value >= 0.5f;
                                                                             showState();
                                                                         });
    if (slopeAttachment != nullptr)
        slopeAttachment->sendInitialUpdate();
    if (enabledAttachment != nullptr)
        enabledAttachment->sendInitialUpdate();
    showState();
}

SlopeSelector::~SlopeSelector()
{
    for (auto& segment : segments)
        segment->onClick = nullptr;
    enabledAttachment.reset();
    slopeAttachment.reset();
}

void SlopeSelector::segmentClicked (int index)
{
    if (index == 0 || (filterEnabled && slopeIndex == index - 1))
    {
        if (enabledAttachment != nullptr)
            enabledAttachment->setValueAsCompleteGesture (0.0f);
    }
    else
    {
        if (slopeAttachment != nullptr)
            slopeAttachment->setValueAsCompleteGesture ((float) (index - 1));
        if (enabledAttachment != nullptr)
            enabledAttachment->setValueAsCompleteGesture (1.0f);
    }
    showState();
}

void SlopeSelector::showState()
{
    const int lit = filterEnabled ? juce::jlimit (0, 2, slopeIndex) + 1 : 0;
    for (int i = 0; i < 4; ++i)
        segments[(size_t) i]->setToggleState (i == lit, juce::dontSendNotification);
    repaint();
}

void SlopeSelector::setAccentColour (juce::Colour colour)
{
    for (auto& segment : segments)
        segment->setColour (juce::TextButton::textColourOnId, colour);
    repaint();
}

void SlopeSelector::setFocusOrderBase (int order)
{
    for (int i = 0; i < 4; ++i)
        segments[(size_t) i]->setExplicitFocusOrder (order + i);
}

void SlopeSelector::paint (juce::Graphics&) {}

void SlopeSelector::resized()
{
    auto area = getLocalBounds();
    const int height = area.getHeight() / 4;
    for (int i = 0; i < 4; ++i)
        segments[(size_t) i]->setBounds (i == 3 ? area : area.removeFromTop (height));
}

} // namespace nimbrel::ui
