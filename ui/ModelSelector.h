#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace nimbrel::ui
{

/** The segmented bar that chooses the saturation model: five buttons bound to the "model" choice
    through a hidden combo box, so the framework's attachment handles gestures and automation. */
class ModelSelector : public juce::Component
{
public:
    explicit ModelSelector (juce::AudioProcessorValueTreeState& state);
    ~ModelSelector() override;

    /** The selected "model" choice, 0 to 15, or -1 when nothing is selected. */
    int getSelectedIndex() const { return box.getSelectedItemIndex(); }

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

private:
    void showSelection();
    void select (int index);

    juce::ComboBox box;
    std::array<std::unique_ptr<juce::TextButton>, 5> buttons;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
};

} // namespace nimbrel::ui
