// libFuzzer target: any byte string handed to setStateInformation must neither crash nor leave a
// parameter outside its range; a block that is refused must change nothing.
#include "processor/PluginProcessor.h"
#include "processor/StatePersistence.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
NimbrelSaturatorAudioProcessor& processor()
{
    static NimbrelSaturatorAudioProcessor instance;
    return instance;
}

juce::MemoryBlock saved()
{
    juce::MemoryBlock block;
    processor().getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = processor();
    const auto before = saved();
    const bool readable = nimbrel::StatePersistence::readXml (data, (int) size) != nullptr;

    p.setStateInformation (data, (int) size);

    for (auto* parameter : p.getParameters())
    {
        const float value = parameter->getValue();
        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            std::abort();
    }

    if (! readable && saved() != before)
        std::abort();

    return 0;
}
