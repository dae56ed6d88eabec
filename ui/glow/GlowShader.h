#pragma once

#include "PulseFieldState.h"

#include <array>

namespace juce
{
class OpenGLShaderProgram;
}

namespace nimbrel::ui
{

/** The glow's fragment shader, in the framework's fragment dialect (the framework declares
    frontColour and pixelPos and defines pixelAlpha; it translates the text for core-profile
    contexts). */
extern const char* const glowFragmentShader;

/** Everything one glow frame tells the shader. */
struct GlowUniforms
{
    /** The glow rectangle as fractions of the viewport: left, top, width, height. */
    std::array<float, 4> rect { 0.0f, 0.0f, 1.0f, 1.0f };
    /** A cleaned visual state. */
    PulseFieldState state;
    /** Orbs A, B, C now, then 183.33, 366.67 and 550 ms ago (as orbPositions gives them). */
    std::array<OrbPoint, 12> orbs {};
};

/** Sets every uniform of the glow shader on the active program. */
void setGlowUniforms (juce::OpenGLShaderProgram& program, const GlowUniforms& uniforms);

} // namespace nimbrel::ui
