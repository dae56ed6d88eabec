#include "dsp/models/EmberStage.h"
#include "dsp/models/EmberToneStage.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <complex>
#include <limits>

using namespace nimbrel;

TEST (Ember, ShapedSaturation)
{
    EXPECT_EQ (emberShapedSaturation (0.0f), 0.0f);
    EXPECT_EQ (emberShapedSaturation (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (emberShapedSaturation (0.5f), 0.425f);
    EXPECT_EQ (emberShapedSaturation (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ (emberShapedSaturation (3.0f), 1.0f);
}

TEST (EmberStage, LoudEnvelopeAtFullSaturationReducesGainTo072875)
{
    EmberStage stage;
    stage.prepare (768000.0, 8192, 2);
    for (int i = 0; i < 768000; ++i) // a second of peaks at 8, far beyond the 8 ms attack
        stage.updateEnvelope (8.0f, 1.0f);
    EXPECT_NEAR (stage.getGainReduction(), 0.72875f, 1e-5f);

    for (int i = 0; i < 768000; ++i)
        stage.updateEnvelope (0.0f, 1.0f);
    EXPECT_EQ (stage.getGainReduction(), 1.0f); // released below 0.25: no reduction

    stage.updateEnvelope (8.0f, 0.0f);
    EXPECT_EQ (stage.getGainReduction(), 1.0f); // k = 0: never any reduction
}

TEST (EmberStage, NoSaturationPassesTheInput)
{
    EmberStage stage;
    stage.prepare (768000.0, 8192, 2);
    const auto input = test::makeNoise (20000, 0.9f, 8);
    for (float x : input)
    {
        stage.updateEnvelope (std::abs (x), 0.0f);
        ASSERT_NEAR (stage.process (0, x, 0.0f), x, 1e-6f);
    }
}

TEST (EmberStage, SaturationAddsHarmonicsAndStaysBounded)
{
    EmberStage stage;
    stage.prepare (768000.0, 8192, 1);
    const auto sine = test::makeSine (76800, 1000.0, 768000.0, 0.8);
    std::vector<float> out;
    for (float x : sine)
    {
        stage.updateEnvelope (std::abs (x), 1.0f);
        out.push_back (stage.process (0, x, 1.0f));
    }
    const float* settled = out.data() + 38400;
    const double fundamental = test::measureAmplitude (settled, 38400, 1000.0, 768000.0);
    const double second = test::measureAmplitude (settled, 38400, 2000.0, 768000.0);
    const double third = test::measureAmplitude (settled, 38400, 3000.0, 768000.0);
    EXPECT_GT (second / fundamental, 1.0e-3); // the asymmetric term makes even harmonics
    EXPECT_GT (third / fundamental, 1.0e-3);
    for (float y : out)
        ASSERT_LE (std::abs (y), 8.0f);

    EXPECT_EQ (stage.process (1, 0.5f, 1.0f), 0.5f); // a channel beyond the prepared count passes

    // A non-finite input is taken as silence.
    EmberStage a, b;
    a.prepare (768000.0, 64, 1);
    b.prepare (768000.0, 64, 1);
    EXPECT_EQ (a.process (0, std::numeric_limits<float>::infinity(), 1.0f), b.process (0, 0.0f, 1.0f));
    EXPECT_EQ (a.process (0, 0.25f, std::numeric_limits<float>::quiet_NaN()), b.process (0, 0.25f, 0.0f));
}

TEST (EmberToneStage, FlatAtZeroAndFullPresenceAtOne)
{
    EmberToneStage flat;
    flat.prepare (48000.0);
    const auto noise = test::makeNoise (1000, 0.7f, 4);
    for (float x : noise)
        ASSERT_EQ (flat.process (0, x, 0.0f), x); // node 0 has 0 dB sections and no presence

    // s = 1: node 4 plus the full +0.8 dB presence peak at 4800 Hz.
    EmberToneStage full;
    full.prepare (48000.0);
    const double gainDb = test::steadyGainDb ([&] (float x) { return full.process (0, x, 1.0f); }, 4800.0, 48000.0);

    // Expected: node 4's two sections and the presence peak in series.
    const auto responseDb = [] (const BiquadCoefficients& c, double f)
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * test::pi * f / 48000.0);
        const auto h = ((double) c.b0 + (double) c.b1 * z + (double) c.b2 * z * z) / (1.0 + (double) c.a1 * z + (double) c.a2 * z * z);
        return 20.0 * std::log10 (std::abs (h));
    };
    const double expectedDb = responseDb (designPeaking (48000.0, 720.0, 0.55, 1.25), 4800.0)
                              + responseDb (designPeaking (48000.0, 3800.0, 0.75, -0.72), 4800.0)
                              + responseDb (designPeaking (48000.0, 4800.0, 0.6, 0.8), 4800.0);
    EXPECT_NEAR (gainDb, expectedDb, 0.01);
    EXPECT_GT (gainDb, 0.1); // the presence peak outweighs node 4's cut here
}
