// The built VST3 module, loaded through JUCE's VST3 hosting as a host loads it: the same settings
// and signal as the engine benchmarks, with the wrapper, the processor and the host's parameter
// path included. "realtime" is seconds of audio per second of CPU time.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include "support/BenchmarkSignal.h"

#include <cmath>

namespace
{
constexpr int blockSize = 512;

juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    return nullptr;
}

void setByText (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text)
{
    if (auto* parameter = parameterNamed (plugin, name))
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
}

// The host's format, alive while the benchmarks run (set by main).
juce::VST3PluginFormat* hostFormat = nullptr;

std::unique_ptr<juce::AudioPluginInstance> loadModule (double sampleRate, juce::String& error)
{
    auto& format = *hostFormat;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, NIMBREL_VST3_BUNDLE);
    if (descriptions.isEmpty())
    {
        error = "no VST3 plug-in in " NIMBREL_VST3_BUNDLE;
        return nullptr;
    }
    return format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, error);
}

void HostedVst3 (benchmark::State& state)
{
    const int model = (int) state.range (0);
    const bool raw = state.range (1) != 0;
    const double sampleRate = (double) state.range (2);
    const bool automated = state.range (3) != 0;

    juce::String error;
    auto plugin = loadModule (sampleRate, error);
    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    const char* const models[] = { "Lustre", "Ember", "Flux", "Velvet", "Cobalt" };
    setByText (*plugin, "Model", models[model]);
    setByText (*plugin, "Saturation", "50");
    setByText (*plugin, "Low Cut", "40");
    setByText (*plugin, "High Cut", "16000");
    setByText (*plugin, "Low Cut Enabled", "On");
    setByText (*plugin, "High Cut Enabled", "On");
    setByText (*plugin, "Mix", "80");
    for (const char* rawSwitch : { "Velvet Raw", "Flux Raw", "Cobalt Raw" })
        if (auto* parameter = parameterNamed (*plugin, rawSwitch))
            parameter->setValueNotifyingHost (raw ? 1.0f : 0.0f);
    auto* saturation = parameterNamed (*plugin, "Saturation");
    const auto shown = [&] (const char* name) { return parameterNamed (*plugin, name)->getCurrentValueAsText(); };
    if (shown ("Model") != models[model] || shown ("Mix").getFloatValue() != 80.0f || shown ("Saturation").getFloatValue() != 50.0f)
    {
        state.SkipWithError (("the settings did not take: " + shown ("Model") + ", " + shown ("Saturation") + ", " + shown ("Mix")).toRawUTF8());
        return;
    }

    plugin->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);

    nimbrel::benchmarks::BenchmarkSignal signal (sampleRate, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        auto& buffer = signal.next();
        if (automated && saturation != nullptr)
            saturation->setValueNotifyingHost (signal.evenBlock() ? 0.3f : 0.7f); // a new target every block

        plugin->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    plugin->releaseResources();
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void registerHostedBenchmarks()
{
    const char* const names[] = { "Lustre", "Ember", "Flux", "Velvet", "Cobalt" };
    for (int model = 0; model < 5; ++model)
        for (int raw : { 0, 1 })
        {
            if (raw == 1 && model < 2)
                continue;
            for (int automated : { 0, 1 })
            {
                const auto name = std::string ("HostedVst3/") + names[model] + (raw ? "/Raw" : "/Clean") + "/48000" + (automated ? "/automated" : "");
                benchmark::RegisterBenchmark (name.c_str(), HostedVst3)->Args ({ model, raw, 48000, automated });
            }
        }
}

} // namespace

// JUCE is started before the benchmarks and shut down after the host's format, in main: as
// function statics, the initialiser outlived the format and the unloaded module and the process
// crashed on exit.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    int result = 0;
    {
        juce::VST3PluginFormat format;
        hostFormat = &format;
        registerHostedBenchmarks();
        benchmark::Initialize (&argc, argv);
        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        hostFormat = nullptr;
    }
    return result;
}
