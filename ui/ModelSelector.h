#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace nimbrel::ui
{

/** The segmented bar that chooses the saturation model: five buttons bound to the "model" choice
    through a hidden combo box (so the framework's attachment handles gestures and automation),
    the selected name fading into its model's accent. Arrow keys step through the models. */
class ModelSelector : public juce::Component, private juce::Timer
{
public:
    explicit ModelSelector (juce::AudioProcessorValueTreeState& state);
    ~ModelSelector() override;

    /** The selected "model" choice, 0 to 15, or -1 when nothing is selected. */
    int getSelectedIndex() const { return box.getSelectedItemIndex(); }

    /** The highlight of each button, 0 to 1 (for tests). */
    float getHighlight (int index) const noexcept { return highlightAmount[(size_t) index]; }
    bool isFading() const noexcept { return isTimerRunning(); }
    juce::Button& getButton (int index) noexcept { return *buttons[(size_t) index]; }

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

private:
    void timerCallback() override;
    int shownIndex() const;
    void select (int index);
    void refresh (bool animate);

    std::array<std::unique_ptr<juce::TextButton>, 5> buttons; // ModelButtons
    juce::ComboBox box;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    std::array<float, 5> highlightAmount {};
};

} // namespace nimbrel::ui
