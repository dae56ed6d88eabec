/*
 * Shapes one oversampled sample at a time. processFrame takes the peak across the channels,
 * updates the one envelope and gain they share, then runs each channel through process. There two
 * shaped versions of the input are made, the lows of the first are joined to the highs of the
 * second around 7 kHz, and only the change from the input is DC-blocked before the input is added
 * back. prepare must come first; until then process returns finite input as it came.
 */
#pragma once

// Ember's 16x stage as it was first written: one sample of one channel per call, on the
// framework's filters. The shipped stage runs whole runs of samples; the differential tests hold
// it to this.
#include "dsp/models/ember/EmberStage.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace nimbrel::reference
{

class EmberStage
{
public:
    using Clipper = nimbrel::EmberStage::Clipper;
    // Taken from the shipped stage, so a change to these values moves both versions together.
    static constexpr Clipper clipper1 = nimbrel::EmberStage::clipper1;
    static constexpr Clipper clipper2 = nimbrel::EmberStage::clipper2;
    static constexpr int maxChannels = 2;

    // Finiteness is tested first because std::clamp would let NaN through.
    static float finiteClamped (float x, float limit) noexcept { return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f; }

    // The slope is (1 - z^2)^2, so the curve arrives flat at |z| = 1, where 1 - 0.6666667 + 0.2
    // meets the constant held beyond it.
    static float quintic (float z) noexcept
    {
        if (std::abs (z) >= 1.0f)
            return std::copysign (0.53333336f, z);
        const float z2 = z * z;
        return z * (1.0f - 0.6666667f * z2 + 0.2f * z2 * z2);
    }

    static float softClip (const Clipper& clipper, float x, float k) noexcept
    {
        x = finiteClamped (x, 8.0f);
        if (k <= 0.0f)
            return x;

        const float x2 = x * x;
        // The added term is even in x and stays below k * e / 2, so the curve treats the two
        // polarities differently.
        const float m = x + (x2 / (2.0f * x2 + 1.0f)) * k * clipper.e;
        const float o = (clipper.d * k * k + clipper.c * k) * m * m + 1.0f;
        const float y = (clipper.f * k + 1.0f) * m / std::sqrt (o);
        return std::isfinite (y) ? y : 0.0f;
    }

    static float tone (float x, float k) noexcept
    {
        x = finiteClamped (x, 8.0f);
        // The first line is odd in x. The half-sum of the clipper at x and -x cancels its odd part
        // and leaves the even one, which is zero at k = 0.
        return (0.4f * x / std::sqrt (80.0f * x * x + 1.0f) + (quintic (8.0f * x) * 0.125f * 0.48f + 0.12f * x)) * 2.05f
               + (softClip (clipper1, x, k) + softClip (clipper1, -x, k)) / 2.0f;
    }

    void prepare (double oversampledRate, int maximumBlockSize, int numChannels)
    {
        const double rate = std::max (oversampledRate, 1.0);
        channels = std::clamp (numChannels, 1, maxChannels);
        const juce::dsp::ProcessSpec spec { rate, (juce::uint32) std::max (maximumBlockSize, 1), (juce::uint32) channels };

        for (auto* filter : { &lowSplit, &highSplit, &toneHighpass })
            filter->prepare (spec);
        lowSplit.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
        highSplit.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
        toneHighpass.setType (juce::dsp::FirstOrderTPTFilterType::highpass);
        // Cutoffs follow prepare because they depend on its rate, and 0.45 of that rate keeps them
        // below Nyquist.
        lowSplit.setCutoffFrequency ((float) std::min (0.45 * rate, 7000.0));
        highSplit.setCutoffFrequency ((float) std::min (0.45 * rate, 7000.0));
        toneHighpass.setCutoffFrequency ((float) std::min (0.45 * rate, 90.0));

        // One-pole coefficients with time constants of 8 ms rising and 120 ms falling.
        attack = std::exp (-1.0 / (rate * 0.008));
        release = std::exp (-1.0 / (rate * 0.12));
        dcPole = std::exp (-50.26548245743669 / rate);

        prepared = true;
        reset();
    }

    void reset() noexcept
    {
        lowSplit.reset();
        highSplit.reset();
        toneHighpass.reset();
        envelope = 0.0;
        gainReduction = 1.0f;
        for (int channel = 0; channel < maxChannels; ++channel)
            dcPreviousIn[channel] = dcPreviousOut[channel] = 0.0;
    }

    void updateEnvelope (float peak, float s) noexcept
    {
        const double p = std::isfinite (peak) ? std::min (std::abs (peak), 8.0f) : 0.0;
        const double a = envelope < p ? attack : release;
        envelope = (1.0 - a) * p + a * envelope;

        const double k = emberShapedSaturation (s);
        // Nothing is reduced up to an envelope of 0.25. With k = 1 and an envelope of 0.5 the gain
        // is 1 - 0.28 * 0.25 / 0.5 = 0.86.
        const double reduction = 1.0 - k * 0.28 * std::max (envelope - 0.25, 0.0) / std::max (0.25, envelope);
        gainReduction = (float) std::clamp (reduction, 0.72, 1.0);
    }

    float process (int channel, float x, float s) noexcept
    {
        if (! prepared || channel < 0 || channel >= channels)
            return std::isfinite (x) ? x : 0.0f;

        x = finiteClamped (x, 8.0f);
        const float k = emberShapedSaturation (s);

        const float a = softClip (clipper1, x, k);
        const float y1 = a + toneHighpass.processSample (channel, (tone (x, k) - a) * k);

        const float e = softClip (clipper2, x, k);
        float y2 = e;
        if (k > 0.0f)
        {
            const float u = (e + softClip (clipper2, -x, k)) / 2.0f;
            // Blends from the plain clipper at k = 0 to the odd curve plus the clipper's even part
            // u at k = 1.
            y2 = ((0.9f * x / std::sqrt (80.0f * x * x + 1.0f) + 0.1f * x) * 1.76f + u - e) * k + e;
            if (! std::isfinite (y2))
                y2 = 0.0f;
        }

        // Both splits are lowpasses with one cutoff, so y2 minus its own lows leaves its highs,
        // and equal y1 and y2 would rejoin unchanged.
        const float difference = ((y2 + lowSplit.processSample (channel, y1)) - highSplit.processSample (channel, y2)) * gainReduction - x;

        // Blocking DC on the difference alone leaves any offset in the input itself untouched.
        const double out = dcPole * dcPreviousOut[channel] + ((double) difference - dcPreviousIn[channel]);
        dcPreviousIn[channel] = difference;
        dcPreviousOut[channel] = out;

        const float result = (float) (x + out);
        return std::isfinite (result) ? std::clamp (result, -8.0f, 8.0f) : 0.0f;
    }

    /** One oversampled sample of every channel, as the engine drove the stage. */
    void processFrame (float* frame, int numChannels, float s) noexcept
    {
        float peak = 0.0f;
        for (int channel = 0; channel < numChannels; ++channel)
            peak = std::max (peak, std::abs (frame[channel]));
        // Runs once per frame, before the loop overwrites the samples, so every channel gets the
        // same gain.
        updateEnvelope (peak, s);
        for (int channel = 0; channel < numChannels; ++channel)
            frame[channel] = process (channel, frame[channel], s);
    }

private:
    juce::dsp::FirstOrderTPTFilter<float> lowSplit, highSplit, toneHighpass;
    double envelope = 0.0, attack = 0.0, release = 0.0;
    float gainReduction = 1.0f;
    double dcPole = 0.0;
    double dcPreviousIn[maxChannels] {}, dcPreviousOut[maxChannels] {};
    int channels = 0;
    bool prepared = false;
};

} // namespace nimbrel::reference
