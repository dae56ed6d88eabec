#pragma once

#include "ClapAbiAdditions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace juce_clap
{

/** What the CLAP factory needs to know about the plug-in it wraps. */
struct PluginDefinition
{
    clap_plugin_descriptor_t descriptor;
    std::function<std::unique_ptr<juce::AudioProcessor>()> createProcessor;
};

/** Creates one CLAP plug-in instance around a freshly created juce::AudioProcessor. The returned
    clap_plugin_t owns the instance; the host frees it through clap_plugin_t::destroy. */
const clap_plugin_t* createPlugin (const PluginDefinition& definition, const clap_host_t* host);

} // namespace juce_clap
