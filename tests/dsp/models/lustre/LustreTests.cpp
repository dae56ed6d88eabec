#include "dsp/data/LustreTables.h"
#include "dsp/models/lustre/LustreColour.h"
#include "dsp/models/lustre/LustreCurves.h"
#include "dsp/models/lustre/LustreToneStage.h"
#include "dsp/models/lustre/LustreModel.h"

#include <juce_dsp/juce_dsp.h>

#include "reference/ReferenceLustre.h"
#include "support/Runs.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

using namespace nimbrel;

TEST (LustreCurves, NodeSettingsHitTheirNodeCurvesExactly)
{
    for (auto set : { LustreCurves::setA, LustreCurves::setB })
    {
        const LustreCurves curves (set);
        for (int node = 0; node < 5; ++node)
            for (float x : { 0.0005f, 0.01f, 0.05f, 0.3f, 0.9f, 3.0f })
                EXPECT_EQ (curves.process (x, 0.25f * (float) node), curves.nodeValue (node, x)) << set << " node " << node << " x " << x;
    }
}

TEST (LustreCurves, BoundariesBelongToThePolynomialAndTheTail)
{
    using namespace LustreTables;
    const LustreCurves a (LustreCurves::setA), b (LustreCurves::setB);

    for (int node = 0; node < 5; ++node)
    {
        // Exactly -36 dB: set A still uses its polynomial (z = 1: the coefficients' sum), set B
        // its spline (the breakpoint value).
        float coefficientSum = 0.0f;
        for (float c : smallSignalPolynomial[node])
            coefficientSum += c;
        EXPECT_NEAR (a.nodeValue (node, polynomialLimit), coefficientSum, 1e-6f) << node;
        // ... and meets the spline there: the measured curve is continuous.
        EXPECT_NEAR (a.nodeValue (node, polynomialLimit), curveSetA[node].values[5], 2e-6f) << node;
        EXPECT_EQ (b.nodeValue (node, polynomialLimit), curveSetB[node].values[5]) << node;

        // Exactly -3 dB: the tail line starts at the last breakpoint value.
        EXPECT_EQ (a.nodeValue (node, tailStart), curveSetA[node].values[11]) << node;
        EXPECT_EQ (b.nodeValue (node, tailStart), curveSetB[node].values[11]) << node;
        EXPECT_FLOAT_EQ (a.nodeValue (node, tailStart + 1.0f), curveSetA[node].values[11] + curveSetA[node].tailSlope) << node;

        // The spline passes through every breakpoint.
        for (int i = 6; i < 11; ++i)
            EXPECT_FLOAT_EQ (a.nodeValue (node, breakpoints[i]), curveSetA[node].values[i]) << node << "/" << i;
    }
}

// Inside every segment of every node curve, the curve is the cubic Hermite spline through the
// measured values and slopes (the basis worked out in double here), whatever form the curves
// evaluate it in.
TEST (LustreCurves, SegmentsAreTheHermiteSplineOfTheMeasuredPoints)
{
    using namespace LustreTables;
    for (auto set : { LustreCurves::setA, LustreCurves::setB })
    {
        const LustreCurves curves (set);
        for (int node = 0; node < numCurveNodes; ++node)
        {
            const CurveNode& curve = (set == LustreCurves::setA ? curveSetA : curveSetB)[node];
            for (int i = 1; i < numBreakpoints; ++i)
                for (double v : { 0.0, 0.07, 0.25, 0.5, 0.62, 0.9, 0.999 })
                {
                    const double lower = breakpoints[i - 1], h = (double) breakpoints[i] - lower;
                    const auto magnitude = (float) (lower + v * h);
                    if (set == LustreCurves::setA && magnitude <= polynomialLimit)
                        continue; // set A's polynomial
                    const double u = (magnitude - lower) / h, u2 = u * u, u3 = u2 * u;
                    const double expected = (2 * u3 - 3 * u2 + 1) * curve.values[i - 1] + (u3 - 2 * u2 + u) * h * curve.slopes[i - 1]
                                            + (3 * u2 - 2 * u3) * curve.values[i] + (u3 - u2) * h * curve.slopes[i];
                    EXPECT_NEAR (curves.nodeValue (node, magnitude), expected, 1.0e-6 * std::abs (expected) + 1.0e-9)
                        << set << " node " << node << " segment " << i << " at " << v;
                }
        }
    }
}

TEST (LustreCurves, CurvesAreOddAndSafe)
{
    for (auto set : { LustreCurves::setA, LustreCurves::setB })
    {
        const LustreCurves curves (set);
        EXPECT_EQ (curves.process (0.0f, 0.7f), 0.0f);
        for (float x : { 0.003f, 0.2f, 1.5f, 20.0f })
            for (float s : { 0.0f, 0.33f, 0.9f, 1.0f })
                EXPECT_EQ (curves.process (-x, s), -curves.process (x, s)) << x << " " << s;

        EXPECT_EQ (curves.process (100.0f, 1.0f), curves.process (8.0f, 1.0f)); // input held at 8
        EXPECT_EQ (curves.process (std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.0f);
        EXPECT_EQ (curves.process (0.5f, std::numeric_limits<float>::infinity()), 0.0f);
        EXPECT_EQ (curves.process (0.5f, 7.0f), curves.process (0.5f, 1.0f)); // s held at 1
    }
}

namespace
{
/** How far a run path may stray from the one-sample path: a few roundings of the value, where
    the run path fuses multiplies and adds that the one-sample path rounds twice. */
float roundingTolerance (float expected) { return 2.0e-6f * std::max (1.0f, std::abs (expected)); }

/** Colour output for a tone pair (a low tone and a high tone) after the filters settle. */
std::vector<float> colourOf (LustreColour& colour, float amplitude, float s, int numSamples = 48000)
{
    const double rate = 768000.0;
    std::vector<float> out ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        const float x = (float) (amplitude * (std::sin (2.0 * test::pi * 100.0 * t) + std::sin (2.0 * test::pi * 6000.0 * t)));
        out[(size_t) i] = colour.process (0, x, s);
    }
    return out;
}

float peakOf (const std::vector<float>& samples, size_t from)
{
    float peak = 0.0f;
    for (size_t i = from; i < samples.size(); ++i)
        peak = std::max (peak, std::abs (samples[i]));
    return peak;
}
} // namespace

TEST (LustreColour, QuietLowBandGatesTheHarmonicsOff)
{
    // s = 0.5 has no cubic term, so below the gate the colour is exactly silent.
    LustreColour quiet, loud;
    quiet.prepare (48000.0, 768000.0);
    loud.prepare (48000.0, 768000.0);
    EXPECT_EQ (peakOf (colourOf (quiet, 1.0e-4f, 0.5f), 0), 0.0f);
    EXPECT_GT (peakOf (colourOf (loud, 0.3f, 0.5f), 24000), 1.0e-4f);

    // At s = 0 the cubic term alone remains below the gate: -0.040533 h^3.
    LustreColour cubicOnly;
    cubicOnly.prepare (48000.0, 768000.0);
    const auto out = colourOf (cubicOnly, 1.0e-4f, 0.0f);
    EXPECT_LT (peakOf (out, 0), 1.0e-12f);
}

TEST (LustreColour, AtFullSaturationAndFortyEightKilohertzTheColourIsZero)
{
    LustreColour colour;
    colour.prepare (48000.0, 768000.0);
    EXPECT_EQ (peakOf (colourOf (colour, 0.5f, 1.0f), 0), 0.0f);
}

TEST (LustreColour, WeightsFollowTheRateBetweenTheMeasuredTables)
{
    using namespace LustreTables;
    const struct
    {
        double rate;
        float weight;
    } cases[] = { { 44100.0, 0.0f }, { 48000.0, 0.0f }, { 72000.0, 0.5f }, { 96000.0, 1.0f }, { 192000.0, 1.0f } };

    for (const auto& c : cases)
    {
        LustreColour colour;
        colour.prepare (c.rate, 16.0 * c.rate);
        EXPECT_EQ (colour.getRateWeight(), c.weight) << c.rate;
        const float low = cosine2At48k[0][1][3], high = cosine2At96k[0][1][3];
        EXPECT_FLOAT_EQ (colour.weight (2, 0, 1, 3), low + (high - low) * c.weight) << c.rate;
        EXPECT_FLOAT_EQ (colour.cubic (0, 0), cubicAt48k[0][0] + (cubicAt96k[0][0] - cubicAt48k[0][0]) * c.weight) << c.rate;
    }
}

TEST (LustreColour, ReciprocalSquareRootIsAccurate)
{
    for (float q : { 2.5000003e-7f, 1.0e-4f, 0.25f, 1.0f, 37.0f, 64.0f })
        EXPECT_NEAR (LustreColour::reciprocalSquareRoot (q) * std::sqrt (q), 1.0f, 1e-5f) << q;
}

TEST (LustreToneStage, SaturationCrossfadesBetweenNeighbouringNodes)
{
    // All five chains run whatever the setting, so three stages fed the same signal hold the
    // same states; s = 0.375 must sit halfway between the 0.25 and 0.5 nodes.
    LustreToneStage quarter, half, between;
    for (auto* stage : { &quarter, &half, &between })
        stage->prepare (48000.0);

    const auto noise = test::makeNoise (2000, 0.5f, 3);
    for (float x : noise)
    {
        const float a = quarter.process (0, x, 0.25f);
        const float b = half.process (0, x, 0.5f);
        ASSERT_NEAR (between.process (0, x, 0.375f), 0.5f * (a + b), 1e-6f);
    }

    // Measured: node 4 cuts 1.5 dB at 3100 Hz.
    LustreToneStage full;
    full.prepare (48000.0);
    EXPECT_NEAR (test::steadyGainDb ([&] (float x) { return full.process (1, x, 1.0f); }, 3100.0, 48000.0), -1.5 + 0.02, 0.1);
    EXPECT_EQ (full.process (0, std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.0f);
    EXPECT_EQ (full.process (2, 0.25f, 0.5f), 0.25f); // a third channel passes unchanged
}

// At 44.1 kHz a node's colour weights are zeros, so a moving control's sums take their one-set
// forms; at 96 kHz no node's are, and every sum takes its general line. The run path may fuse
// multiplies and adds where the one-sample path rounds twice, and sums its terms in another order:
// with the larger 96 kHz weights that differs by up to about 1e-5 of the colour, and by about
// 1.2e-6 where a line's two sums nearly cancel (the colour is a small part of the output, which the
// reference tests bound).
struct ColourRunCase
{
    double hostRate;
    float absoluteTolerance, relativeTolerance;
};

class LustreColourRuns : public ::testing::TestWithParam<ColourRunCase>
{
};

TEST_P (LustreColourRuns, BothChannelsOverARunMatchOneSampleAtATime)
{
    const double hostRate = GetParam().hostRate;
    const float absolute = GetParam().absoluteTolerance, relative = GetParam().relativeTolerance;
    LustreColour single, paired;
    single.prepare (hostRate, 16.0 * hostRate);
    paired.prepare (hostRate, 16.0 * hostRate);

    auto left = test::makeNoise (20000, 0.9f, 21);
    const auto right = test::makeNoise (20000, 0.4f, 22);
    left[777] = std::numeric_limits<float>::quiet_NaN();
    left[778] = 40.0f;

    // Controls that hold, ramp, and cross the middle colour node inside a run.
    std::vector<float> controls (left.size());
    for (size_t i = 0; i < controls.size(); ++i)
        controls[i] = i < 5000 ? 0.3f : i < 15000 ? (float) (i - 5000) / 10000.0f : 1.0f;

    std::vector<float> l (left.size()), r (left.size());
    const int runs[] = { 1, 7, 32, 33, 64, 100, 513 };
    for (size_t start = 0, k = 0; start < left.size(); start += (size_t) runs[k % 7], ++k)
    {
        const int n = (int) std::min ((size_t) runs[k % 7], left.size() - start);
        paired.processPairBlock (left.data() + start, right.data() + start, controls.data() + start, l.data() + start, r.data() + start, n);
    }

    for (size_t i = 0; i < left.size(); ++i)
    {
        const float expectedLeft = single.process (0, left[i], controls[i]);
        const float expectedRight = single.process (1, right[i], controls[i]);
        ASSERT_NEAR (l[i], expectedLeft, absolute + relative * std::abs (expectedLeft)) << i;
        ASSERT_NEAR (r[i], expectedRight, absolute + relative * std::abs (expectedRight)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, LustreColourRuns,
                          ::testing::Values (ColourRunCase { 44100.0, 1e-6f, 0.0f }, ColourRunCase { 96000.0, 2e-6f, 1e-5f }),
                          [] (const auto& info) { return std::to_string ((int) info.param.hostRate) + "Hz"; });

// The stereo path (colour filters pipelined, band split inside their loop) against the mono path
// (the colour one sample at a time) on each channel: the same samples up to rounding, through
// held and moving controls, a crossing of the middle colour node, non-finite and
// overloaded input, and runs of many lengths.
TEST (LustreModel, StereoRunsComputeWhatTheOneChannelPathComputes)
{
    LustreModel stereo, leftOnly, rightOnly;
    stereo.prepare (44100.0, 512, 2);
    leftOnly.prepare (44100.0, 512, 1);
    rightOnly.prepare (44100.0, 512, 1);

    const int length = 30000;
    auto left = test::makeNoise (length, 0.9f, 41);
    auto right = test::makeNoise (length, 3.0f, 42);
    left[1234] = std::numeric_limits<float>::quiet_NaN();
    right[2345] = std::numeric_limits<float>::infinity();
    left[3456] = 40.0f;
    std::vector<float> controls ((size_t) length);
    for (size_t i = 0; i < controls.size(); ++i)
        controls[i] = i < 8000 ? 0.3f : i < 20000 ? (float) (i - 8000) / 12000.0f : 0.8f;

    auto l = left, r = right;
    const int runs[] = { 1, 7, 64, 33, 100, 513, 16 };
    for (int start = 0, k = 0; start < length; start += runs[k % 7], ++k)
    {
        const int n = std::min (runs[k % 7], length - start);
        stereo.processOversampledPairs (l.data() + start, r.data() + start, controls.data() + start, n);
        leftOnly.processOversampledRun (left.data() + start, controls.data() + start, n);
        rightOnly.processOversampledRun (right.data() + start, controls.data() + start, n);
    }

    for (size_t i = 0; i < (size_t) length; ++i)
    {
        ASSERT_NEAR (l[i], left[i], roundingTolerance (left[i])) << i;
        ASSERT_NEAR (r[i], right[i], roundingTolerance (right[i])) << i;
    }
    EXPECT_GT (*std::max_element (l.begin(), l.end()), 0.1f); // the signal came through
}

// The curves over runs, many lanes at a time, against the one-sample curves: inputs across the
// small-signal region, the spline, the tail, the clamp and non-finite values, on and beside every
// breakpoint and power of two (the vector code finds a segment from the binade); saturations held on
// and between the nodes, moving within a group of lanes, moving on one node pair with values
// outside the range, a step either side of a node, crossing nodes and non-finite; runs of every
// length.
TEST (LustreCurves, VectorRunsComputeWhatOneSampleComputes)
{
    ASSERT_TRUE (LustreCurves::breakpointsOnePerBinade());
    const LustreCurves body (LustreCurves::setA), top (LustreCurves::setB);
    const int length = 4001;
    std::vector<float> x ((size_t) length), s ((size_t) length);
    const auto noise = test::makeNoise (length, 1.0f, 17);

    const float infinity = std::numeric_limits<float>::infinity();
    for (int control = 0; control < 7; ++control)
    {
        for (int i = 0; i < length; ++i)
        {
            const float scale = std::pow (10.0f, (float) (i % 7) - 4.0f); // 1e-4 .. 100
            x[(size_t) i] = noise[(size_t) i] * scale;
            s[(size_t) i] = control == 0   ? 0.5f
                            : control == 1 ? 0.3f
                            : control == 2 ? (float) i / (float) length           // crossing every node
                            : control == 3 ? 0.25f + 0.01f * (float) ((i * 7) % 5) // two node pairs in one group
                            : control == 4 ? (i % 5 == 0 ? 1.0f : 0.875f)
                            : control == 5 ? (i % 11 == 0 ? -2.0f : 0.2f + 0.0001f * (float) (i % 13)) // below the range
                                           : (i % 3 == 0 ? 0.75f : 0.74999994f); // either side of a node, by one step
        }
        x[17] = infinity;
        x[18] = std::numeric_limits<float>::quiet_NaN();
        s[19] = std::numeric_limits<float>::quiet_NaN();
        s[40] = -infinity;
        s[41] = infinity;
        s[90] = 1.5f;
        x[20] = LustreTables::polynomialLimit;
        x[21] = -LustreTables::tailStart;
        // Every breakpoint and the floats either side of it, of either sign.
        for (int k = 0; k < LustreTables::numBreakpoints; ++k)
            for (int side = 0; side < 3; ++side)
            {
                const float b = LustreTables::breakpoints[k];
                const float v = side == 0 ? std::nextafter (b, 0.0f) : (side == 1 ? b : std::nextafter (b, 1.0f));
                x[(size_t) (100 + 6 * k + 2 * side)] = v;
                x[(size_t) (101 + 6 * k + 2 * side)] = -v;
            }
        // Every power of two from 2^-13 to 8 and the floats either side of it.
        for (int e = -13; e <= 3; ++e)
            for (int side = 0; side < 3; ++side)
            {
                const float p = std::ldexp (1.0f, e);
                x[(size_t) (200 + 3 * (e + 13) + side)] = side == 0 ? std::nextafter (p, 0.0f) : (side == 1 ? p : std::nextafter (p, 16.0f));
            }

        std::vector<float> a ((size_t) length), b ((size_t) length);
        for (int start = 0, run = 1; start < length; start += run, run = run % 37 + 5)
        {
            const int n = std::min (run, length - start);
            LustreCurves::processBothRun (x.data() + start, s.data() + start, a.data() + start, b.data() + start, n);
        }

        for (int i = 0; i < length; ++i)
        {
            const float expectedA = body.process (x[(size_t) i], s[(size_t) i]), expectedB = top.process (x[(size_t) i], s[(size_t) i]);
            ASSERT_NEAR (a[(size_t) i], expectedA, roundingTolerance (expectedA)) << "control " << control << ", sample " << i;
            ASSERT_NEAR (b[(size_t) i], expectedB, roundingTolerance (expectedB)) << "control " << control << ", sample " << i;
        }
    }
}

// The shipped 16x path (pipelined colour filters, many lanes at once, the band split in
// registers; stereo pairs and mono runs) against the first one-sample version: held and ramping
// saturation across every colour node, rates on and between the measured tables, quiet noise,
// full-scale sines and overloads held at +-8, runs of many lengths, and a reset in the middle
// (as a switch back to Lustre does).
TEST (LustreModel, RunsComputeWhatTheOneSampleModelComputes)
{
    constexpr int length = 60000;
    enum class Control { held30, held75, full, ramp };
    const struct
    {
        const char* signal;
        int channels;
        Control control;
        double hostRate;
        float tolerance;
    } cases[] = {
        { "noise", 2, Control::held30, 44100.0, 1e-5f },  { "noise", 1, Control::ramp, 48000.0, 1e-5f },
        { "noise", 2, Control::ramp, 96000.0, 1e-5f },    { "sine", 2, Control::held75, 72000.0, 1e-5f },
        { "sine", 1, Control::held30, 44100.0, 1e-5f },   { "sine", 2, Control::full, 96000.0, 1e-5f },
        { "sine", 2, Control::ramp, 48000.0, 1e-5f },     { "overload", 2, Control::full, 48000.0, 1e-4f },
        { "overload", 1, Control::ramp, 88200.0, 1e-4f }, { "overload", 2, Control::held75, 44100.0, 1e-4f },
        { "noise", 2, Control::held75, 192000.0, 1e-5f }, { "overload", 2, Control::ramp, 192000.0, 1e-4f },
    };

    for (const auto& c : cases)
    {
        const double rate = 16.0 * c.hostRate;
        std::array<std::vector<float>, 2> signals;
        for (int channel = 0; channel < 2; ++channel)
        {
            const std::string kind = c.signal;
            if (kind == "noise")
                signals[(size_t) channel] = test::makeNoise (length, 0.5f, 3u + (unsigned) channel);
            else if (kind == "sine")
                signals[(size_t) channel] = test::makeSine (length, 997.0 * (channel + 1), rate, 1.0);
            else
                signals[(size_t) channel] = test::makeOverload (length, 7000, 9u + (unsigned) channel);
        }
        std::vector<float> controls ((size_t) length);
        for (int i = 0; i < length; ++i)
            controls[(size_t) i] = c.control == Control::held30   ? 0.3f
                                   : c.control == Control::held75 ? 0.75f
                                   : c.control == Control::full   ? 1.0f
                                                                  : (float) i / length;

        LustreModel fast;
        reference::LustreModel slow;
        fast.prepare (c.hostRate, 512, c.channels);
        slow.prepare (c.hostRate);

        auto actual = signals;
        float largest = 0.0f;
        test::processInRunsResettingHalfway (
            length, 700, 37, [&] { fast.reset(), slow.reset(); },
            [&] (int start, int n)
            {
                if (c.channels == 2)
                    fast.processOversampledPairs (actual[0].data() + start, actual[1].data() + start, controls.data() + start, n);
                else
                    fast.processOversampledRun (actual[0].data() + start, controls.data() + start, n);

                for (int channel = 0; channel < c.channels; ++channel)
                    for (int i = start; i < start + n; ++i)
                    {
                        const float expected = slow.process (channel, signals[(size_t) channel][(size_t) i], controls[(size_t) i]);
                        largest = std::max (largest, std::abs (actual[(size_t) channel][(size_t) i] - expected));
                    }
            });
        EXPECT_LE (largest, c.tolerance) << c.signal << ", " << c.channels << " channels at " << c.hostRate << " Hz, control " << (int) c.control;
    }
}
