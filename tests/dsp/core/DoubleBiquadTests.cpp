#include "dsp/core/DoubleBiquad.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

using namespace nimbrel;

// The vector flush clears, lane by lane, exactly what the one-section flush clears, and leaves
// every other pair bit for bit as it was: pairs below, at and around 1e-30 of either sign, signed
// zeros, subnormals, infinities, NaN, the largest doubles, and ordinary values beside each of them.
TEST (DoubleBiquad, SectionFlushesOfLanesMatchTheOneSectionFlush)
{
    constexpr double infinity = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double largest = std::numeric_limits<double>::max(), subnormal = std::numeric_limits<double>::denorm_min();
    const std::vector<double> values { 0.0, -0.0, 1.0e-31, -1.0e-31, 1.0e-30, -1.0e-30, 9.9999e-31, subnormal, -subnormal,
                                       0.5, -3.0, largest, -largest, infinity, -infinity, nan, -nan };

    std::vector<std::pair<double, double>> pairs;
    for (const double a : values)
        for (const double b : values)
            pairs.emplace_back (a, b);

    const auto sameBits = [] (double a, double b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
    for (size_t first = 0; first < pairs.size(); first += 4)
    {
        Double4 z1 {}, z2 {};
        double expected[4][2] {};
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const auto& pair = pairs[(first + lane) % pairs.size()];
            z1[lane] = expected[lane][0] = pair.first;
            z2[lane] = expected[lane][1] = pair.second;
            flushSectionState (expected[lane]);
        }
        flushSectionStates (z1, z2);
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const auto& pair = pairs[(first + lane) % pairs.size()];
            EXPECT_TRUE (sameBits (z1[lane], expected[lane][0]) && sameBits (z2[lane], expected[lane][1]))
                << "states " << pair.first << ", " << pair.second << " became " << z1[lane] << ", " << z2[lane] << " instead of "
                << expected[lane][0] << ", " << expected[lane][1];
        }
    }
}
