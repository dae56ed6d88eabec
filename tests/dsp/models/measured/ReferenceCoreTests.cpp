#include "dsp/models/measured/ReferenceCore.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace nimbrel;

namespace
{
/** Runs a core over a mono signal (both channels fed the same) in blocks; returns channel 0. */
std::vector<float> runCore (ReferenceCore& core, const std::vector<float>& input, int block = 256, int channels = 2)
{
    std::vector<float> output (input);
    std::vector<float> second (input);
    for (size_t start = 0; start < input.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, input.size() - start);
        float* pointers[2] = { output.data() + start, second.data() + start };
        core.process (pointers, channels, n);
    }
    return output;
}

size_t peakIndex (const std::vector<float>& signal)
{
    return (size_t) std::distance (signal.begin(),
                                   std::max_element (signal.begin(), signal.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
}
} // namespace

TEST (ReferenceCore, MapsGiveTheWorkedValues)
{
    const struct
    {
        const ReferenceModelData& model;
        float s;
        double drive, trim, tone1, tone2, tone3;
    } cases[] = {
        { fluxModelData(), 0.0f, -6.400005601588878, 3.150181267730935, 0.0, 0.0, 0.0 },
        { fluxModelData(), 0.5f, 15.56999439841112, -17.569818732269063, 0.6, 0.62, -0.5 },
        { fluxModelData(), 1.0f, 34.84999439841112, -27.099818732269064, 1.2, 1.25, -1.0 },
        { cobaltModelData(), 0.0f, -21.2, 20.65447283488774, 0.0, 0.0, 0.0 },
        { cobaltModelData(), 0.5f, 14.71, -11.665527165112259, 0.3, 0.62, -0.5 },
        { cobaltModelData(), 1.0f, 38.8, -16.84552716511226, 0.6, 1.25, -1.0 },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (c.model.driveMap (c.s), c.drive, 1e-12) << c.s;
        EXPECT_NEAR (c.model.trimMap (c.s), c.trim, 1e-12) << c.s;
        EXPECT_DOUBLE_EQ (c.model.toneMap (0, c.s), c.tone1) << c.s;
        EXPECT_DOUBLE_EQ (c.model.toneMap (1, c.s), c.tone2) << c.s;
        EXPECT_DOUBLE_EQ (c.model.toneMap (2, c.s), c.tone3) << c.s;
    }
}

TEST (ReferenceCore, TieTablesApplyOnlyExactlyOnTheGrid)
{
    const auto& cobalt = cobaltModelData();
    const struct
    {
        int tone;
        float s;
        double gain;
    } cases[] = {
        { 0, 0.025f, 0.02 },  // c = 0: (3c + 2) / 100, not the even rounding's 0.02 by chance: see 0.075
        { 0, 0.075f, 0.05 },  // c = 1: 0.045 rounds up, where ties-to-even would give 0.04
        { 1, 0.004f, 0.01 },  // c = 0, bit set
        { 1, 0.012f, 0.01 },  // c = 1, bit clear: 0.015 goes down
        { 1, 0.02f, 0.02 },   // c = 2, bit clear: 0.025 goes down
        { 1, 0.052f, 0.07 },  // c = 6, bit set: 0.065 goes up
        { 2, 0.005f, 0.0 },   // c = 0, bit clear
        { 2, 0.035f, -0.04 }, // c = 3, bit set
        { 2, 0.065f, -0.06 }, // c = 6, bit clear
        { 0, 0.0253f, 0.02 }, // off the grid: plain rounding everywhere
        { 1, 0.0253f, 0.03 },
        { 2, 0.0253f, -0.03 },
    };

    for (const auto& c : cases)
    {
        const double gain = cobalt.toneMap (c.tone, c.s);
        EXPECT_DOUBLE_EQ (gain, c.gain) << "tone " << c.tone + 1 << " s " << c.s;
        EXPECT_FALSE (std::signbit (gain) && gain == 0.0);
    }

    // Flux shares the mid and high rules.
    EXPECT_DOUBLE_EQ (fluxModelData().toneMap (1, 0.004f), 0.01);
    EXPECT_DOUBLE_EQ (fluxModelData().toneMap (2, 0.035f), -0.04);
}

TEST (ReferenceCore, SaturationSnapsOntoTheGridAndIsSanitised)
{
    ReferenceCore core (cobaltModelData());
    core.setSaturation (0.025f + 5.0e-8f);
    EXPECT_EQ (core.getSaturation(), 0.025f);
    core.setSaturation (0.0253f);
    EXPECT_EQ (core.getSaturation(), 0.0253f);
    core.setSaturation (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (core.getSaturation(), 0.0f);
    core.setSaturation (7.0f);
    EXPECT_EQ (core.getSaturation(), 1.0f);
}

TEST (ReferenceCore, ChoosesTheNearestRateEntryAndKeeps82SamplesOfLatency)
{
    const struct
    {
        double rate;
        int entry;
    } cases[] = { { 44100.0, 0 }, { 48000.0, 1 }, { 60000.0, 1 }, { 88200.0, 2 }, { 96000.0, 3 },
                  { 176400.0, 4 }, { 192000.0, 5 }, { 384000.0, 5 }, { 22050.0, 0 } };

    for (const auto* model : { &fluxModelData(), &cobaltModelData() })
    {
        for (const auto& c : cases)
        {
            ReferenceCore core (*model);
            core.setSaturation (0.0f); // flat tone sections
            core.prepare (c.rate, 256, 2);
            ASSERT_TRUE (core.isPrepared());
            EXPECT_EQ (core.getRateEntry(), c.entry) << c.rate;
            EXPECT_EQ (core.getPhaseLength(), 96);
            EXPECT_EQ (core.getLatencySamples(), 82);

            std::vector<float> impulse (1024, 0.0f);
            impulse[100] = 0.05f;
            const auto response = runCore (core, impulse);
            EXPECT_EQ (peakIndex (response), 182u) << c.rate;
            EXPECT_GT (std::abs (response[182]), 0.02f) << c.rate;
        }
    }
}

TEST (ReferenceCore, RampsDriveTrimAndTonesOverTwentyMilliseconds)
{
    ReferenceCore core (fluxModelData());
    core.setSaturation (0.0f);
    core.prepare (48000.0, 256, 2);
    core.setSaturation (1.0f);

    // 20 ms at 4x = 3840 steps = 960 host samples: half-way after 480.
    runCore (core, std::vector<float> (480, 0.0f));
    EXPECT_NEAR (core.getDriveDb(), 0.5 * (-6.400005601588878 + 34.84999439841112), 1e-9);
    EXPECT_NEAR (core.getToneDb (1), 0.625, 1e-9);
    runCore (core, std::vector<float> (480, 0.0f));
    EXPECT_EQ (core.getDriveDb(), fluxModelData().driveMap (1.0f));
    EXPECT_EQ (core.getTrimDb(), fluxModelData().trimMap (1.0f));
    EXPECT_EQ (core.getToneDb (2), -1.0);

    // Controls set before prepare, or a reset, take effect at once.
    ReferenceCore fresh (fluxModelData());
    fresh.setSaturation (1.0f);
    fresh.prepare (48000.0, 256, 2);
    EXPECT_EQ (fresh.getDriveDb(), fluxModelData().driveMap (1.0f));
    EXPECT_EQ (fresh.getToneDb (0), 1.2);
}

TEST (ReferenceCore, RawCleanCrossfadeHoldAndCancellation)
{
    const auto input = test::makeSine (4800, 3000.0, 48000.0, 0.8);

    // Leaving full RAW: 16 4x steps of unheard warm-up, then a 15 ms (2880-step) fade to Clean.
    {
        ReferenceCore core (cobaltModelData());
        core.setSaturation (0.8f);
        core.setRaw (true);
        core.prepare (48000.0, 1, 2);
        EXPECT_EQ (core.getBlend().blend, 1.0);
        EXPECT_FALSE (core.getBlend().cleanActive);

        core.setRaw (false);
        EXPECT_EQ (core.getBlend().hold, 16);
        runCore (core, std::vector<float> (3, 0.1f), 1); // 12 steps
        EXPECT_EQ (core.getBlend().hold, 4);
        EXPECT_FALSE (core.getBlend().cleanActive);
        runCore (core, std::vector<float> (1, 0.1f), 1); // the hold runs out
        EXPECT_TRUE (core.getBlend().cleanActive);
        EXPECT_EQ (core.getBlend().blend, 1.0);
        runCore (core, std::vector<float> (719, 0.1f), 1);
        EXPECT_GT (core.getBlend().blend, 0.0);
        runCore (core, std::vector<float> (2, 0.1f), 1);
        EXPECT_EQ (core.getBlend().blend, 0.0);

        // Reversing mid-fade needs no hold.
        core.setRaw (true);
        runCore (core, std::vector<float> (360, 0.1f), 1);
        EXPECT_NEAR (core.getBlend().blend, 0.5, 1e-9);
        core.setRaw (false);
        EXPECT_EQ (core.getBlend().hold, 0);
        runCore (core, std::vector<float> (1, 0.1f), 1);
        EXPECT_LT (core.getBlend().blend, 0.5);
    }

    // Raw off then on again within the hold: the hold is cancelled and no Clean audio is heard,
    // so the output is exactly that of a core that stayed RAW.
    {
        ReferenceCore toggled (fluxModelData()), steady (fluxModelData());
        for (auto* core : { &toggled, &steady })
        {
            core->setSaturation (1.0f);
            core->setRaw (true);
            core->prepare (48000.0, 64, 2);
        }

        auto first = std::vector<float> (input.begin(), input.begin() + 1000);
        const auto a = runCore (steady, first, 64);
        toggled.setRaw (false);
        const auto b = runCore (toggled, std::vector<float> (first.begin(), first.begin() + 2), 1); // 8 steps
        toggled.setRaw (true);
        EXPECT_EQ (toggled.getBlend().hold, 0);
        EXPECT_FALSE (toggled.getBlend().cleanActive);
        const auto c = runCore (toggled, std::vector<float> (first.begin() + 2, first.end()), 64);

        for (size_t i = 0; i < first.size(); ++i)
            ASSERT_EQ (i < 2 ? b[i] : c[i - 2], a[i]) << i;
    }
}

TEST (ReferenceCore, CleanAndRawAgreeBelowTheFoldback)
{
    // A low tone, gently driven: the anti-aliased tangent and the plain one give nearly the same
    // signal, aligned to the same latency.
    const auto input = test::makeSine (9600, 200.0, 48000.0, 0.5);
    std::vector<float> outputs[2];
    for (bool raw : { false, true })
    {
        ReferenceCore core (fluxModelData());
        core.setSaturation (0.3f);
        core.setRaw (raw);
        core.prepare (48000.0, 256, 2);
        outputs[raw] = runCore (core, input);
    }

    double difference = 0.0, level = 0.0;
    for (size_t i = 4800; i < input.size(); ++i)
    {
        difference = std::max (difference, (double) std::abs (outputs[0][i] - outputs[1][i]));
        level = std::max (level, (double) std::abs (outputs[1][i]));
    }
    EXPECT_GT (level, 0.1);
    EXPECT_LT (difference, 0.01 * level);
}

TEST (ReferenceCore, SilenceAfterLoudMaterialDecaysToExactZeros)
{
    for (bool raw : { false, true })
    {
        ReferenceCore core (cobaltModelData());
        core.setSaturation (1.0f);
        core.setRaw (raw);
        core.prepare (48000.0, 512, 2);

        runCore (core, test::makeNoise (9600, 1.0f, 3), 512);
        auto silence = runCore (core, std::vector<float> (48000 * 5, 0.0f), 512);
        for (size_t i = silence.size() - 4800; i < silence.size(); ++i)
            ASSERT_EQ (silence[i], 0.0f) << "raw " << raw << " at " << i;
    }
}

TEST (ReferenceCore, NonFiniteInputAndOddCallsAreSafe)
{
    ReferenceCore core (fluxModelData());
    core.setSaturation (1.0f);

    // Unprepared: the block is left as it is.
    std::vector<float> block (64, 0.25f);
    float* pointers[1] = { block.data() };
    core.process (pointers, 1, 64);
    EXPECT_EQ (block[10], 0.25f);

    core.prepare (std::numeric_limits<double>::quiet_NaN(), 64, 5);
    EXPECT_EQ (core.getRateEntry(), 1); // taken as 48 kHz

    auto input = test::makeNoise (4096, 1.0f, 11);
    for (size_t i = 0; i < input.size(); i += 37)
        input[i] = i % 2 == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    input[500] = 1.0e30f;

    // A mono block into a stereo core: the second channel is fed zeros.
    const auto output = runCore (core, input, 64, 1);
    for (float sample : output)
        ASSERT_TRUE (std::isfinite (sample));
}
