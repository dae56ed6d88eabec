#pragma once

#include <juce_dsp/juce_dsp.h>

namespace nimbrel
{

/** Ember's shaped saturation: k(s) = s - 0.3 s (1 - s). Non-finite s counts as 0. */
float emberShapedSaturation (float s) noexcept;

/** Ember's 16x stage: two families of asymmetric soft clippers, a tone blend above 90 Hz, a
    complementary first-order split at 7 kHz between them, a stereo-linked gain reduction and an
    8 Hz DC blocker. */
class EmberStage
{
public:
    struct Clipper
    {
        float c, d, e, f;
    };

    static constexpr Clipper clipper1 { 0.15f, 3.2f, 0.75f, 0.22f };
    static constexpr Clipper clipper2 { 0.1f, 1.2f, 0.19f, 0.08f };
    static constexpr int maxChannels = 2;

    static float softClip (const Clipper& clipper, float x, float k) noexcept;
    static float tone (float x, float k) noexcept;

    void prepare (double oversampledRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;

    /** Once per oversampled sample, with the largest absolute sample across the channels. */
    void updateEnvelope (float peak, float s) noexcept;

    float process (int channel, float x, float s) noexcept;

    float getGainReduction() const noexcept { return gainReduction; }

private:
    juce::dsp::FirstOrderTPTFilter<float> lowSplit, highSplit, toneHighpass;
    double envelope = 0.0, attack = 0.0, release = 0.0;
    float gainReduction = 1.0f;
    double dcPole = 0.0;
    double dcPreviousIn[maxChannels] {}, dcPreviousOut[maxChannels] {};
    int channels = 0;
    bool prepared = false;
};

} // namespace nimbrel
