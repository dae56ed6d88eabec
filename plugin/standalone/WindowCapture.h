#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nimbrel
{

/** What the X server shows of a component's native window, OpenGL-rendered content included (a
    component snapshot would miss what the OpenGL context draws). Invalid when the component is not
    on the desktop or no X display can be opened. */
juce::Image captureNativeWindow (juce::Component& component);

} // namespace nimbrel
