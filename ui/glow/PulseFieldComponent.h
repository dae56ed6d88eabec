#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>

namespace nimbrel::ui
{

/** What the glow draws from: the editor's smoothed view of the processor. */
struct GlowVisualState
{
    float saturation = 0.0f;
    float modelWeights[5] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    float energy = 0.0f;
    float transient = 0.0f;
};

/** The glow behind the hero knob. It draws only while the editor renders through OpenGL, and reports
    to the editor's start-up watchdog whether its shader is ready and how many frames it has drawn.

    This first version draws nothing of its own: it counts a frame whenever it is asked to paint
    inside an active OpenGL context, so the watchdog sees a working context and keeps OpenGL. */
class PulseFieldComponent : public juce::Component
{
public:
    enum class ShaderStatus
    {
        notCompiled,
        ready,
        failed
    };

    /** Returns true when the visual state changed enough to be worth a repaint. */
    bool setVisualState (const GlowVisualState& newState, bool repaintNow);

    /** Draws the glow into `area` of the editor (whose bounds are `editorBounds`). Render thread or
        message thread, wherever the editor paints. */
    void paintGlow (juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<float> editorBounds);

    ShaderStatus getShaderStatus() const noexcept { return status.load(); }
    uint64_t getDrawnFrameCount() const noexcept { return drawnFrames.load(); }

    /** Called with the OpenGL context still current or just detached: frees what the glow holds. */
    void releaseGLResources();
    void setRenderingDisabled (bool disabled) noexcept { renderingDisabled.store (disabled); }
    bool isRenderingDisabled() const noexcept { return renderingDisabled.load(); }

private:
    GlowVisualState visualState;
    std::atomic<ShaderStatus> status { ShaderStatus::notCompiled };
    std::atomic<uint64_t> drawnFrames { 0 };
    std::atomic<bool> renderingDisabled { false };
};

} // namespace nimbrel::ui
