/*
 * Builds the parameter layout and holds the conversions around it: knob position to frequency and
 * back, values to and from display text, and raw floats to model or slope indices.
 * createParameterLayout hands the low-cut curve and the text functions to JUCE as callbacks, which
 * run when a value is converted or displayed. What the functions share is constant: the slot
 * table, the range limits and a set of curve coefficients computed on first use.
 */
#include "Parameters.h"

#include <cmath>

namespace nimbrel
{

namespace
{
// The entry order is the Model parameter's choice order, and each first field equals its position.
// A JUCE choice parameter normalises as index / (count - 1), so with sixteen entries Cobalt sits
// at 4/15, about 0.267. Adding, removing or moving entries would change which model a stored
// normalised value selects. The last field is the ID of the model's raw switch, or null.
constexpr std::array<ModelSlot, numModelSlots> modelSlots { {
    { 0, "Lustre", "lustre_v1", nullptr },
    { 1, "Ember", "ember_v1", nullptr },
    { 2, "Flux", "flux_v1", ParameterIds::fluxRaw },
    { 3, "Velvet", "velvet_v1", ParameterIds::velvetRaw },
    { 4, "Cobalt", "cobalt_v1", ParameterIds::cobaltRaw },
    { 5, "Reserved 6", "unsupported_slot_5", nullptr },
    { 6, "Reserved 7", "unsupported_slot_6", nullptr },
    { 7, "Reserved 8", "unsupported_slot_7", nullptr },
    { 8, "Reserved 9", "unsupported_slot_8", nullptr },
    { 9, "Reserved 10", "unsupported_slot_9", nullptr },
    { 10, "Reserved 11", "unsupported_slot_10", nullptr },
    { 11, "Reserved 12", "unsupported_slot_11", nullptr },
    { 12, "Reserved 13", "unsupported_slot_12", nullptr },
    { 13, "Reserved 14", "unsupported_slot_13", nullptr },
    { 14, "Reserved 15", "unsupported_slot_14", nullptr },
    { 15, "Reserved 16", "unsupported_slot_15", nullptr },
} };

constexpr float lowCutMin = 20.0f;
constexpr float lowCutMax = 5000.0f;
constexpr float highCutMin = 40.0f;
constexpr float highCutMax = 22000.0f;
constexpr float highCutCentre = 6000.0f;
constexpr float frequencyInterval = 0.1f;

// The low-cut curve works on y = ln(f / 20 Hz): a quadratic through (0, 0), (0.004, ln(20.1/20))
// and (0.5, ln(180/20)), continued by a second quadratic with the same slope at 0.5 that reaches
// ln(5000/20) at 1. The fine resolution near 20 Hz keeps the bottom of the knob useful.
struct LowCutCoefficients
{
    double firstHalfEnd, quadratic, linear, secondLinear, secondQuadratic;

    LowCutCoefficients() noexcept
    {
        firstHalfEnd = std::log ((double) (180.0f / 20.0f));
        const double nearFloor = std::log ((double) (20.1f / 20.0f));
        const double top = std::log ((double) (5000.0f / 20.0f));
        const double h = 0.004;
        // Both coefficients come from solving two equations, the curve's values at h and at 0.5,
        // and d is their common divisor. With d = 0.000992, quadratic is about 6.346 and linear
        // about 1.222.
        const double d = 0.25 * h - 0.5 * h * h;
        quadratic = (h * firstHalfEnd - 0.5 * nearFloor) / d;
        linear = (0.25 * nearFloor - h * h * firstHalfEnd) / d;
        // The slope of a x^2 + b x at 0.5 is a + b, here about 7.567.
        secondLinear = quadratic + linear;
        // Solves for the rise left between 0.5 and 1. The result is about -1.838, so the curve
        // flattens towards the top, but its slope is still about 5.73 at the end. It therefore
        // keeps rising, which toNormalised needs to invert it.
        secondQuadratic = 4.0 * (top - firstHalfEnd - 0.5 * secondLinear);
    }
};

// The local static is built on the first call, which C++ makes thread-safe, and only read
// afterwards.
const LowCutCoefficients& lowCutCoefficients() noexcept
{
    static const LowCutCoefficients coefficients;
    return coefficients;
}

// A maximum of zero or less means no limit.
juce::String limitLength (juce::String text, int maximumLength)
{
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

juce::String withoutTrailingZeros (juce::String text)
{
    // Whole numbers must leave here, or "100" would be trimmed to "1". With a point, "100.0"
    // becomes "100." and then "100".
    if (! text.containsChar ('.'))
        return text;

    text = text.trimCharactersAtEnd ("0");
    return text.trimCharactersAtEnd (".");
}

// 2.5 gives 3 and -2.5 gives -3. The clamp keeps the conversion to int in range, but NaN passes
// through it, so callers check for finite values first.
int roundHalfAwayFromZero (float value) noexcept
{
    return (int) std::round (std::clamp (value, -1.0e6f, 1.0e6f));
}
} // namespace

const std::array<ModelSlot, numModelSlots>& getModelSlots() noexcept
{
    return modelSlots;
}

juce::StringArray getSlopeChoices()
{
    return { "6 dB/oct", "12 dB/oct", "24 dB/oct" };
}

int modelIndexFromValue (float rawValue) noexcept
{
    if (! std::isfinite (rawValue))
        return 0;

    const int index = std::clamp (roundHalfAwayFromZero (rawValue), 0, numModelSlots - 1);
    // Slots from numModels upwards select model 0, not the nearest usable model.
    return index >= numModels ? 0 : index;
}

// A non-finite value gives 2, the last slope choice. Finite values go to the nearest end: -1 gives
// 0 and 7 gives 2.
int slopeIndexFromValue (float rawValue) noexcept
{
    if (! std::isfinite (rawValue))
        return 2;

    return std::clamp (roundHalfAwayFromZero (rawValue), 0, 2);
}

double LowCutCurve::quadratic() noexcept { return lowCutCoefficients().quadratic; }
double LowCutCurve::linear() noexcept { return lowCutCoefficients().linear; }
double LowCutCurve::secondLinear() noexcept { return lowCutCoefficients().secondLinear; }
double LowCutCurve::secondQuadratic() noexcept { return lowCutCoefficients().secondQuadratic; }

float LowCutCurve::toHz (float normalised) noexcept
{
    // Written as a negation so that NaN, which fails the comparison, also returns the minimum.
    if (! (normalised > 0.0f))
        return lowCutMin;
    if (normalised >= 1.0f)
        return lowCutMax;

    const auto& c = lowCutCoefficients();
    const double x = normalised;
    double y;

    if (x <= 0.5)
    {
        y = c.quadratic * x * x + c.linear * x;
    }
    else
    {
        const double u = x - 0.5;
        // u is 0 where the first piece ends, so the two pieces meet at 180 Hz. At 0.75, u is 0.25
        // and the result is about 1064 Hz.
        y = c.firstHalfEnd + c.secondLinear * u + c.secondQuadratic * u * u;
    }

    return (float) (20.0 * std::exp (y));
}

// Inverse of toHz. Any non-finite input gives 0, positive infinity included.
float LowCutCurve::toNormalised (float hz) noexcept
{
    if (! std::isfinite (hz) || hz <= lowCutMin)
        return 0.0f;
    if (hz >= lowCutMax)
        return 1.0f;

    const auto& c = lowCutCoefficients();
    double d = std::log ((double) hz / 20.0);
    double b, a, offset = 0.0;

    // The height d tells which piece the frequency lies on. For the second, d and the result are
    // measured from the join, hence the subtraction and the offset of 0.5.
    if (d <= c.firstHalfEnd)
    {
        b = c.linear;
        a = c.quadratic;
    }
    else
    {
        b = c.secondLinear;
        a = c.secondQuadratic;
        d -= c.firstHalfEnd;
        offset = 0.5;
    }

    // Root of a x^2 + b x = d in the form that stays accurate when a is small.
    const double s = std::sqrt (std::max (0.0, 4.0 * a * d + b * b));
    // For 180 Hz, d is about 2.197 and s about 7.567, so 4.394 / 8.789 gives 0.5. The test keeps
    // the divisor away from zero.
    if (s + b > 1.0e-12)
        return (float) (2.0 * d / (s + b) + offset);

    return 0.0f;
}

float LowCutCurve::snap (float hz) noexcept
{
    if (! std::isfinite (hz))
        return lowCutMin;

    // Steps are counted from 20 Hz: 100.04 is 800.4 steps, rounds to 800 and returns 100. The
    // clamp then handles inputs outside the range.
    const double steps = std::round (((double) hz - lowCutMin) / frequencyInterval);
    return std::clamp ((float) (lowCutMin + steps * frequencyInterval), lowCutMin, lowCutMax);
}

// The callbacks ignore the start and end JUCE passes them. The coefficients use 20 and 5000 as
// literals, so a change to lowCutMin or lowCutMax must be made there too.
juce::NormalisableRange<float> LowCutCurve::makeRange()
{
    juce::NormalisableRange<float> range (
        lowCutMin,
        lowCutMax,
        [] (float, float, float normalised) { return toHz (normalised); },
        [] (float, float, float hz) { return toNormalised (hz); },
        [] (float, float, float hz) { return snap (hz); });
    // JUCE's constructor for custom functions leaves the interval at 0. This publishes the step
    // size, while snap does the rounding.
    range.interval = frequencyInterval;
    return range;
}

juce::NormalisableRange<float> makeHighCutRange()
{
    juce::NormalisableRange<float> range (highCutMin, highCutMax, frequencyInterval);
    // Puts 6000 Hz at the middle of the knob, where an unskewed range would have 11020 Hz.
    range.setSkewForCentre (highCutCentre);
    return range;
}

juce::String gainToText (float value, int maximumLength)
{
    const auto text = (value > 0.0f ? "+" : "") + juce::String (value, 1);
    return limitLength (text, maximumLength);
}

juce::String frequencyToText (float value, int maximumLength)
{
    // Four decimals in kHz preserve the 0.1 Hz step: 1234.5 becomes "1.2345k" and 22000 becomes
    // "22k".
    const auto text = value < 1000.0f ? withoutTrailingZeros (juce::String (value, 1))
                                      : withoutTrailingZeros (juce::String ((double) value / 1000.0, 4)) + "k";
    return limitLength (text, maximumLength);
}

float frequencyFromText (const juce::String& text, float fallback)
{
    auto trimmed = text.trim();

    if (trimmed.equalsIgnoreCase ("Off"))
        return fallback;

    trimmed = trimmed.toLowerCase();

    // Text without digits would otherwise parse as 0 Hz.
    if (! trimmed.containsAnyOf ("0123456789"))
        return fallback;

    double multiplier = 1.0;

    // "khz" must be tested before "hz", which it also ends with, or "2 kHz" would be read as 2 Hz.
    if (trimmed.endsWith ("khz"))
    {
        trimmed = trimmed.dropLastCharacters (3).trimEnd();
        multiplier = 1000.0;
    }
    else if (trimmed.endsWith ("k"))
    {
        trimmed = trimmed.dropLastCharacters (1).trimEnd();
        multiplier = 1000.0;
    }
    else if (trimmed.endsWith ("hz"))
    {
        trimmed = trimmed.dropLastCharacters (2).trimEnd();
    }

    // The result is not limited to a parameter's range here: "5" returns 5, which toNormalised
    // then maps to 0.
    const auto value = (float) (trimmed.getDoubleValue() * multiplier);
    return std::isfinite (value) ? value : fallback;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace juce;

    StringArray modelChoices;
    for (const auto& slot : modelSlots)
        modelChoices.add (slot.choiceText);

    const auto gainAttributes = [] (const char* label)
    {
        return AudioParameterFloatAttributes()
            .withLabel (label)
            .withStringFromValueFunction ([] (float value, int maximumLength) { return gainToText (value, maximumLength); });
    };

    const auto frequencyAttributes = [] (float fallback)
    {
        // The fallback is captured by value because the callback outlives this function. With the
        // values passed below, typing "Off" sets the low cut to 20 Hz and the high cut to 22000
        // Hz.
        return AudioParameterFloatAttributes()
            .withLabel ("Hz")
            .withStringFromValueFunction ([] (float value, int maximumLength) { return frequencyToText (value, maximumLength); })
            .withValueFromStringFunction ([fallback] (const String& text) { return frequencyFromText (text, fallback); });
    };

    const auto rawSwitch = [] (const char* id, const char* name, int versionHint)
    {
        // Raw switches start off and are marked as not automatable by the host.
        return std::make_unique<AudioParameterBool> (ParameterID { id, versionHint }, name, false,
                                                     AudioParameterBoolAttributes().withAutomatable (false));
    };

    // The IDs key the saved state, so renaming one loses its stored value. The number beside each
    // is JUCE's version hint, which Audio Units use to order parameters.
    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParameterIds::model, 1 }, "Model", modelChoices, 0));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::saturation, 1 }, "Saturation",
                                                       NormalisableRange<float> (0.0f, 100.0f, 0.1f), 0.0f,
                                                       AudioParameterFloatAttributes().withLabel ("%")));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::input, 1 }, "Input",
                                                       NormalisableRange<float> (-18.0f, 18.0f, 0.1f), 0.0f, gainAttributes ("dB")));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::lowCut, 1 }, "Low Cut",
                                                       LowCutCurve::makeRange(), lowCutMin, frequencyAttributes (lowCutMin)));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::highCut, 1 }, "High Cut",
                                                       makeHighCutRange(), highCutMax, frequencyAttributes (highCutMax)));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::makeup, 1 }, "Makeup",
                                                       NormalisableRange<float> (-9.0f, 9.0f, 0.1f), 0.0f, gainAttributes ("dB")));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParameterIds::mix, 1 }, "Mix",
                                                       NormalisableRange<float> (0.0f, 100.0f, 0.1f), 100.0f,
                                                       AudioParameterFloatAttributes().withLabel ("%")));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParameterIds::lowCutSlope, 2 }, "Low Cut Slope", getSlopeChoices(), 0));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParameterIds::highCutSlope, 2 }, "High Cut Slope", getSlopeChoices(), 0));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParameterIds::lowCutEnabled, 3 }, "Low Cut Enabled", false));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParameterIds::highCutEnabled, 3 }, "High Cut Enabled", false));
    layout.add (rawSwitch (ParameterIds::velvetRaw, "Velvet Raw", 4));
    layout.add (rawSwitch (ParameterIds::fluxRaw, "Flux Raw", 5));
    layout.add (rawSwitch (ParameterIds::cobaltRaw, "Cobalt Raw", 6));
    return layout;
}

} // namespace nimbrel
