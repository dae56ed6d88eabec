#include "dsp/oversampling/FirDesign.h"

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

using namespace nimbrel;

TEST (FirDesign, BesselI0MatchesReferenceValues)
{
    // Values from Abramowitz & Stegun, table 9.8.
    EXPECT_DOUBLE_EQ (besselI0 (0.0), 1.0);
    EXPECT_NEAR (besselI0 (1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR (besselI0 (5.0), 27.239871823604442, 1e-12);
}

TEST (FirDesign, KaiserLowpassIsSymmetricWithTheRequestedDcGainAndCutoff)
{
    const struct
    {
        int count;
        double cutoff, beta, gain;
    } cases[] = { { 421, 0.118, 8.2, 1.0 }, { 64, 0.25, 6.0, 2.0 }, { 1, 0.1, 5.0, 1.0 } };

    for (const auto& c : cases)
    {
        const auto taps = designKaiserLowpass (c.count, c.cutoff, c.beta, c.gain);
        ASSERT_EQ ((int) taps.size(), c.count);
        EXPECT_NEAR (std::accumulate (taps.begin(), taps.end(), 0.0), c.gain, 1e-12);

        for (int i = 0; i < c.count / 2; ++i)
            EXPECT_NEAR (taps[(size_t) i], taps[(size_t) (c.count - 1 - i)], 1e-15);

        if (c.count < 32)
            continue;

        // Passband flat, stopband deep: measure the frequency response.
        const auto response = [&] (double f)
        {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < c.count; ++i)
            {
                re += taps[(size_t) i] * std::cos (2.0 * test::pi * f * i);
                im += taps[(size_t) i] * std::sin (2.0 * test::pi * f * i);
            }
            return std::sqrt (re * re + im * im) / c.gain;
        };
        EXPECT_NEAR (response (c.cutoff * 0.5), 1.0, 1e-2);
        EXPECT_NEAR (response (c.cutoff), 0.5, 0.05);
        EXPECT_LT (response (std::min (0.49, c.cutoff * 1.6)), 1e-2);
    }
}

TEST (FirDesign, SplitPolyphaseReversesEachPhaseAndZeroFillsMissingTaps)
{
    const double taps[] = { 1, 2, 3, 4, 5, 6, 7 };
    const auto rows = splitPolyphase (taps, 7, 3, 3);
    // Phase 0 takes taps 0, 3, 6; phase 1 takes 1, 4; phase 2 takes 2, 5. Each row is reversed.
    const std::vector<double> expected { 7, 4, 1, 0, 5, 2, 0, 6, 3 };
    EXPECT_EQ (rows, expected);
}

TEST (FirDesign, DotProductMatchesDoublePrecisionForAnyLength)
{
    for (int n : { 0, 1, 3, 7, 16, 63, 64, 65, 1000, 1024, 4652 })
    {
        const auto a = test::makeNoise (n, 1.0f, 3);
        const auto b = test::makeNoise (n, 1.0f, 7);
        double reference = 0.0;
        for (int i = 0; i < n; ++i)
            reference += (double) a[(size_t) i] * b[(size_t) i];

        EXPECT_NEAR (dotProduct (a.data(), b.data(), n), reference, 1e-5 * std::max (1.0, std::sqrt ((double) n))) << n;
    }
}

// Four windows at once give what dotProduct gives each of them, bit for bit (a host sample's output
// must not depend on whether it was computed in a group of four): every length class, with and
// without the part past the last whole vector, and windows apart by less and more than a vector.
TEST (FirDesign, FourDotProductsAreEachDotProduct)
{
    for (const int n : { 0, 5, 16, 17, 32, 63, 289, 320 })
        for (const int stride : { 1, 4, 37 })
        {
            const auto coefficients = test::makeNoise (n, 1.0f, 21);
            const auto samples = test::makeNoise (n + 3 * stride, 1.0f, 22);
            float four[4];
            dotProductsOfFour (coefficients.data(), samples.data(), stride, n, four);
            for (int k = 0; k < 4; ++k)
            {
                const float one = dotProduct (coefficients.data(), samples.data() + k * stride, n);
                EXPECT_EQ (std::memcmp (&four[k], &one, sizeof (one)), 0) << n << ", " << stride << ", " << k << ": " << four[k] << " vs " << one;
            }
        }
}
