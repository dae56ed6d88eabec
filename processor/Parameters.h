#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace nimbrel
{

namespace ParameterIds
{
inline constexpr const char* model = "model";
inline constexpr const char* saturation = "saturation";
inline constexpr const char* input = "input";
inline constexpr const char* lowCut = "lowCut";
inline constexpr const char* highCut = "highCut";
inline constexpr const char* makeup = "makeup";
inline constexpr const char* mix = "mix";
inline constexpr const char* lowCutSlope = "lowCutSlope";
inline constexpr const char* highCutSlope = "highCutSlope";
inline constexpr const char* lowCutEnabled = "lowCutEnabled";
inline constexpr const char* highCutEnabled = "highCutEnabled";
inline constexpr const char* velvetRaw = "velvetRaw";
inline constexpr const char* fluxRaw = "fluxRaw";
inline constexpr const char* cobaltRaw = "cobaltRaw";
} // namespace ParameterIds

/** One row of the model identity table. The "model" parameter always lists 16 slots; slots 5 to
    15 are reserved and play as slot 0. */
struct ModelSlot
{
    int index;
    const char* choiceText;
    const char* persistedId;
    const char* rawParameterId; // nullptr when the model has no raw mode
};

inline constexpr int numModelSlots = 16;
inline constexpr int numModels = 5;

const std::array<ModelSlot, numModelSlots>& getModelSlots() noexcept;

/** "6 dB/oct", "12 dB/oct", "24 dB/oct". */
juce::StringArray getSlopeChoices();

/** The slot the engine plays for a raw "model" value: non-finite gives 0, reserved slots give 0. */
int modelIndexFromValue (float rawValue) noexcept;

/** Slope index for a raw slope value: non-finite gives 2 ("24 dB/oct"), otherwise clamped to 0..2. */
int slopeIndexFromValue (float rawValue) noexcept;

/** The low-cut frequency curve: 20 Hz at 0, 20.1 Hz at 0.004, 180 Hz at 0.5, 5000 Hz at 1. */
struct LowCutCurve
{
    static float toHz (float normalised) noexcept;
    static float toNormalised (float hz) noexcept;
    static float snap (float hz) noexcept;
    static juce::NormalisableRange<float> makeRange();

    // Coefficients of the two quadratic halves, exposed for tests.
    static double quadratic() noexcept;    // m
    static double linear() noexcept;       // o
    static double secondLinear() noexcept; // r
    static double secondQuadratic() noexcept; // t
};

juce::NormalisableRange<float> makeHighCutRange();

/** "+3.0", "0.0", "-2.5": a sign in front of positive values, one decimal. */
juce::String gainToText (float value, int maximumLength);

/** "20", "180.4", "1k", "1.5k", "22k". */
juce::String frequencyToText (float value, int maximumLength);

/** Reads "1.5 kHz", "1500", "1500hz", "1.5k"; "Off" or text without digits gives the fallback. */
float frequencyFromText (const juce::String& text, float fallback);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace nimbrel
