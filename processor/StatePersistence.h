#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace nimbrel::StatePersistence
{

inline constexpr const char* selectedModelIdProperty = "selectedModelId";
inline constexpr const char* cutEnableVersionProperty = "cutEnableSemanticsVersion";
inline constexpr const char* fluxRawVersionProperty = "fluxRawSemanticsVersion";
inline constexpr int currentCutEnableVersion = 2;
inline constexpr int currentFluxRawVersion = 1;

/** Gives a fresh state tree its root properties (current semantics, default model). */
void seedRootProperties (juce::ValueTree& state);

/** The persisted id of a model slot: "lustre_v1" ... or "unsupported_slot_N" for reserved slots. */
juce::String persistedModelId (float rawModelValue);

/** Writes the container's state as a wrapped-XML block. The live state is not modified. */
void save (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destination);

/** Restores a saved block, migrating older content. Returns false, changing nothing, when the
    block is unreadable or foreign. */
bool load (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);

/** Parses a wrapped-XML state block; nothing when the block is not one, when its text is not valid
    UTF-8 (JUCE's XML parser reads past the end of malformed multi-byte sequences) or not strictly
    well-formed plain XML (the parser can recurse or loop without bound on anything else). */
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

/** Brings a loaded tree to the current meaning of the cut-enable and raw switches. */
void migrate (juce::ValueTree& tree);

/** The last "PARAM" child with this id, or an invalid tree. */
juce::ValueTree findParameterChild (const juce::ValueTree& tree, const juce::String& parameterId);

} // namespace nimbrel::StatePersistence
