/*
 * Checks the parameters as hosts and saved sessions meet them: their order, ids, defaults and
 * flags, and the conversions between normalised values, real units and text. Tests that need live
 * parameters build their own processor and look them up by id, so no state passes from one test to
 * another. The curve, index and some text functions are called directly, which also reaches values
 * that a parameter would snap or clamp first. Most tests walk a table of inputs and expected
 * results and name the failing row in the message.
 */
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace
{
// The reference points into the processor's value tree state, so it is valid only as long as that
// processor lives.
juce::RangedAudioParameter& parameter (NimbrelSaturatorAudioProcessor& processor, const char* id)
{
    auto* p = processor.getValueTreeState().getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}
} // namespace

// Row i is compared with the parameter at index i, so changing the order fails even if every id is
// still there. The version hints never fall from one row to the next: parameters with a higher
// hint stand after the older ones.
TEST (Parameters, FourteenParametersInHostOrderWithIdsVersionHintsDefaultsAndLabels)
{
    NimbrelSaturatorAudioProcessor processor;
    const struct
    {
        const char* id;
        const char* name;
        int versionHint;
        float defaultValue;
        const char* label;
        bool automatable;
    } expected[] = {
        { "model", "Model", 1, 0.0f, "", true },
        { "saturation", "Saturation", 1, 0.0f, "%", true },
        { "input", "Input", 1, 0.0f, "dB", true },
        { "lowCut", "Low Cut", 1, 20.0f, "Hz", true },
        { "highCut", "High Cut", 1, 22000.0f, "Hz", true },
        { "makeup", "Makeup", 1, 0.0f, "dB", true },
        { "mix", "Mix", 1, 100.0f, "%", true },
        { "lowCutSlope", "Low Cut Slope", 2, 0.0f, "", true },
        { "highCutSlope", "High Cut Slope", 2, 0.0f, "", true },
        { "lowCutEnabled", "Low Cut Enabled", 3, 0.0f, "", true },
        { "highCutEnabled", "High Cut Enabled", 3, 0.0f, "", true },
        { "velvetRaw", "Velvet Raw", 4, 0.0f, "", false },
        { "fluxRaw", "Flux Raw", 5, 0.0f, "", false },
        { "cobaltRaw", "Cobalt Raw", 6, 0.0f, "", false },
    };

    const auto& all = processor.getParameters();
    // The loop below indexes up to 13, so a wrong count has to end the test here.
    ASSERT_EQ (all.size(), 14);

    for (int i = 0; i < 14; ++i)
    {
        const auto& e = expected[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getVersionHint(), e.versionHint) << e.id;
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label) << e.id;
        EXPECT_EQ (p->isAutomatable(), e.automatable) << e.id;
        EXPECT_FALSE (p->isMetaParameter());
        // getDefaultValue is normalised and must be converted before it is compared in real units.
        // The raw value checked next is already in real units, for example 22000 for the high cut,
        // and shows that a new processor starts at its defaults.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue) << e.id;
        EXPECT_FLOAT_EQ (processor.getValueTreeState().getRawParameterValue (e.id)->load(), e.defaultValue) << e.id;
    }
}

TEST (Parameters, ModelChoicesListSixteenSlotsWithPersistedIds)
{
    NimbrelSaturatorAudioProcessor processor;
    auto* model = dynamic_cast<juce::AudioParameterChoice*> (&parameter (processor, "model"));
    ASSERT_NE (model, nullptr);
    ASSERT_EQ (model->choices.size(), 16);
    EXPECT_EQ (model->choices[4], "Cobalt");
    // The shown names count from one and the persisted ids from zero: index 5 is "Reserved 6" here
    // but "unsupported_slot_5" below.
    EXPECT_EQ (model->choices[5], "Reserved 6");
    EXPECT_EQ (model->choices[15], "Reserved 16");
    EXPECT_FLOAT_EQ (model->convertTo0to1 (4.0f), 4.0f / 15.0f);
    EXPECT_STREQ (getModelSlots()[5].persistedId, "unsupported_slot_5");
    EXPECT_STREQ (getModelSlots()[3].rawParameterId, "velvetRaw");

    auto* slope = dynamic_cast<juce::AudioParameterChoice*> (&parameter (processor, "highCutSlope"));
    ASSERT_NE (slope, nullptr);
    EXPECT_EQ (slope->choices, juce::StringArray ({ "6 dB/oct", "12 dB/oct", "24 dB/oct" }));
}

// Both functions round to the nearest index, so 1.49 gives 1 and 1.5 gives 2. They differ outside
// their range: a model that is not 0 to 4 falls back to 0, even the reserved slot 5, while a slope
// is held at the nearer end, so 99 gives 2 and -3 gives 0. NaN gives model 0 but slope 2.
TEST (Parameters, IndicesFromRawValuesRoundAndFallBack)
{
    const struct
    {
        float raw;
        int model, slope;
    } cases[] = {
        { 0.0f, 0, 0 }, { 1.49f, 1, 1 }, { 1.5f, 2, 2 }, { 4.0f, 4, 2 }, { 5.0f, 0, 2 }, { 15.0f, 0, 2 },
        { 99.0f, 0, 2 }, { -3.0f, 0, 0 }, { std::numeric_limits<float>::quiet_NaN(), 0, 2 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (modelIndexFromValue (c.raw), c.model) << c.raw;
        EXPECT_EQ (slopeIndexFromValue (c.raw), c.slope) << c.raw;
    }
}

TEST (Parameters, LowCutCurvePassesItsAnchorsInBothDirections)
{
    // The constants agree with two exponentials that meet at 0.5. Below it, 20 * exp (6.3459 x² +
    // 1.2215 x) gives 20 * 9 = 180 Hz at x = 0.5. Above it, with u = x - 0.5, 180 * exp (7.5674 u
    // - 1.83785 u²) gives 5000 Hz at u = 0.5. The second linear term is the sum of the first two
    // constants, which makes the slope equal on both sides of the joint.
    EXPECT_NEAR (LowCutCurve::quadratic(), 6.34590, 5e-5);
    EXPECT_NEAR (LowCutCurve::linear(), 1.22150, 5e-5);
    EXPECT_NEAR (LowCutCurve::secondLinear(), 7.56740, 5e-5);
    EXPECT_NEAR (LowCutCurve::secondQuadratic(), -1.83785, 5e-5);

    const struct
    {
        // A tolerance of zero, used at both ends, asks for the exact limit of the range.
        float normalised, hz, tolerance;
    } anchors[] = {
        { 0.0f, 20.0f, 0.0f },     { 0.004f, 20.1f, 1e-3f }, { 0.1f, 24.08f, 0.01f },  { 0.25f, 40.36f, 0.01f },
        { 0.5f, 180.0f, 1e-3f },   { 0.75f, 1064.2f, 0.1f }, { 0.9f, 2767.9f, 0.1f }, { 1.0f, 5000.0f, 0.0f },
    };

    const auto range = LowCutCurve::makeRange();
    for (const auto& a : anchors)
    {
        EXPECT_NEAR (range.convertFrom0to1 (a.normalised), a.hz, a.tolerance) << a.normalised;
        EXPECT_NEAR (range.convertTo0to1 (range.convertFrom0to1 (a.normalised)), a.normalised, 1e-5f) << a.normalised;
    }

    // 20.05 Hz lies between two 0.1 Hz steps. Its position must fall between those of 20 and 20.1
    // Hz, so the conversion itself does not snap.
    EXPECT_GT (range.convertTo0to1 (20.05f), 0.0f);
    EXPECT_LT (range.convertTo0to1 (20.05f), 0.004f);
    // NaN maps to the bottom of the range, and a value far above it is clamped to the top, so the
    // result stays within 0 to 1.
    EXPECT_EQ (range.convertTo0to1 (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (range.convertTo0to1 (1.0e9f), 1.0f);
    // Snapping rounds to the 0.1 Hz step, and the next line shows that it also limits to the top
    // of the range.
    EXPECT_FLOAT_EQ (range.snapToLegalValue (180.04f), 180.0f);
    EXPECT_FLOAT_EQ (range.snapToLegalValue (9000.0f), 5000.0f);
    EXPECT_FLOAT_EQ (range.interval, 0.1f);

    // Round trip across the whole range.
    for (int i = 1; i < 1000; ++i)
    {
        const float x = (float) i / 1000.0f;
        ASSERT_NEAR (range.convertTo0to1 (range.convertFrom0to1 (x)), x, 2e-6f) << x;
    }
}

TEST (Parameters, HighCutIsSkewedAroundSixKilohertz)
{
    const auto range = makeHighCutRange();
    // The value agrees with JUCE's skew for a centre of 6000 in a range of 40 to 22000: log (0.5)
    // / log (5960 / 21960) = 0.5315.
    EXPECT_NEAR (range.skew, 0.5314926f, 1e-6f);
    EXPECT_FALSE (range.symmetricSkew);
    EXPECT_NEAR (range.convertFrom0to1 (0.5f), 6000.0f, 0.01f);
}

TEST (Parameters, ValuesShowAsText)
{
    NimbrelSaturatorAudioProcessor processor;
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[] = {
        { "input", 0.0f, "0.0" },     { "makeup", -2.5f, "-2.5" },    { "makeup", 3.0f, "+3.0" },
        { "lowCut", 20.0f, "20" },  { "lowCut", 180.4f, "180.4" }, { "lowCut", 1000.0f, "1k" }, { "highCut", 1500.0f, "1.5k" },
        { "highCut", 22000.0f, "22k" }, { "saturation", 35.0f, "35.0" }, { "model", 2.0f, "Flux" },
        { "lowCutSlope", 1.0f, "12 dB/oct" },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        // The second argument of getText is the maximum length, and 0 sets no limit. Gains carry a
        // plus sign only above zero, and frequencies change to "k" from 1000 Hz.
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 0), c.text) << c.id << " " << c.value;
    }

    // Values between the 0.1 steps only reach the text functions directly.
    EXPECT_EQ (gainToText (0.04f, 0), "+0.0");
    // The unit is chosen before rounding: 999.96 is below 1000, so it keeps the plain form and
    // rounds to "1000" rather than "1k".
    EXPECT_EQ (frequencyToText (999.96f, 0), "1000");

    auto& highCut = parameter (processor, "highCut");
    // A limit of two characters cuts "1.5k" to "1.", with no attempt at a shorter but complete
    // text.
    EXPECT_EQ (highCut.getText (highCut.convertTo0to1 (1500.0f), 2), "1.");
}

// Units, spaces and letter case do not matter. Text without a number gives the end where the
// filter does least: 22000 for the high cut and 20 for the low cut.
TEST (Parameters, TypedFrequenciesAndGainsAreRead)
{
    NimbrelSaturatorAudioProcessor processor;
    const struct
    {
        const char* id;
        const char* text;
        float value;
    } cases[] = {
        { "highCut", "1.5 kHz", 1500.0f }, { "highCut", "1500", 1500.0f }, { "highCut", "1500hz", 1500.0f },
        { "highCut", " 1.5k ", 1500.0f },  { "highCut", "abc", 22000.0f }, { "highCut", "Off", 22000.0f },
        { "lowCut", "off", 20.0f },        { "lowCut", "1.5 KHZ", 1500.0f }, { "lowCut", "250 Hz", 250.0f },
        { "input", "+3.5 dB", 3.5f },      { "mix", "42", 42.0f },          { "model", "Cobalt", 4.0f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        // The tolerance is just over half of a 0.1 step, the most that snapping to such a step can
        // move a value.
        EXPECT_NEAR (p.convertFrom0to1 (p.getValueForText (c.text)), c.value, 0.051f) << c.id << " '" << c.text << "'";
    }

    EXPECT_EQ (frequencyFromText ("1e39", 20.0f), 20.0f); // not finite as a float: the fallback
}
