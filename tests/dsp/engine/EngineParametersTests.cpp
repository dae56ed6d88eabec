/*
 * Passes two extreme parameter sets through sanitised() and checks the results: finite levels and
 * frequencies are clamped to the nearest limit, while NaN, infinities and unknown choices take a
 * fallback.
 */
#include "dsp/engine/EngineParameters.h"

#include <gtest/gtest.h>

#include <limits>

using nimbrel::EngineParameters;

TEST (EngineParameters, OutOfRangeAndNonFiniteFieldsTakeTheirLimitsAndFallbacks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    EngineParameters wild;
    wild.model = 7;
    wild.saturation = nan;
    wild.inputDb = 40.0f;
    wild.lowCutHz = inf;
    wild.lowCutSlope = -1;
    wild.highCutHz = nan;
    wild.highCutSlope = 3;
    wild.makeupDb = -inf;
    wild.mix = nan;

    const auto p = wild.sanitised();
    EXPECT_EQ (p.model, 0);
    EXPECT_EQ (p.saturation, 0.0f);
    EXPECT_EQ (p.inputDb, 18.0f);
    // Infinity takes the fallback of 20 Hz instead of being clamped to an upper limit.
    EXPECT_EQ (p.lowCutHz, 20.0f);
    // Slopes of -1 and 3 both give 2, so a bad choice is replaced, not moved to the nearest one.
    EXPECT_EQ (p.lowCutSlope, 2);
    EXPECT_EQ (p.highCutHz, 22000.0f);
    EXPECT_EQ (p.highCutSlope, 2);
    EXPECT_EQ (p.makeupDb, 0.0f);
    EXPECT_EQ (p.mix, 1.0f);

    EngineParameters low;
    low.model = -1;
    low.saturation = -0.5f;
    low.inputDb = -30.0f;
    low.lowCutHz = 1.0f;
    low.highCutHz = 10.0f;
    low.makeupDb = -10.0f;
    low.mix = 2.0f;
    const auto q = low.sanitised();
    EXPECT_EQ (q.model, 0);
    EXPECT_EQ (q.saturation, 0.0f);
    EXPECT_EQ (q.inputDb, -18.0f);
    EXPECT_EQ (q.lowCutHz, 20.0f);
    EXPECT_EQ (q.highCutHz, 40.0f);
    EXPECT_EQ (q.makeupDb, -9.0f);
    EXPECT_EQ (q.mix, 1.0f);
}
