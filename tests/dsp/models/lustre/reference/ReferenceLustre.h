/*
 * Computes one sample of a saturation model as three parts added together: the lows of one curve,
 * the highs of another, and a colour signal. The colour part follows the power of the band below
 * 200 Hz, builds harmonics from a levelled copy of the band below 2 kHz, and multiplies the band
 * above 4 kHz by them. Table weights are blended for the host rate once in prepare, then for level
 * and saturation on each sample. The filters carry state per channel, so samples must arrive in
 * order, after prepare.
 */
#pragma once

// Lustre's 16x path as it was first written: one sample of one channel per call, every weight
// interpolated column by column, the harmonics by their three-term recursions, every filter
// section checked as it runs, the band split on the framework's filter. The shipped model runs
// pipelined filters and many lanes at once; the differential tests hold it to this.
#include "dsp/data/LustreTables.h"
#include "dsp/models/lustre/LustreCurves.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel::reference
{

// Produces only the signal to be added, so it returns zero when unprepared or given a channel
// other than 0 or 1.
class LustreColour
{
public:
    void prepare (double hostRate, double oversampledRate)
    {
        using namespace LustreTables;
        const double rate = std::max (oversampledRate, 1.0);
        const double ceiling = 0.45 * rate;
        const double pi = 3.14159265358979323846;

        // Second-order section from the bilinear transform, scaled so that a0 is 1. Here k is
        // twice the Q: 1.0824 and 2.6131 in cascade make a fourth-order Butterworth, and 1.4142
        // alone a second-order one.
        const auto design = [&] (Biquad& f, bool highpass, double frequency, double k)
        {
            const double omega = 2.0 * pi * frequency / rate;
            const double alpha = std::sin (omega) / k;
            const double a0 = 1.0 + alpha;
            f.b0 = f.b2 = (highpass ? (1.0 + std::cos (omega)) : (1.0 - std::cos (omega))) / 2.0 / a0;
            f.b1 = (highpass ? -(1.0 + std::cos (omega)) : (1.0 - std::cos (omega))) / a0;
            f.a1 = -2.0 * std::cos (omega) / a0;
            f.a2 = (1.0 - alpha) / a0;
        };
        design (lowStage1, false, std::min (ceiling, 200.0), 1.082392200292394);
        design (lowStage2, false, std::min (ceiling, 200.0), 2.613125929752754);
        design (middleBand, false, std::min (ceiling, 2000.0), 1.414213562373096);
        design (topStage1, true, std::min (ceiling, 4000.0), 1.082392200292394);
        design (topStage2, true, std::min (ceiling, 4000.0), 2.613125929752754);
        design (powerSmoother, false, std::min (ceiling, 10.0), 1.414213562373096);

        // First-order allpass coefficient: the level stays the same at all frequencies and the
        // phase lag reaches 90 degrees at the given one.
        const auto allpass = [&] (double frequency) { const double t = std::tan (frequency * pi / rate); return (t - 1.0) / (t + 1.0); };
        middleShift.c = allpass (60.0);
        topShift.c = allpass (7000.0);

        // Uses the host rate, not the oversampled one: 44100 and 48000 give 0, 72000 gives 0.5,
        // and 96000 or more gives 1.
        const float v = (float) std::clamp ((std::max (hostRate, 1.0) - 48000.0) / 48000.0, 0.0, 1.0);
        const ColourTable* at48k[4] = { &cosine1At48k, &sine1At48k, &cosine2At48k, &sine2At48k };
        const ColourTable* at96k[4] = { &cosine1At96k, &sine1At96k, &cosine2At96k, &sine2At96k };
        for (int table = 0; table < 4; ++table)
            for (int level = 0; level < numColourLevels; ++level)
                for (int node = 0; node < numColourNodes; ++node)
                {
                    for (int n = 0; n < numHarmonics; ++n)
                    {
                        const float low = (*at48k[table])[level][node][n];
                        weights[table][level][node][n] = low + ((*at96k[table])[level][node][n] - low) * v;
                    }
                    cubic[level][node] = cubicAt48k[level][node] + (cubicAt96k[level][node] - cubicAt48k[level][node]) * v;
                }
        reset();
        prepared = true;
    }

    // Clears the filter memories only; coefficients and blended weights stay valid, so no new
    // prepare is needed.
    void reset()
    {
        for (auto* f : { &lowStage1, &lowStage2, &middleBand, &topStage1, &topStage2, &powerSmoother })
            f->z1[0] = f->z1[1] = f->z2[0] = f->z2[1] = 0.0;
        middleShift.z[0] = middleShift.z[1] = topShift.z[0] = topShift.z[1] = 0.0;
    }

    float process (int ch, float x, float s)
    {
        using namespace LustreTables;
        if (! prepared || ch < 0 || ch >= 2)
            return 0.0f;
        x = std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f;
        s = std::isfinite (s) ? std::clamp (s, 0.0f, 1.0f) : 0.0f;

        // Every filter runs on each call, even when the gate below is shut, so the states keep
        // following the input.
        const float lo = lowStage2.process (ch, lowStage1.process (ch, x));
        const float hi = topStage2.process (ch, topStage1.process (ch, x));
        const float hiShift = topShift.process (ch, hi);
        const float mid = middleBand.process (ch, x);
        const float midShift = middleShift.process (ch, mid);
        const float level = std::clamp (lo, -8.0f, 8.0f);
        float p = powerSmoother.process (ch, level * level);
        // The smoother can ring below zero or above its input. The upper limit is 8 squared, the
        // largest power the clamped level can hold.
        p = std::isfinite (p) ? std::clamp (p, 0.0f, 64.0f) : 0.0f;

        // The floor keeps the reciprocal root finite, at about 2000 at most.
        const float q = std::max (p, 2.5000003e-7f);
        int32_t bits;
        std::memcpy (&bits, &q, sizeof (bits));
        // Shifting the bits halves the exponent and subtracting negates it, which gives a first
        // guess at 1 / sqrt (q). The two Newton steps below refine it.
        bits = 0x5F375A86 - (bits >> 1);
        float r;
        std::memcpy (&r, &bits, sizeof (r));
        r = r * (1.5f - 0.5f * q * r * r);
        r = r * (1.5f - 0.5f * q * r * r);

        // Scales a steady sine to a peak of about 1 whatever its level: amplitude 0.5 has power
        // 0.125, so r is 2.83, and 2.83 * 0.5 * 0.7071 = 1.
        const float w = std::clamp (r * mid * 0.70710677f, -1.0f, 1.0f);
        const float v = std::clamp (r * midShift * 0.70710677f, -1.0f, 1.0f);
        const auto smooth = [] (float z) { return (3.0f - 2.0f * z) * z * z; };
        // The gate opens between powers of 2.5e-7 and 1.6e-5. Further up, from about 0.005 to
        // 0.080, env moves from the first level's weights to the second's.
        const float gate = smooth (std::clamp ((p - 2.5000003e-7f) / 1.5750002e-5f, 0.0f, 1.0f));
        const float env = smooth (std::clamp ((p - 0.0050716614f) / 0.075308524f, 0.0f, 1.0f));

        // Chebyshev polynomials: for w = cos (a), t[k] is cos (k a) and u[k - 1] is sin (k a) /
        // sin (a). With w = 0.5, t[2] = 2 * 0.5 * 0.5 - 1 = -0.5, the cosine of 120 degrees. The
        // array sizes limit harmonic numbers to 1 through 10.
        float t[11], u[10];
        t[0] = 1.0f;
        t[1] = w;
        for (int n = 1; n < 10; ++n)
            t[n + 1] = 2.0f * w * t[n] - t[n - 1];
        u[0] = 1.0f;
        u[1] = 2.0f * w;
        for (int n = 1; n < 9; ++n)
            u[n + 1] = 2.0f * w * u[n] - u[n - 1];

        // Picks the pair of saturation nodes: s = 0.375 gives j = 0 and g = 0.75. The limit of 1
        // makes s = 1 land on the last node with g = 1 instead of reading past it.
        const int j = std::min ((int) (2.0f * s), 1);
        const float g = 2.0f * s - (float) j;
        const auto atSaturation = [&] (const float (&low)[numColourNodes], const float (&high)[numColourNodes])
        {
            const float atLow = low[j] + (low[j + 1] - low[j]) * g;
            const float atHigh = high[j] + (high[j + 1] - high[j]) * g;
            return atLow + (atHigh - atLow) * env;
        };
        const auto weight = [&] (int table, int n)
        {
            const float low[numColourNodes] = { weights[table][0][0][n], weights[table][0][1][n], weights[table][0][2][n] };
            const float high[numColourNodes] = { weights[table][1][0][n], weights[table][1][1][n], weights[table][1][2][n] };
            return atSaturation (low, high);
        };

        float acc1 = 0.0f, acc2 = 0.0f;
        for (int n = 0; n < numHarmonics; ++n)
        {
            const int k = harmonicNumbers[n];
            // The shifted band v stands in for sin (a), so v * u[k - 1] supplies the sine of
            // harmonic k.
            acc1 += weight (0, n) * t[k] + weight (1, n) * v * u[k - 1];
            acc2 += weight (2, n) * t[k] + weight (3, n) * v * u[k - 1];
        }
        const float c = atSaturation (cubic[0], cubic[1]);
        const float h = std::clamp (hi, -4.0f, 4.0f);
        const float hs = std::clamp (hiShift, -4.0f, 4.0f);
        // The cubic term sits outside the gate, so it remains when the low band is silent.
        const float y = (hs * std::clamp (acc2, -0.75f, 0.75f) + h * std::clamp (acc1, -0.75f, 0.75f)) * gate + c * h * h * h;
        return std::isfinite (y) ? std::clamp (y, -0.25f, 0.25f) : 0.0f;
    }

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1[2] {}, z2[2] {};

        float process (int ch, float input)
        {
            const double x = input;
            const double y = b0 * x + z1[ch];
            // z1 must be updated first, since it needs the previous sample's z2.
            z1[ch] = b1 * x - a1 * y + z2[ch];
            z2[ch] = b2 * x - a2 * y;
            if (! std::isfinite (y) || ! std::isfinite (z1[ch]) || ! std::isfinite (z2[ch]))
            {
                // Clearing the state stops a non-finite value from circulating in the feedback and
                // spoiling later samples.
                z1[ch] = z2[ch] = 0.0;
                return 0.0f;
            }
            return (float) y;
        }
    };

    struct Allpass
    {
        double c = 0;
        double z[2] {};

        float process (int ch, float input)
        {
            const double x = input;
            const double y = c * x + z[ch];
            // Feeding back x - c * y with the same c as the direct path is what keeps the gain at
            // 1 for every frequency.
            z[ch] = x - c * y;
            if (! std::isfinite (y) || ! std::isfinite (z[ch]))
            {
                z[ch] = 0.0;
                return 0.0f;
            }
            return (float) y;
        }
    };

    Biquad lowStage1, lowStage2, middleBand, topStage1, topStage2, powerSmoother;
    Allpass middleShift, topShift;
    float weights[4][LustreTables::numColourLevels][LustreTables::numColourNodes][LustreTables::numHarmonics] {};
    float cubic[LustreTables::numColourLevels][LustreTables::numColourNodes] {};
    bool prepared = false;
};

/** One oversampled sample of one channel: the body curve's low band, the top curve's high band
    and the colour. */
class LustreModel
{
public:
    void prepare (double hostRate)
    {
        const double oversampledRate = 16.0 * hostRate;
        for (auto* split : { &bodySplit, &topSplit })
        {
            // Always set up for two channels, so mono callers just use channel 0.
            split->prepare ({ oversampledRate, 16 * 512, 2 });
            split->setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
            split->setCutoffFrequency ((float) std::min (oversampledRate * 0.45, 7000.0));
        }
        colour.prepare (hostRate, oversampledRate);
    }

    void reset()
    {
        bodySplit.reset();
        topSplit.reset();
        colour.reset();
    }

    // ch must be 0 or 1, because the splits index their state with it.
    float process (int ch, float x, float s)
    {
        const float a = body.process (x, s);
        const float b = top.process (x, s);
        // Both splits are lowpasses with the same cutoff, so b minus its own lows is its high
        // band. If a and b were equal, the bands would add back to b.
        return ((bodySplit.processSample (ch, a) + b) - topSplit.processSample (ch, b)) + colour.process (ch, x, s);
    }

private:
    // These are the shipped curves called one sample at a time, so a change to them moves this
    // model too.
    const nimbrel::LustreCurves body { nimbrel::LustreCurves::setA }, top { nimbrel::LustreCurves::setB };
    juce::dsp::FirstOrderTPTFilter<float> bodySplit, topSplit;
    LustreColour colour;
};

} // namespace nimbrel::reference
