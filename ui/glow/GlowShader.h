#pragma once

namespace nimbrel::ui
{

/** The glow's fragment shader, in the framework's fragment dialect (the framework declares
    frontColour and pixelPos and defines pixelAlpha; it translates the text for core-profile
    contexts). */
extern const char* const glowFragmentShader;

} // namespace nimbrel::ui
