// The CLAP module's entry point: one plug-in, described by the identity the build gives it
// (JucePlugin_* from juce_add_plugin, plus the CLAP id and features), created through the
// framework's usual plug-in creation hook.

#include "JuceClapWrapper.h"

#include "ui/DesktopScale.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <cstring>

#ifndef JUCE_CLAP_ID
 #error "JUCE_CLAP_ID must name the plug-in's CLAP id"
#endif

namespace
{
// The trailing nullptr ends the list, which is how a host finds its length. The array has static
// storage because the descriptor below keeps a pointer to it.
const char* features[] = { JUCE_CLAP_FEATURES, nullptr };

const juce_clap::PluginDefinition& definition()
{
    // Built on the first call and kept until the module unloads. Instances hold a reference to
    // this object and hand out a pointer to its descriptor, so it has to outlive them.
    static const juce_clap::PluginDefinition instance {
        {
            juceClapReportedVersion,
            JUCE_CLAP_ID,
            JucePlugin_Name,
            JucePlugin_Manufacturer,
            JucePlugin_ManufacturerWebsite,
            "",
            "",
            JucePlugin_VersionString,
            JucePlugin_Desc,
            features,
        },
        [] { return juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Undefined); },
        [] { return nimbrel::ui::desktopScaleFactor(); },
    };
    return instance;
}

const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) -> const clap_plugin_descriptor_t*
    { return index == 0 ? &definition().descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t*
    {
        // An id other than this plug-in's, a null argument or an incompatible host version yields
        // nullptr, and no instance is created.
        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, JUCE_CLAP_ID) != 0
            || ! clap_version_is_compatible (host->clap_version))
            return nullptr;
        return juce_clap::createPlugin (definition(), host);
    },
};
} // namespace

extern "C"
{
// A const object has internal linkage by default. This earlier extern declaration gives clap_entry
// external linkage and default visibility, so the host can look the symbol up.
__attribute__ ((visibility ("default"))) extern const clap_plugin_entry_t clap_entry;

const clap_plugin_entry_t clap_entry {
    juceClapReportedVersion,
    [] (const char*) { return true; },
    [] {},
    [] (const char* factoryId) -> const void*
    { return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; },
};
}
