#pragma once

#include "PulseFieldState.h"

#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace nimbrel::ui
{

/** True when an OpenGL context's renderer and vendor strings name a rasteriser that runs on the
    CPU (Mesa's llvmpipe, softpipe and swrast, SwiftShader, Windows' basic render driver): there
    the glow's shader would cost a whole core and still stutter. Hardware and paravirtual GPUs
    (whose strings may mention LLVM as their shader compiler) are not. */
bool isSoftwareRasteriser (const juce::String& renderer, const juce::String& vendor);

/** The glow behind the hero knob: one draw of the glow shader over its rectangle, from a small
    visual state. It draws only while the editor renders through an attached OpenGL context, and
    tells the editor's start-up watchdog whether its shader is ready and how many frames reached the
    GPU. The editor owns it, sets its bounds and calls it from its own paint; it is never a child. */
class PulseFieldComponent : public juce::Component
{
public:
    enum class ShaderStatus : uint8_t
    {
        untried,
        ready,
        failed
    };

    /** `fragmentShaderText` replaces the glow shader (tests use it to exercise a failing shader);
        null uses the glow shader, or the text given to setDefaultShaderForTesting. */
    explicit PulseFieldComponent (const char* fragmentShaderText = nullptr);

    /** Makes every later glow, the editor's included, use this shader text (null restores the glow
        shader). For tests of the compile-failure path. */
    static void setDefaultShaderForTesting (const char* fragmentShaderText) noexcept;
    ~PulseFieldComponent() override;

    /** Cleans `state` in place; stores it and returns true when it differs from the stored one. */
    bool setVisualState (PulseFieldState& state, bool repaintNow);
    const PulseFieldState& getVisualState() const noexcept { return state; }

    /** Draws the glow over glowArea; viewport is the area the render target covers (the editor's
        bounds). Returns whether anything was drawn. */
    bool paintGlow (juce::Graphics& g, juce::Rectangle<float> glowArea, juce::Rectangle<float> viewport);
    void paint (juce::Graphics& g) override;

    /** Frees the shader; the OpenGL context must already be detached. */
    void releaseGLResources();
    void setRenderingDisabled (bool disabled);

    ShaderStatus getShaderStatus() const noexcept { return status.load(); }
    /** The context renders on the CPU (see isSoftwareRasteriser): nothing is drawn in it, and the
        editor paints the glow itself instead. Known once a frame has been attempted. */
    bool isOnSoftwareRasteriser() const noexcept { return onSoftwareRasteriser.load(); }
    /** Lets every glow draw in a software rasteriser too, for tests of the OpenGL path on a
        virtual display. */
    static void setSoftwareRasterisersAllowedForTesting (bool allowed) noexcept;
    uint64_t getDrawnFrameCount() const noexcept { return drawnFrames.load(); }

private:
    bool drawOpenGL (juce::Graphics& g, juce::Rectangle<float> glowArea, juce::Rectangle<float> viewport);

    const char* shaderText;
    PulseFieldState state;
    std::unique_ptr<juce::OpenGLGraphicsContextCustomShader> shader;
    std::atomic<ShaderStatus> status { ShaderStatus::untried };
    std::atomic<uint64_t> drawnFrames { 0 };
    std::atomic<bool> onSoftwareRasteriser { false };
    void* checkedContext = nullptr; // the context whose renderer was read (render thread only)
    bool renderingDisabled = false;
    void* failedContext = nullptr;
};

} // namespace nimbrel::ui
