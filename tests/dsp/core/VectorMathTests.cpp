#include "dsp/core/VectorMath.h"
#include "dsp/models/measured/ReferenceFrame.h" // the one-section design the vector code is held to

#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace nimbrel;

TEST (VectorMath, LogCoshMatchesTheLibraryFormulaAcrossTheRange)
{
    // Small, moderate, large and huge arguments, both signs, and the exact zero.
    std::mt19937 random (7);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    double worst = 0.0;

    for (int i = 0; i < 40000; ++i)
    {
        const double scale = std::pow (10.0, (i % 8) - 4.0); // 1e-4 .. 1e3
        std::array<double, 8> v {};
        for (auto& value : v)
            value = unit (random) * scale;
        if (i % 97 == 0)
            v[3] = 0.0;
        std::array<double, 8> fast {};
        logCoshRun (v.data(), fast.data(), 8);

        for (size_t lane = 0; lane < 8; ++lane)
        {
            const double a = std::abs (v[lane]);
            const double reference = a + std::log1p (std::exp (-2.0 * a)) - std::log (2.0);
            const double error = std::abs (fast[lane] - reference);
            worst = std::max (worst, error / std::max (1.0, std::abs (reference)));
            ASSERT_TRUE (std::isfinite (fast[lane]));
        }
    }

    // The series are cut short of full precision (the quotient that divides these differences by
    // steps of 1e-5 or more needs no more), but not further than this.
    EXPECT_LT (worst, 1.0e-12);

    // Extremes: no overflow, and the asymptote |v| - ln 2.
    const std::array<double, 8> huge { 1.0e6, -1.0e300, 800.0, 0.0, 1.0e-300, -3.0, 20.0, -0.5 };
    std::array<double, 8> extremes {};
    logCoshRun (huge.data(), extremes.data(), 8);
    EXPECT_DOUBLE_EQ (extremes[0], 1.0e6 - std::log (2.0));
    EXPECT_DOUBLE_EQ (extremes[1], 1.0e300);
    EXPECT_DOUBLE_EQ (extremes[2], 800.0 - std::log (2.0));
    EXPECT_EQ (extremes[3], 0.0);
    EXPECT_EQ (extremes[4], 0.0);
}

TEST (VectorMath, ScaledTanhMatchesTheLibraryWithinAbsolutePrecision)
{
    constexpr double ceiling = 2.412275613064038;
    std::mt19937 random (8);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);
    double worst = 0.0;

    for (int i = 0; i < 40000; ++i)
    {
        const double scale = std::pow (10.0, (i % 8) - 5.0); // 1e-5 .. 1e2
        std::array<double, 8> v {};
        for (auto& value : v)
            value = unit (random) * scale;
        auto fast = v;
        scaledTanhInPlace (fast.data(), 8, ceiling);
        for (size_t lane = 0; lane < 8; ++lane)
            worst = std::max (worst, std::abs (fast[lane] - ceiling * std::tanh (v[lane] / ceiling)));
    }

    EXPECT_LT (worst, 2.0e-15);
    std::array<double, 8> extremes { 100.0, -1.0e300, 0.0, 1.0e-300, 5000.0, -5000.0, 1.0, -1.0 };
    scaledTanhInPlace (extremes.data(), 8, ceiling);
    EXPECT_DOUBLE_EQ (extremes[0], ceiling);
    EXPECT_DOUBLE_EQ (extremes[1], -ceiling);
    EXPECT_EQ (extremes[2], 0.0);
    EXPECT_DOUBLE_EQ (extremes[4], ceiling);
    EXPECT_DOUBLE_EQ (extremes[7], -extremes[6]);
}

// The tone sections the measured cores compute every host sample while a ramp runs, against the
// library-function form the generator uses: every reference rate and the lowest and highest
// host rates, tone frequencies from 20 Hz to 12 kHz, gains across and beyond the tone range.
// Sections outside the series' range are reported, never computed wrongly.
TEST (VectorMath, SeriesPeakingSectionsMatchTheMatchedSections)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    double worst = 0.0;
    int reported = 0, checked = 0;

    for (const double hostRate : { 1000.0, 8000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 768000.0 })
    {
        const double f4 = 4.0 * hostRate;
        for (const double frequency : { 20.0, 53.0, 736.0, 1344.0, 3242.0, 4545.0, 12000.0 })
            for (const double quality : { 0.7, 0.97, 1.39 })
                for (const double gain : { -6.0, -1.0, -0.37, 0.0, 0.6, 1.25, 12.0 })
                {
                    // Twelve sections: a group of eight where the registers hold eight doubles,
                    // then one of four; the section under test in lanes 0 and 5 of the first
                    // group and lane 0 of the last.
                    const double pattern[4] { twoPi * frequency / f4, twoPi * 100.0 / f4, twoPi * frequency / f4, twoPi * 1000.0 / f4 };
                    const double qualityPattern[4] { 1.0 / quality, 1.0 / 0.7, 1.0, 1.0 / 1.39 }, gainPattern[4] { gain, 0.0, -gain, 1.0 };
                    const int order[12] = { 0, 1, 2, 3, 1, 0, 3, 2, 0, 2, 1, 3 };
                    double w[12], inverseQualities[12], gains[12];
                    for (int k = 0; k < 12; ++k)
                    {
                        w[k] = pattern[order[k]];
                        inverseQualities[k] = qualityPattern[order[k]];
                        gains[k] = gainPattern[order[k]];
                    }
                    double coefficients[5][12] {};
                    const SectionArrays arrays { coefficients[0], coefficients[1], coefficients[2], coefficients[3], coefficients[4] };
                    bool outside[12] {};
                    seriesPeakingSections (w, inverseQualities, gains, 12, arrays, outside);
                    DoubleBiquad sections[12];
                    for (int k = 0; k < 12; ++k)
                        sections[k] = arrays.at (k);

                    EXPECT_EQ (outside[5], outside[0]);
                    EXPECT_EQ (outside[8], outside[0]);
                    if (outside[0])
                    {
                        ++reported;
                        continue;
                    }

                    const auto expected = matchedPeakingSection (frequency, quality, gain, f4);
                    for (const int k : { 0, 5, 8 })
                    {
                        const double coefficients[2][5] = {
                            { sections[k].b0, sections[k].b1, sections[k].b2, sections[k].a1, sections[k].a2 },
                            { expected.b0, expected.b1, expected.b2, expected.a1, expected.a2 },
                        };
                        for (int c = 0; c < 5; ++c)
                            worst = std::max (worst, std::abs (coefficients[0][c] - coefficients[1][c]));
                    }
                    ++checked;
                }
    }

    EXPECT_LT (worst, 2.0e-15);
    EXPECT_GT (checked, 1000);
    EXPECT_GT (reported, 0); // 12 kHz at a 1 kHz host rate lies outside the series
}

// Moving the kernel and using it in one pass gives the kernel combineKernel makes and the dot
// products fourRowDotProductsOfTwo takes of it, value for value.
TEST (VectorMath, MovedKernelDotProductsAreThoseOfTheMovedKernel)
{
    const int length = 96; // four rows
    const int size = 4 * length;
    const auto k0 = nimbrel::test::makeNoise (size, 0.5f, 61), b1 = nimbrel::test::makeNoise (size, 0.1f, 62);
    const auto b2 = nimbrel::test::makeNoise (size, 0.1f, 63), b3 = nimbrel::test::makeNoise (size, 0.1f, 64);
    const auto first = nimbrel::test::makeNoise (length, 1.0f, 65), second = nimbrel::test::makeNoise (length, 1.0f, 66);

    for (const std::array<double, 3>& gains : { std::array<double, 3> { 0.0, 0.0, 0.0 }, std::array<double, 3> { 1.5, -2.25, 0.3 } })
    {
        std::vector<float> combined ((size_t) size), moved ((size_t) size, -1.0f);
        combineKernel (k0.data(), b1.data(), b2.data(), b3.data(), gains, combined.data(), size);
        float expected[2][4], actual[2][4];
        fourRowDotProductsOfTwo (combined.data(), first.data(), second.data(), length, expected[0], expected[1]);
        movedKernelDotProductsOfTwo (k0.data(), b1.data(), b2.data(), b3.data(), gains, moved.data(), first.data(), second.data(), length,
                                     actual[0], actual[1]);

        EXPECT_EQ (moved, combined);
        for (int j = 0; j < 2; ++j)
            for (int row = 0; row < 4; ++row)
                EXPECT_EQ (actual[j][row], expected[j][row]) << j << ", " << row;
    }
}

// A kernel on a line: the sensitivities alone are the kernel moved from zero, and the line's kernel
// at each position is the start plus position times the slope (within a rounding of each term, as
// the instruction set may fuse the multiply and add), with the dot products of the kernel it
// stores, stored or not.
TEST (VectorMath, LineKernelDotProductsAreThoseOfTheKernelOnTheLine)
{
    const int length = 96;
    const int size = 4 * length;
    const auto k0 = nimbrel::test::makeNoise (size, 0.5f, 71), b1 = nimbrel::test::makeNoise (size, 0.1f, 72);
    const auto b2 = nimbrel::test::makeNoise (size, 0.1f, 73), b3 = nimbrel::test::makeNoise (size, 0.1f, 74);
    const auto first = nimbrel::test::makeNoise (length, 1.0f, 75), second = nimbrel::test::makeNoise (length, 1.0f, 76);
    const std::array<double, 3> steps { 0.004, -0.0025, 0.001 };

    std::vector<float> start ((size_t) size), slope ((size_t) size), fromZero ((size_t) size);
    const std::vector<float> zeros ((size_t) size, 0.0f);
    combineKernel (k0.data(), b1.data(), b2.data(), b3.data(), { 0.7, -0.2, 0.4 }, start.data(), size);
    combineSensitivities (b1.data(), b2.data(), b3.data(), steps, slope.data(), size);
    combineKernel (zeros.data(), b1.data(), b2.data(), b3.data(), steps, fromZero.data(), size);
    EXPECT_EQ (slope, fromZero);

    for (const float position : { 0.0f, 1.0f, 15.0f })
    {
        std::vector<float> line ((size_t) size, -1.0f);
        float expected[2][4], stored[2][4], unstored[2][4];
        lineKernelDotProductsOfTwo (start.data(), slope.data(), position, line.data(), first.data(), second.data(), length, stored[0], stored[1]);
        lineKernelDotProductsOfTwo (start.data(), slope.data(), position, nullptr, first.data(), second.data(), length, unstored[0], unstored[1]);
        fourRowDotProductsOfTwo (line.data(), first.data(), second.data(), length, expected[0], expected[1]);

        // Within a rounding of each term: the sum may cancel, so its own size is no measure.
        for (int i = 0; i < size; ++i)
        {
            const double product = (double) position * (double) slope[(size_t) i];
            const double exact = (double) start[(size_t) i] + product;
            const double terms = std::abs ((double) start[(size_t) i]) + std::abs (product);
            ASSERT_LE (std::abs ((double) line[(size_t) i] - exact), terms * 1.2e-7) << position << ", " << i;
        }
        for (int j = 0; j < 2; ++j)
            for (int row = 0; row < 4; ++row)
            {
                EXPECT_EQ (stored[j][row], expected[j][row]) << position << ", " << j << ", " << row;
                EXPECT_EQ (unstored[j][row], expected[j][row]) << position << ", " << j << ", " << row;
            }
    }
}

// Two host samples on a kernel line in one pass give what the one-sample pass gives each, to the
// bit (the reductions of all sixteen sums pair their lanes as each sum's own reduction does), and
// keep the second's kernel; the two windows need not be neighbours.
TEST (VectorMath, LineKernelDotProductsOfTwoHostSamplesAreThoseOfEach)
{
    const int length = 96;
    const int size = 4 * length;
    const auto start = nimbrel::test::makeNoise (size, 0.5f, 81), slope = nimbrel::test::makeNoise (size, 0.002f, 82);
    const auto samples = nimbrel::test::makeNoise (4 * length, 1.0f, 83);
    const float* firstA = samples.data();
    const float* secondA = samples.data() + length + 3;
    const float* firstB = firstA + 1;
    const float* secondB = samples.data() + 2 * length + 7;

    for (const float position : { 0.0f, 6.0f, 126.0f })
    {
        std::vector<float> oneByOne ((size_t) size, -1.0f), together ((size_t) size, -1.0f);
        float expected[2][8], actual[2][8], unstored[2][8];
        lineKernelDotProductsOfTwo (start.data(), slope.data(), position, nullptr, firstA, secondA, length, expected[0], expected[1]);
        lineKernelDotProductsOfTwo (start.data(), slope.data(), position + 1.0f, oneByOne.data(), firstB, secondB, length, expected[0] + 4,
                                    expected[1] + 4);
        lineKernelDotProductsOfTwoAtTwo (start.data(), slope.data(), position, together.data(), firstA, secondA, firstB, secondB, length,
                                         actual[0], actual[1]);
        lineKernelDotProductsOfTwoAtTwo (start.data(), slope.data(), position, nullptr, firstA, secondA, firstB, secondB, length, unstored[0],
                                         unstored[1]);

        EXPECT_EQ (together, oneByOne) << position;
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 8; ++k)
            {
                EXPECT_EQ (actual[j][k], expected[j][k]) << position << ", " << j << ", " << k;
                EXPECT_EQ (unstored[j][k], expected[j][k]) << position << ", " << j << ", " << k;
            }
    }
}
