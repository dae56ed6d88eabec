// The oversampled models end to end through the engine: their harmonic character, their
// alignment with the dry path, and how little they alias.
#include "dsp/engine/SaturationEngine.h"

#include "support/Signals.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

using namespace nimbrel;

namespace
{
std::vector<float> render (int model, float saturation, float mix, const std::vector<float>& input, double rate, bool raw = false)
{
    EngineParameters p;
    p.model = model;
    p.saturation = saturation;
    p.mix = mix;
    p.fluxRaw = p.velvetRaw = p.cobaltRaw = raw;
    SaturationEngine engine;
    engine.setParameters (p);
    engine.prepare (rate, 512, 2);

    std::vector<float> output;
    juce::AudioBuffer<float> buffer (2, 512);
    for (size_t start = 0; start < input.size(); start += 512)
    {
        const int n = (int) std::min<size_t> (512, input.size() - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + start, n);
        engine.process (buffer, nullptr);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }
    return output;
}

struct Harmonics
{
    double fundamental, second, third, evenSum, oddSum; // relative to the fundamental from 2nd on
};

Harmonics harmonicsOf (int model, float saturation, double amplitude)
{
    constexpr double rate = 48000.0, frequency = 187.5; // exactly 128 cycles per 32768 samples
    constexpr int order = 15;
    const auto output = render (model, saturation, 1.0f, test::makeSine (48000 + (1 << order), frequency, rate, amplitude), rate);
    const auto spectrum = test::magnitudeSpectrum (output, order);

    Harmonics h {};
    h.fundamental = test::magnitudeAt (spectrum, rate, order, frequency);
    for (int k = 2; k <= 9; ++k)
    {
        const double level = test::magnitudeAt (spectrum, rate, order, k * frequency) / h.fundamental;
        (k % 2 == 0 ? h.evenSum : h.oddSum) += level;
        if (k == 2)
            h.second = level;
        if (k == 3)
            h.third = level;
    }
    return h;
}
} // namespace

TEST (ModelCharacter, LustreIsBrightWithAnOddCore)
{
    for (float saturation : { 0.5f, 0.75f, 1.0f })
    {
        const auto h = harmonicsOf (SaturationEngine::lustre, saturation, 0.5);
        EXPECT_GT (h.oddSum, 3.0 * h.evenSum) << saturation;
        EXPECT_GT (h.third, 0.01) << saturation; // clearly audible third harmonic
    }
}

TEST (ModelCharacter, EmberIsWarmWithAnEvenGlow)
{
    for (float saturation : { 0.5f, 0.75f, 1.0f })
    {
        const auto h = harmonicsOf (SaturationEngine::ember, saturation, 0.5);
        EXPECT_GT (h.second, 0.01) << saturation; // a clear second harmonic
        EXPECT_GT (h.second, 0.25 * h.third) << saturation;
    }
}

TEST (ModelCharacter, HalfMixDoesNotCombFilterAgainstTheDryPath)
{
    // Wet and dry aligned: the impulse response at 50 % mix is one peak at the latency, and a
    // high tone keeps its level (a misaligned dry path would notch it).
    for (int model = 0; model < 5; ++model)
    {
        std::vector<float> impulse (2048, 0.0f);
        impulse[100] = 0.01f;
        const auto response = render (model, 0.3f, 0.5f, impulse, 48000.0);
        const auto peak = std::max_element (response.begin(), response.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (std::distance (response.begin(), peak), 210) << model;

        const auto tone = test::makeSine (48000, 9000.0, 48000.0, 0.01);
        const auto output = render (model, 0.3f, 0.5f, tone, 48000.0);
        const double level = test::measureAmplitude (output.data() + 24000, 24000, 9000.0, 48000.0) / 0.01;
        EXPECT_GT (level, 0.8) << model;
    }
}

namespace
{
struct AliasMeasurement
{
    double levelDb;     // strongest non-harmonic component relative to the fundamental
    double frequencyHz; // where it sits
};

AliasMeasurement measureAliasing (int model, float saturation, bool raw = false)
{
    // A full-scale 10 kHz sine at 44.1 kHz: its only harmonic below Nyquist is 20 kHz; anything
    // else in the spectrum folded back from above.
    constexpr double rate = 44100.0, frequency = 10000.0;
    constexpr int order = 15;
    const auto input = test::makeSine (44100 + (1 << order), frequency, rate, 1.0);
    const auto spectrum = test::magnitudeSpectrum (render (model, saturation, 1.0f, input, rate, raw), order);
    const double fundamental = test::magnitudeAt (spectrum, rate, order, frequency);

    AliasMeasurement result { -400.0, 0.0 };
    const double binWidth = rate / (1 << order);
    for (size_t bin = 10; bin < spectrum.size(); ++bin)
    {
        const double f = (double) bin * binWidth;
        if (std::abs (f - frequency) <= 10 * binWidth || std::abs (f - 2 * frequency) <= 10 * binWidth)
            continue;
        const double level = 20.0 * std::log10 (std::max (spectrum[bin], 1.0e-30) / fundamental);
        if (level > result.levelDb)
            result = { level, f };
    }
    return result;
}
} // namespace

TEST (ModelCharacter, AliasingOfAFullScaleTenKilohertzSine)
{
    const struct
    {
        int model;
        float saturation;
        double limitDb;
    } cases[] = {
        { SaturationEngine::lustre, 0.0f, -80.0 },
        { SaturationEngine::lustre, 0.5f, -80.0 },
        { SaturationEngine::ember, 0.5f, -80.0 },
        { SaturationEngine::ember, 1.0f, -80.0 },
        // Lustre's fully saturated body curve bends from a slope of 7 to 0.39 within 6 dB around
        // -39 dBFS: a near-kink that a full-scale 10 kHz sine crosses in a tenth of a 16x sample.
        // Its harmonics stay strong up to the 70th, and the 69th and 71st fold at the 16x rate
        // (705.6 kHz) onto 15.6 kHz and 4.4 kHz. That is the curve, not the oversampler.
        { SaturationEngine::lustre, 1.0f, -45.0 },
    };

    for (const auto& c : cases)
    {
        const auto alias = measureAliasing (c.model, c.saturation);
        std::printf ("model %d at %.0f %%: strongest aliased component %.1f dB at %.0f Hz\n", c.model, c.saturation * 100.0f,
                     alias.levelDb, alias.frequencyHz);
        EXPECT_LT (alias.levelDb, c.limitDb) << c.model << " " << c.saturation;

        if (c.limitDb > -80.0) // the folds come from the 16x rate, not from the host rate
        {
            const bool at16xFold = std::abs (alias.frequencyHz - 15600.0) < 10.0 || std::abs (alias.frequencyHz - 4400.0) < 10.0;
            EXPECT_TRUE (at16xFold) << alias.frequencyHz;
        }
    }
}

TEST (ModelCharacter, MeasuredModelsCleanRemovesTheFoldbackOfRaw)
{
    // RAW is the measured path, tangent at 4x, foldback included; Clean evaluates the tangent at
    // 16x (with antiderivative anti-aliasing for Flux and Cobalt) and must fold back far less.
    for (int model : { SaturationEngine::flux, SaturationEngine::velvet, SaturationEngine::cobalt })
    {
        const auto raw = measureAliasing (model, 1.0f, true);
        const auto clean = measureAliasing (model, 1.0f, false);
        std::printf ("model %d at 100 %%: strongest aliased component RAW %.1f dB at %.0f Hz, Clean %.1f dB at %.0f Hz\n", model,
                     raw.levelDb, raw.frequencyHz, clean.levelDb, clean.frequencyHz);
        EXPECT_GT (raw.levelDb, -60.0) << model; // the foldback is there to hear
        EXPECT_LT (clean.levelDb, raw.levelDb - 20.0) << model;
    }
}
