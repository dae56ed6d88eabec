#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace nimbrel::test
{

/** A hosted plug-in's parameter by its display name, as a host's generic editor finds it. */
inline juce::AudioProcessorParameter* findParameterByName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

} // namespace nimbrel::test
