/*
 * Covers saving the processor's state to a binary block and loading it back, including states
 * written under older rules and blocks that cannot be read. The helpers set and read parameters in
 * their own units and wrap hand-written XML in the binary format, so a test controls the root
 * attributes and the PARAM list that reach setStateInformation. The tests then look at three
 * separate things: the parameter values, the XML of a new save, and the live value tree, which
 * saving has to leave as it was.
 */
#include "processor/PluginProcessor.h"
#include "processor/StatePersistence.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace nimbrel;

namespace
{
// Returns the value in the parameter's own range, not the normalised 0 to 1 form. The id must
// exist, because the returned pointer is dereferenced directly.
float rawValue (NimbrelSaturatorAudioProcessor& processor, const char* id)
{
    return processor.getValueTreeState().getRawParameterValue (id)->load();
}

// Takes the value in the parameter's own units and normalises it first, because
// setValueNotifyingHost expects 0 to 1.
void setValue (NimbrelSaturatorAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The text must parse, since the result is dereferenced. Text that the parser rejects or cannot
// handle goes through blockFromText instead.
juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    const auto xml = juce::parseXML (xmlText);
    EXPECT_NE (xml, nullptr);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

/** A wrapped-XML block around any text, parsable or not. */
juce::MemoryBlock blockFromText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    // The block is the magic number, a length, the text and a zero byte, with both integers
    // little-endian. The length counts the terminator: the 4 bytes of "<A/>" give a length of 5
    // and a block of 13 bytes.
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The value is inserted as it stands, without escaping, so a test can pass non-numbers such as
// "abc" but must keep the XML well formed.
juce::String param (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

/** Loads a state whose root carries `rootAttributes` and the given PARAM children. */
void loadState (NimbrelSaturatorAudioProcessor& processor, const juce::String& rootAttributes, const juce::String& children)
{
    const auto block = blockFromXml ("<NimbrelSaturatorState " + rootAttributes + ">" + children + "</NimbrelSaturatorState>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Performs a complete save and parses the result, so it shows what a host would store. The pointer
// is null if the block cannot be read back.
std::unique_ptr<juce::XmlElement> savedXml (NimbrelSaturatorAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}
} // namespace

TEST (StatePersistence, EveryParameterRoundTrips)
{
    const struct
    {
        const char* id;
        float value;
    } values[] = {
        { "model", 3.0f },      { "saturation", 42.5f }, { "input", -6.3f },       { "lowCut", 180.4f },
        { "highCut", 1500.0f }, { "makeup", 2.2f },      { "mix", 61.0f },         { "lowCutSlope", 2.0f },
        { "highCutSlope", 1.0f }, { "lowCutEnabled", 1.0f }, { "highCutEnabled", 1.0f }, { "velvetRaw", 1.0f },
        { "fluxRaw", 1.0f },    { "cobaltRaw", 1.0f },
    };

    NimbrelSaturatorAudioProcessor source;
    for (const auto& v : values)
        setValue (source, v.id, v.value);

    juce::MemoryBlock block;
    source.getStateInformation (block);

    NimbrelSaturatorAudioProcessor destination;
    destination.setStateInformation (block.getData(), (int) block.getSize());
    // The tolerance allows for rounding when a value is normalised and converted back.
    for (const auto& v : values)
        EXPECT_NEAR (rawValue (destination, v.id), v.value, 1e-3f) << v.id;

    const auto xml = savedXml (source);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "NimbrelSaturatorState");
    // This id is derived from the model value 3 set above.
    EXPECT_EQ (xml->getStringAttribute ("selectedModelId"), "velvet_v1");
    EXPECT_EQ (xml->getIntAttribute ("cutEnableSemanticsVersion"), 2);
    EXPECT_EQ (xml->getIntAttribute ("fluxRawSemanticsVersion"), 1);
}

TEST (StatePersistence, SavedBlockUsesTheWrappedXmlFormat)
{
    NimbrelSaturatorAudioProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // Eight bytes hold the magic number and the length. The fatal assertion has to come first,
    // because the checks below index into the block.
    ASSERT_GT (block.getSize(), 8u);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56); // "VC2!" little-endian magic 0x21324356
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
}

TEST (StatePersistence, ReservedSlotIsSavedUnderItsOwnIdAndPlaysAsLustre)
{
    NimbrelSaturatorAudioProcessor processor;
    setValue (processor, "model", 5.0f);
    // The save keeps the slot's own id, so the choice is not turned into another model on disk,
    // while the engine is given model 0.
    EXPECT_EQ (savedXml (processor)->getStringAttribute ("selectedModelId"), "unsupported_slot_5");
    EXPECT_EQ (processor.makeEngineParameters().model, 0);
}

TEST (StatePersistence, SavingNeverLowersASemanticsVersionNorTouchesTheLiveTree)
{
    NimbrelSaturatorAudioProcessor processor;
    // Both versions are higher than the 2 and 1 that a normal save writes, so lowering them would
    // show. The id deliberately disagrees with model 0, which separates an id recomputed on saving
    // from one copied through.
    loadState (processor, "cutEnableSemanticsVersion=\"3\" fluxRawSemanticsVersion=\"4\" selectedModelId=\"ember_v1\"", param ("model", "0"));
    const auto xml = savedXml (processor);
    EXPECT_EQ (xml->getIntAttribute ("cutEnableSemanticsVersion"), 3);
    EXPECT_EQ (xml->getIntAttribute ("fluxRawSemanticsVersion"), 4);
    EXPECT_EQ (xml->getStringAttribute ("selectedModelId"), "lustre_v1"); // recomputed from "model"
    // The loaded id is still in the live tree after the save, so the recomputed one was written
    // only to the saved copy.
    EXPECT_EQ (processor.getValueTreeState().state["selectedModelId"].toString(), "ember_v1");
}

TEST (StatePersistence, OldCutEnableSemanticsAreMigrated)
{
    // Without the version attribute, a cut stays on only if its switch is on or missing and its
    // frequency is away from the range end. A missing or unreadable frequency counts as being at
    // the end. So highCut 12000 with no switch turns the high cut on, while the low cut, with
    // neither entry, goes off. From version 2 the switch alone decides, and a missing one means
    // off.
    const struct
    {
        const char* name;
        juce::String root, children;
        bool lowOn, highOn;
    } cases[] = {
        { "switch on at range end is off", "", param ("lowCutEnabled", "1") + param ("lowCut", "20"), false, false },
        { "switch on away from the end stays on", "", param ("lowCutEnabled", "1") + param ("lowCut", "20.1"), true, false },
        { "missing switch counts as on", "", param ("highCut", "12000"), false, true },
        { "switch off stays off", "", param ("highCutEnabled", "0") + param ("highCut", "12000"), false, false },
        { "last duplicate wins", "", param ("lowCut", "300") + param ("lowCutEnabled", "1") + param ("lowCut", "20"), false, false },
        { "non-numeric value falls back", "", param ("lowCutEnabled", "1") + param ("lowCut", "abc"), false, false },
        { "current semantics: missing switch is off", "cutEnableSemanticsVersion=\"2\"", param ("lowCut", "300"), false, false },
        { "current semantics: switch kept", "cutEnableSemanticsVersion=\"2\"", param ("lowCut", "20") + param ("lowCutEnabled", "1"), true, false },
    };

    for (const auto& c : cases)
    {
        NimbrelSaturatorAudioProcessor processor;
        // Both switches start on, so an expected off has to come from the load and not from a
        // default.
        setValue (processor, "lowCutEnabled", 1.0f);
        setValue (processor, "highCutEnabled", 1.0f);
        loadState (processor, c.root, c.children);
        EXPECT_EQ (rawValue (processor, "lowCutEnabled") >= 0.5f, c.lowOn) << c.name;
        EXPECT_EQ (rawValue (processor, "highCutEnabled") >= 0.5f, c.highOn) << c.name;
        // A migrated state carries the current version too, so its switches are not reinterpreted
        // if it is saved and loaded again.
        EXPECT_EQ ((int) processor.getValueTreeState().state["cutEnableSemanticsVersion"], 2) << c.name;
    }
}

TEST (StatePersistence, OldFluxRawValuesAreDiscarded)
{
    const struct
    {
        juce::String root;
        bool fluxOn;
    } cases[] = { { "", false }, { "fluxRawSemanticsVersion=\"0\"", false }, { "fluxRawSemanticsVersion=\"1\"", true } };

    for (const auto& c : cases)
    {
        NimbrelSaturatorAudioProcessor processor;
        // Switched on beforehand and absent from the loaded state, so reading 0 later shows that
        // the load reset it.
        setValue (processor, "velvetRaw", 1.0f);
        // The entry appears twice because discarding has to cover duplicates: one left behind
        // would turn the switch on.
        loadState (processor, c.root, param ("fluxRaw", "1") + param ("fluxRaw", "1"));
        EXPECT_EQ (rawValue (processor, "fluxRaw") >= 0.5f, c.fluxOn) << c.root;
        EXPECT_EQ (rawValue (processor, "velvetRaw"), 0.0f); // missing raw switches come back off
        EXPECT_GE ((int) processor.getValueTreeState().state["fluxRawSemanticsVersion"], 1);
    }
}

TEST (StatePersistence, ValuesThatAreNotFiniteNumbersLeaveTheirParameterAlone)
{
    NimbrelSaturatorAudioProcessor processor;
    setValue (processor, "saturation", 33.0f);
    setValue (processor, "input", -4.0f);
    setValue (processor, "mix", 70.0f);

    // Current versions keep migration out of this test. The entries fail in different ways: "nan"
    // is not finite, "12abc" has trailing text, 1e60 exceeds the float range of about 3.4e38, and
    // the model entry has no value attribute.
    loadState (processor, "cutEnableSemanticsVersion=\"2\" fluxRawSemanticsVersion=\"1\"",
               param ("saturation", "nan") + param ("input", "12abc") + param ("mix", "1e60") + param ("makeup", "-3.5")
                   + "<PARAM id=\"model\"/>");

    EXPECT_FLOAT_EQ (rawValue (processor, "saturation"), 33.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "input"), -4.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "mix"), 70.0f);
    EXPECT_FLOAT_EQ (rawValue (processor, "makeup"), -3.5f); // the readable entry still loads
}

TEST (StatePersistence, UnreadableBlocksChangeNothing)
{
    NimbrelSaturatorAudioProcessor processor;
    setValue (processor, "saturation", 33.0f);

    juce::MemoryBlock valid;
    processor.getStateInformation (valid);

    std::vector<juce::MemoryBlock> bad;
    // Bytes 0 to 3 hold the magic number and bytes 4 to 7 the length, lowest byte first. Several
    // of the blocks below are copies of the valid one with a single part damaged.
    bad.emplace_back (valid.getData(), 8);                       // header only
    bad.emplace_back (valid.getData(), valid.getSize() / 2);      // truncated
    bad.push_back (valid);
    static_cast<char*> (bad.back().getData())[0] = 'X';          // wrong magic
    bad.push_back (valid);
    // Byte 7 is the highest byte of the length, so 0x80 makes it negative when read as a signed
    // int.
    static_cast<uint8_t*> (bad.back().getData())[7] = 0x80;       // length with the top bit set
    // The wrapping and the XML are valid here; only the root tag is foreign.
    bad.push_back (blockFromXml ("<SomethingElse><PARAM id=\"saturation\" value=\"90\"/></SomethingElse>"));
    bad.push_back (valid);
    // Clearing the two low bytes gives zero as long as the text is shorter than 65536 bytes.
    static_cast<uint8_t*> (bad.back().getData())[4] = 0;          // zero length
    static_cast<uint8_t*> (bad.back().getData())[5] = 0;
    // The byte 0xff cannot occur in UTF-8. Writing it 20 bytes before the end leaves the header
    // and the terminator intact.
    bad.push_back (valid);                                          // not valid UTF-8: JUCE's parser would read
    std::memset (static_cast<char*> (bad.back().getData()) + valid.getSize() - 20, 0xff, 4); // past the end

    // A self-referencing entity: JUCE's parser would recurse until the stack overflows.
    bad.push_back (blockFromText ("<?xml version=\"1.0\"?><!DOCTYPE NimbrelSaturatorState [<!ENTITY x \"a&x;b\">]>"
                                  "<NimbrelSaturatorState><PARAM id=\"saturation\" value=\"&x;\"/></NimbrelSaturatorState>"));

    // A processing instruction followed by text inside an element: JUCE's parser never returns.
    bad.push_back (blockFromText ("<NimbrelSaturatorState><PARAM id=\"saturation\" value=\"90\"/><?x?>text</NimbrelSaturatorState>"));

    for (const auto& block : bad)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (rawValue (processor, "saturation"), 33.0f);
    }
    processor.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (rawValue (processor, "saturation"), 33.0f);
}
