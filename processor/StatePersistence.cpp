/*
 * Turns the parameter container's state into a byte block and back, bringing older blocks up to
 * the current meaning of their switches. Loading passes from bytes to checked XML to a detached
 * tree, which is migrated and has its unreadable numbers patched before it replaces the live
 * state. Saving stamps a copy with version numbers, which a later load reads to decide whether to
 * migrate. Where an id occurs twice, lookups and switch writes both use the last entry.
 */
#include "StatePersistence.h"

#include "Parameters.h"
#include "StrictXmlCheck.h"

#include <cmath>
#include <optional>

namespace nimbrel::StatePersistence
{

namespace
{
const juce::Identifier paramType ("PARAM");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

/** The stored number, or nothing when the text is not a number or the number is not finite. */
std::optional<float> finiteNumber (const juce::var& stored)
{
    double value;

    if (stored.isString())
    {
        // Properties read back from XML are strings, so this is the usual branch after a load.
        // Parsing must use up the whole text: "1.5" passes, "1.5x" leaves "x" and gives nothing.
        const auto text = stored.toString().trim();
        auto cursor = text.getCharPointer();
        if (text.isEmpty())
            return std::nullopt;
        value = juce::CharacterFunctions::readDoubleValue (cursor);
        if (! cursor.isEmpty()) // trailing characters: not a number
            return std::nullopt;
    }
    else if (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool())
    {
        value = (double) stored;
    }
    else
    {
        return std::nullopt;
    }

    // Checked after narrowing because a finite double can overflow a float: 1e39 becomes infinity
    // here and is refused.
    const auto asFloat = (float) value;
    return std::isfinite (asFloat) ? std::optional<float> (asFloat) : std::nullopt;
}

float storedValue (const juce::ValueTree& tree, const juce::String& parameterId, float fallback)
{
    const auto child = findParameterChild (tree, parameterId);
    if (! child.isValid() || ! child.hasProperty (valueProperty))
        return fallback;

    return finiteNumber (child[valueProperty]).value_or (fallback);
}

/** A stored value that is not a finite number would reach the parameter as garbage (the
    container reads any text as a number): such a parameter keeps its current value instead. */
void keepCurrentValuesForUnreadableEntries (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : tree)
    {
        if (! child.hasType (paramType))
            continue;

        auto* parameter = parameters.getParameter (child[idProperty].toString());
        if (parameter == nullptr || (child.hasProperty (valueProperty) && finiteNumber (child[valueProperty]).has_value()))
            continue;

        // getValue() is normalised to 0..1 while the tree holds plain units, hence the conversion.
        child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getValue()), nullptr);
    }
}

void writeSwitch (juce::ValueTree& tree, const juce::String& parameterId, bool on)
{
    auto child = findParameterChild (tree, parameterId);

    if (! child.isValid())
    {
        child = juce::ValueTree (paramType);
        child.setProperty (idProperty, parameterId, nullptr);
        tree.appendChild (child, nullptr);
    }

    child.setProperty (valueProperty, on ? 1.0 : 0.0, nullptr);
}

void addSwitchIfMissing (juce::ValueTree& tree, const juce::String& parameterId)
{
    if (! findParameterChild (tree, parameterId).isValid())
        writeSwitch (tree, parameterId, false);
}

// The caller decides what absence means: migrate() passes 0, so an unstamped tree counts as old,
// while save() passes the current version.
int intProperty (const juce::ValueTree& tree, const char* name, int whenAbsent)
{
    return tree.hasProperty (name) ? (int) tree[name] : whenAbsent;
}
} // namespace

void seedRootProperties (juce::ValueTree& state)
{
    state.setProperty (selectedModelIdProperty, getModelSlots()[0].persistedId, nullptr);
    state.setProperty (cutEnableVersionProperty, currentCutEnableVersion, nullptr);
    state.setProperty (fluxRawVersionProperty, currentFluxRawVersion, nullptr);
}

juce::String persistedModelId (float rawModelValue)
{
    // Rounds to the nearest slot and clamps into the table, so -3 gives slot 0. The inner clamp
    // must precede the cast, because converting a float beyond the range of int is undefined. NaN
    // and infinities take slot 0.
    const int slot = std::isfinite (rawModelValue) ? std::clamp ((int) std::round (std::clamp (rawModelValue, -1.0e6f, 1.0e6f)), 0, numModelSlots - 1)
                                                   : 0;
    return getModelSlots()[(size_t) slot].persistedId;
}

juce::ValueTree findParameterChild (const juce::ValueTree& tree, const juce::String& parameterId)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (child.hasType (paramType) && child[idProperty].toString() == parameterId)
            return child;
    }

    return {};
}

void save (juce::AudioProcessorValueTreeState& parameters, juce::MemoryBlock& destination)
{
    auto copy = parameters.copyState();

    // A higher version already in the tree survives: 3 stays 3 while the current version is 2, and
    // a missing one becomes 2.
    copy.setProperty (cutEnableVersionProperty,
                      std::max (intProperty (copy, cutEnableVersionProperty, currentCutEnableVersion), currentCutEnableVersion), nullptr);
    copy.setProperty (fluxRawVersionProperty,
                      std::max (intProperty (copy, fluxRawVersionProperty, currentFluxRawVersion), currentFluxRawVersion), nullptr);
    copy.setProperty (selectedModelIdProperty, persistedModelId (parameters.getRawParameterValue (ParameterIds::model)->load()), nullptr);

    if (const auto xml = copy.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

void migrate (juce::ValueTree& tree)
{
    if (intProperty (tree, fluxRawVersionProperty, 0) <= 0)
    {
        // The stored switch had another meaning in those builds: drop it.
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            // Going backwards keeps the remaining indices valid after a removal. Duplicates go
            // too, or the lookup below would find one with the old meaning.
            const auto child = tree.getChild (i);
            if (child.hasType (paramType) && child[idProperty].toString() == ParameterIds::fluxRaw)
                tree.removeChild (i, nullptr);
        }

        tree.setProperty (fluxRawVersionProperty, currentFluxRawVersion, nullptr);
    }

    // Must follow the removal above, so that a dropped switch comes back as off.
    addSwitchIfMissing (tree, ParameterIds::fluxRaw);
    addSwitchIfMissing (tree, ParameterIds::velvetRaw);
    addSwitchIfMissing (tree, ParameterIds::cobaltRaw);

    if (intProperty (tree, cutEnableVersionProperty, 0) < currentCutEnableVersion)
    {
        // Older builds ran a cut filter whenever its switch was on (or absent) and its frequency
        // was away from the end of its range.
        const bool lowCutWasOn = storedValue (tree, ParameterIds::lowCutEnabled, 1.0f) >= 0.5f
                                 && storedValue (tree, ParameterIds::lowCut, 20.0f) > 20.05f;
        const bool highCutWasOn = storedValue (tree, ParameterIds::highCutEnabled, 1.0f) >= 0.5f
                                  && storedValue (tree, ParameterIds::highCut, 22000.0f) < 21999.95f;
        // Both results are worked out before either switch is overwritten. A low cut at 80 with no
        // switch gives 1.0 >= 0.5 and 80 > 20.05, so on; a high cut at 22000 is not below
        // 21999.95, so off whatever its switch says.
        writeSwitch (tree, ParameterIds::lowCutEnabled, lowCutWasOn);
        writeSwitch (tree, ParameterIds::highCutEnabled, highCutWasOn);
        tree.setProperty (cutEnableVersionProperty, currentCutEnableVersion, nullptr);
    }
    else
    {
        // Here a missing switch means off, the reverse of the older rule above.
        addSwitchIfMissing (tree, ParameterIds::lowCutEnabled);
        addSwitchIfMissing (tree, ParameterIds::highCutEnabled);
    }
}

std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    return parseWrappedXmlSafely (data, sizeInBytes);
}

bool load (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes)
{
    const auto xml = readXml (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || tree.getType() != parameters.state.getType())
        return false;

    // Migration comes first so that it judges only what the block holds: an unreadable cut
    // frequency falls back to the end of its range, where patching first would have put the live
    // value in its place.
    migrate (tree);
    keepCurrentValuesForUnreadableEntries (tree, parameters);
    parameters.replaceState (tree);
    return true;
}

} // namespace nimbrel::StatePersistence
