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
    /** The GUI scale the desktop publishes, used until the host calls clap.gui's set_scale (CLAP
        sizes are physical pixels on X11). Null: 1. */
    std::function<double()> desktopScale = {};
};

/** Creates one CLAP plug-in instance around a freshly created juce::AudioProcessor. The returned
    clap_plugin_t owns the instance; the host frees it through clap_plugin_t::destroy. */
const clap_plugin_t* createPlugin (const PluginDefinition& definition, const clap_host_t* host);

} // namespace juce_clap
