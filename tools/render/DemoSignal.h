#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace nimbrel::render
{

/** A short stereo loop with drums, bass and a chord, synthesised (no samples shipped): two bars at
    120 BPM, at about -6 dBFS peak. Deterministic. */
juce::AudioBuffer<float> makeDemoLoop (double sampleRate);

} // namespace nimbrel::render
