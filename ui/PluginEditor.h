#pragma once

#include "ModelSelector.h"
#include "OutputMeter.h"
#include "ParameterKnob.h"
#include "QualityBadge.h"
#include "SaturatorLookAndFeel.h"
#include "SlopeSelector.h"
#include "glow/PulseFieldComponent.h"
#include "processor/PluginProcessor.h"

#include <juce_opengl/juce_opengl.h>

namespace nimbrel::ui
{
/** Maps a design rectangle of the 960 x 640 canvas into an editor of the given size: one uniform
    scale, centred (letterboxed when the ratio is not 3 : 2), each edge rounded to the nearest
    pixel. */
juce::Rectangle<int> toEditorBounds (juce::Rectangle<float> design, int editorWidth, int editorHeight);

/** True when an environment value switches something on: "1", "true" or "yes", any case, spaces
    around ignored. */
bool environmentFlagIsSet (const char* name);
} // namespace nimbrel::ui

/** The plug-in window: every widget, the look and feel, the OpenGL context and the glow, laid out on
    a 960 x 640 design canvas scaled into whatever size the host gives it. One 30 Hz timer watches
    the OpenGL start-up, follows the model, shows the right raw-mode control and feeds the glow. */
class NimbrelSaturatorAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit NimbrelSaturatorAudioProcessorEditor (NimbrelSaturatorAudioProcessor& processor);
    ~NimbrelSaturatorAudioProcessorEditor() override;

    /** Tab and Shift+Tab walk the controls in one order, wrapping: the model selector, the dials
        with each slope selector's segments after its cut dial, the raw-mode lamp when one shows,
        then the value read-outs in the dials' order. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    std::vector<juce::Component*> getKeyboardOrder();

    /** The scale a plug-in wrapper draws the editor at. JUCE's LV2 UI passes 1 whenever the host
        gives no ui:scaleFactor (jalv, for one); the desktop's own scale is then taken instead, so
        the editor and the size it asks the host for are right on a HiDPI desktop. */
    void setScaleFactor (float newScale) override;

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Inspection, for tests.
    bool isOpenGLEnabled() const noexcept { return openGLEnabled; }
    bool isOpenGLAttached() const noexcept { return openGLContext.isAttached(); }
    bool isTelemetrySubscribed() const noexcept { return telemetrySubscribed; }
    bool isOpenGLWatchPending() const noexcept { return openGLWatchPending; }
    /** Why OpenGL was given up, if it was: the glow's shader failed, no frame came in time, or the
        context rasterises on the CPU. */
    enum class OpenGLGiveUp
    {
        notGivenUp,
        shaderFailed,
        noFrameInTime,
        softwareRasteriser
    };
    OpenGLGiveUp getOpenGLGiveUpReason() const noexcept { return openGLGiveUpReason; }
    int getNormalisedModel() const noexcept { return normalisedModel (lastModelIndex); }
    nimbrel::ui::PulseFieldComponent& getPulseField() noexcept { return pulseField; }

    static int normalisedModel (int selectorIndex) noexcept { return selectorIndex >= 1 && selectorIndex <= 4 ? selectorIndex : 0; }

private:
    void timerCallback() override;
    void updateTelemetrySubscription();
    void startOpenGLWatch();
    void giveUpOpenGL (OpenGLGiveUp reason);
    void applyModelAccent (int model);
    void updateRawModeControls (int model);
    void feedGlow (int64_t now);
    nimbrel::ui::PulseFieldState glowState (double timeSeconds, bool active);
    juce::Rectangle<int> design (float x, float y, float w, float h) const;
    void placeKnobWithSelector (nimbrel::ui::ParameterKnob& knob, float centreX, nimbrel::ui::SlopeSelector* selector);

    NimbrelSaturatorAudioProcessor& processorRef;
    nimbrel::ui::SaturatorLookAndFeel lookAndFeel;
    juce::OpenGLContext openGLContext;
    nimbrel::ui::PulseFieldComponent pulseField;
    nimbrel::ui::ModelSelector modelSelector;
    nimbrel::ui::ParameterKnob saturationKnob, inputKnob, lowCutKnob;
    nimbrel::ui::SlopeSelector lowCutSlope;
    nimbrel::ui::ParameterKnob highCutKnob;
    nimbrel::ui::SlopeSelector highCutSlope;
    nimbrel::ui::ParameterKnob makeupKnob, mixKnob;
    nimbrel::ui::QualityBadge qualityBadge { false };
    nimbrel::ui::QualityBadge velvetRawLamp { true };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> velvetRawAttachment;
    nimbrel::ui::QualityBadge fluxRawLamp { true };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> fluxRawAttachment;
    nimbrel::ui::QualityBadge cobaltRawLamp { true };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> cobaltRawAttachment;
    nimbrel::ui::OutputMeter outputMeter;
    juce::TooltipWindow tooltipWindow { this, 700 };

    int lastModelIndex = -1;
    float glowSaturation = 0.0f, glowEnergy = 0.0f, glowTransient = 0.0f;
    std::array<float, 4> glowModelWeights {}; // Ember, Flux, Velvet, Cobalt
    uint32_t lastTelemetrySequence = 0;
    int64_t creationNs = 0, previousTickNs = 0, lastTelemetryChangeNs = 0;

    int64_t openGLWatchStart = 0;
    uint64_t framesAtWatchStart = 0;
    bool telemetrySubscribed = false;
    bool openGLEnabled = true;
    bool openGLWatchPending = false;
    OpenGLGiveUp openGLGiveUpReason = OpenGLGiveUp::notGivenUp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbrelSaturatorAudioProcessorEditor)
};
