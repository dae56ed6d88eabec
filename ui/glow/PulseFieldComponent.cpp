/*
 * Draws the glow by passing a stored visual state through a series of checks to one shader fill.
 * setVisualState keeps a cleaned copy; paint and paintGlow both lead to drawOpenGL, which returns
 * false when there is no usable context, a CPU rasteriser or a shader that has already failed
 * there. Otherwise it compiles if needed, takes a snapshot of the frame and uploads it when the
 * fill activates the shader. Status, rasteriser flag and frame count are atomic so another thread
 * can poll them.
 */
#include "PulseFieldComponent.h"

#include "GlowShader.h"

namespace nimbrel::ui
{

namespace
{
// Only the pointer is kept, here and in each component built from it, so the text must outlive
// them all.
std::atomic<const char*> shaderForTesting { nullptr };
// Read only when a component meets a new context, so set it before the first draw.
std::atomic<bool> softwareRasterisersAllowed { false };

juce::String glString (GLenum name)
{
    const auto* text = juce::gl::glGetString (name);
    return text != nullptr ? juce::String (reinterpret_cast<const char*> (text)) : juce::String();
}
} // namespace

bool isSoftwareRasteriser (const juce::String& renderer, const juce::String& vendor)
{
    // The separator stops a name from matching across the join; the names listed must be lower
    // case.
    const auto text = (renderer + " | " + vendor).toLowerCase();
    for (const char* name : { "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "basic render driver", "gdi generic" })
        if (text.contains (name))
            return true;
    return false;
}

void PulseFieldComponent::setSoftwareRasterisersAllowedForTesting (bool allowed) noexcept
{
    softwareRasterisersAllowed.store (allowed);
}

void PulseFieldComponent::setDefaultShaderForTesting (const char* fragmentShaderText) noexcept
{
    shaderForTesting.store (fragmentShaderText);
}

PulseFieldComponent::PulseFieldComponent (const char* fragmentShaderText)
    : shaderText (fragmentShaderText != nullptr           ? fragmentShaderText
                  : shaderForTesting.load() != nullptr ? shaderForTesting.load()
                                                       : glowFragmentShader)
{
    setComponentID ("hero-glow");
    setName ("Saturation glow");
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setAccessible (false);
    setOpaque (false);
}

PulseFieldComponent::~PulseFieldComponent()
{
    shader.reset();
}

// Compares with the stored state, not the last one offered, so changes below the tolerance add up
// until they count. The caller's object is left cleaned, with its clock wrapped.
bool PulseFieldComponent::setVisualState (PulseFieldState& newState, bool repaintNow)
{
    cleanPulseFieldState (newState);
    if (samePulseFieldState (newState, state))
        return false;

    state = newState;
    if (repaintNow)
        repaint();
    return true;
}

bool PulseFieldComponent::paintGlow (juce::Graphics& g, juce::Rectangle<float> glowArea, juce::Rectangle<float> viewport)
{
    // Falling back to the glow's own area gives the rectangle { 0, 0, 1, 1 } and avoids dividing
    // by zero in drawOpenGL.
    if (viewport.getWidth() <= 0.0f || viewport.getHeight() <= 0.0f)
        viewport = glowArea;
    return drawOpenGL (g, glowArea, viewport);
}

void PulseFieldComponent::paint (juce::Graphics& g)
{
    drawOpenGL (g, getLocalBounds().toFloat(), getLocalBounds().toFloat());
}

void PulseFieldComponent::releaseGLResources()
{
    shader.reset();
    // A later context may reuse the same address, so both pointers are cleared to force a fresh
    // check.
    failedContext = checkedContext = nullptr;
    status.store (ShaderStatus::untried);
}

void PulseFieldComponent::setRenderingDisabled (bool disabled)
{
    renderingDisabled = disabled;
    repaint();
}

bool PulseFieldComponent::drawOpenGL (juce::Graphics& g, juce::Rectangle<float> glowArea, juce::Rectangle<float> viewport)
{
    auto* context = juce::OpenGLContext::getCurrentContext();
    if (renderingDisabled || context == nullptr || glowArea.getWidth() <= 0.0f || glowArea.getHeight() <= 0.0f)
        return false;

    // A context that rasterises on the CPU draws nothing here; the editor sees it and paints instead.
    if (checkedContext != context->getRawContext())
    {
        checkedContext = context->getRawContext();
        onSoftwareRasteriser.store (! softwareRasterisersAllowed.load()
                                    && isSoftwareRasteriser (glString (juce::gl::GL_RENDERER), glString (juce::gl::GL_VENDOR)));
    }
    if (onSoftwareRasteriser.load())
        return false;

    // A shader that failed in this context is not tried again here; a new context retries.
    if (status.load() == ShaderStatus::failed)
    {
        if (failedContext == context->getRawContext())
            return false;
        shader.reset();
        status.store (ShaderStatus::untried);
    }

    if (shader == nullptr)
        shader = std::make_unique<juce::OpenGLGraphicsContextCustomShader> (shaderText);

    if (shader->checkCompilation (g.getInternalContext()).failed())
    {
        failedContext = context->getRawContext();
        status.store (ShaderStatus::failed);
        return false;
    }

    failedContext = nullptr;
    status.store (ShaderStatus::ready);

    GlowUniforms frame;
    frame.state = state;
    cleanPulseFieldState (frame.state);
    frame.orbs = orbPositions (frame.state);
    // A glow at (200, 150) sized 400 by 300 in an 800 by 600 viewport at the origin gives { 0.25,
    // 0.25, 0.5, 0.5 }.
    frame.rect = { (glowArea.getX() - viewport.getX()) / viewport.getWidth(), (glowArea.getY() - viewport.getY()) / viewport.getHeight(),
                   glowArea.getWidth() / viewport.getWidth(), glowArea.getHeight() / viewport.getHeight() };

    // Must be set before fillRect, which triggers it. The frame is captured by value, so the
    // callback does not depend on this local.
    shader->onShaderActivated = [this, frame] (juce::OpenGLShaderProgram& program)
    {
        setGlowUniforms (program, frame);
        drawnFrames.fetch_add (1);
    };

    juce::Graphics::ScopedSaveState saved (g);
    g.setColour (juce::Colours::white);
    // Rounding may shift the sides by half a pixel; the shader fades out at about 98.5% of the
    // half-width, which leaves a margin.
    shader->fillRect (g.getInternalContext(), glowArea.toNearestInt());
    return true;
}

} // namespace nimbrel::ui
