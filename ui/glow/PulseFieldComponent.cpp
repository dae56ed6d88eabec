#include "PulseFieldComponent.h"

#include <juce_opengl/juce_opengl.h>

#include <cmath>

namespace nimbrel::ui
{

bool PulseFieldComponent::setVisualState (const GlowVisualState& newState, bool repaintNow)
{
    bool changed = std::abs (newState.saturation - visualState.saturation) > 1.0e-4f || std::abs (newState.energy - visualState.energy) > 1.0e-4f
                   || std::abs (newState.transient - visualState.transient) > 1.0e-4f;
    for (int i = 0; i < 5; ++i)
        changed = changed || std::abs (newState.modelWeights[i] - visualState.modelWeights[i]) > 1.0e-4f;

    visualState = newState;
    if (changed && repaintNow)
        repaint();
    return changed;
}

void PulseFieldComponent::paintGlow (juce::Graphics&, juce::Rectangle<float>, juce::Rectangle<float>)
{
    if (renderingDisabled.load() || juce::OpenGLContext::getCurrentContext() == nullptr)
        return;

    status.store (ShaderStatus::ready);
    drawnFrames.fetch_add (1);
}

void PulseFieldComponent::releaseGLResources()
{
    status.store (ShaderStatus::notCompiled);
}

} // namespace nimbrel::ui
