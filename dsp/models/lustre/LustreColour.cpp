/*
 * Designs and runs the filters and saturation weights behind a harmonic colour signal. prepare
 * comes first: it lays eight filter sections out over per-channel lanes, blends the weight tables
 * by host rate and clears the states; until then both processing paths give zeros. After that,
 * input is sanitised, filtered into five bands and turned into colour by the kernel header, with
 * weights looked up from the saturation. The one-sample and run paths share coefficients, states
 * and flush cadences, so a change to the arithmetic of one has to be matched in the other.
 */
#include "LustreColour.h"

#include "../../core/DoubleBiquad.h"
#include "../../core/Float16.h"
#include "../../core/TargetClones.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace nimbrel
{

using namespace LustreTables;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The two low-band and the two top-band sections form fourth-order Butterworth filters; the
// middle band and the power smoother are second order. K = 2Q.
constexpr double butterworth4Section1 = 1.082392200292394;
// The two Q values are about 0.541 and 1.307; only the two sections in series are maximally flat,
// so both must keep the same cutoff.
constexpr double butterworth4Section2 = 2.613125929752754;
constexpr double butterworth2 = 1.414213562373096;

} // namespace

// For positive q. Halving the bit pattern roughly halves the exponent, and subtracting it from the
// constant negates it; each Newton step then shrinks the error. With q = 4 the estimate is about
// 0.4831, then 0.4992, then 0.5000. colourFromBands repeats this arithmetic for vectors, with q
// held at gateFloor or above.
float LustreColour::reciprocalSquareRoot (float q) noexcept
{
    int32_t bits;
    std::memcpy (&bits, &q, sizeof (bits));
    bits = 0x5F375A86 - (bits >> 1);
    float y;
    std::memcpy (&y, &bits, sizeof (y));
    y = y * (1.5f - 0.5f * q * y * y);
    y = y * (1.5f - 0.5f * q * y * y);
    return y;
}

// Needs s in 0 to 1 and lower from colourSegment, because lower + 1 is read too. The nodes sit at
// s = 0, 0.5 and 1: s = 0.75 gives lower = 1 and fraction 0.5, while s = 1 stays on lower = 1 with
// fraction 1 and so lands on the last node.
__attribute__ ((always_inline)) inline void LustreColour::weightsAt (float s, int lower, Weights<float>& out) const noexcept
{
    // Between the colour nodes `lower` and `lower + 1`, at both levels.
    const float fraction = 2.0f * s - (float) lower;
    for (int table = 0; table < numWeightTables; ++table)
        for (int n = 0; n < numHarmonics; ++n)
        {
            const auto& lowNodes = weights[table][0];
            const auto& highNodes = weights[table][1];
            out.low[table][n] = lowNodes[lower][n] + (lowNodes[lower + 1][n] - lowNodes[lower][n]) * fraction;
            // Stored as the difference from the low level, so that the kernel can form low + step
            // * env with a single use of the envelope.
            out.step[table][n] = (highNodes[lower][n] + (highNodes[lower + 1][n] - highNodes[lower][n]) * fraction) - out.low[table][n];
        }

    const auto atSaturation = [&] (const float (&nodes)[numColourNodes]) { return nodes[lower] + (nodes[lower + 1] - nodes[lower]) * fraction; };
    out.cubicLow = atSaturation (cubicCoefficients[0]);
    out.cubicStep = atSaturation (cubicCoefficients[1]) - out.cubicLow;
}

// Tests one part over all tables and harmonics together, since a single scale has to fit every
// weight. The cubic coefficients are not looked at: segmentSums interpolates them separately.
LustreColour::PartLine LustreColour::partLine (const float (&atLower)[numWeightTables][numHarmonics],
                                               const float (&perFraction)[numWeightTables][numHarmonics]) noexcept
{
    // Compared exactly: a node of zeros makes the line's start zero, or its slope the start negated
    // (0 - w is -w exactly), and only then is the scaled set the same line up to rounding.
    bool startZero = true, slopeZero = true, endZero = true;
    for (int table = 0; table < numWeightTables; ++table)
        for (int n = 0; n < numHarmonics; ++n)
        {
            startZero = startZero && atLower[table][n] == 0.0f;
            slopeZero = slopeZero && perFraction[table][n] == 0.0f;
            endZero = endZero && perFraction[table][n] == -atLower[table][n];
        }

    PartLine line;
    // If none of the three cases holds, the default stays: scaled is false and the sums are taken
    // from both sets. Where everything is zero the first case wins, which is still right, as it
    // scales a set of zeros.
    if (startZero)
        line = { true, false, 0.0f, 1.0f }; // f perFraction
    else if (slopeZero)
        line = { true, true, 1.0f, 0.0f }; // atLower throughout
    else if (endZero)
        line = { true, true, 1.0f, -1.0f }; // (1 - f) atLower
    return line;
}

// The order matters: the blended weights must exist before the segment lines are built from them,
// and prepared is set last.
void LustreColour::prepare (double hostRate, double oversampledRate)
{
    const double rate = std::max (oversampledRate, 1.0);
    // Keeps the designed cutoffs below half the sample rate. At 768 kHz the ceiling is 345.6 kHz
    // and changes nothing; at 8 kHz it is 3.6 kHz and pulls the 4 kHz highpass down.
    const double ceiling = 0.45 * rate;

    // Bilinear-transform biquad, with everything divided by a0 so that the leading feedback
    // coefficient is 1. The lowpass has unity gain at zero frequency, the highpass at half the
    // sample rate.
    const auto design = [rate] (bool highpass, double frequency, double k)
    {
        const double omega = 2.0 * pi * frequency / rate;
        const double cosine = std::cos (omega);
        const double alpha = std::sin (omega) / k;
        const double a0 = 1.0 + alpha;
        Biquad f;
        f.b0 = f.b2 = (highpass ? (1.0 + cosine) : (1.0 - cosine)) / 2.0 / a0;
        f.b1 = (highpass ? -(1.0 + cosine) : (1.0 - cosine)) / a0;
        f.a1 = -2.0 * cosine / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    };

    // First-order allpass: the level is unchanged and the phase lags by 90 degrees at the given
    // frequency. At a quarter of the sample rate t = 1 and c = 0, which leaves a plain one-sample
    // delay.
    const auto allpass = [rate] (double frequency)
    {
        const double t = std::tan (frequency * pi / rate);
        const double c = (t - 1.0) / (t + 1.0);
        Biquad f;
        f.b0 = f.a1 = c;
        f.b1 = 1.0;
        f.b2 = f.a2 = 0.0;
        return f;
    };

    // The sections' coefficients, then laid out by lane: the filters read only the lanes.
    Biquad biquads[numSections];
    biquads[lowStage1] = design (false, std::min (ceiling, 200.0), butterworth4Section1);
    biquads[lowStage2] = design (false, std::min (ceiling, 200.0), butterworth4Section2);
    biquads[middleBand] = design (false, std::min (ceiling, 2000.0), butterworth2);
    biquads[topStage1] = design (true, std::min (ceiling, 4000.0), butterworth4Section1);
    biquads[topStage2] = design (true, std::min (ceiling, 4000.0), butterworth4Section2);
    biquads[powerSmoother] = design (false, std::min (ceiling, 10.0), butterworth2);
    biquads[middleShift] = allpass (60.0);
    biquads[topShift] = allpass (7000.0);

    for (int section = 0; section < numSections; ++section)
        for (int channel = 0; channel < maxChannels; ++channel)
        {
            const auto& f = biquads[section];
            // Channel 1 of topStage1, for example, goes to lane 2 + 1 = 3. Lanes 6, 7, 14 and 15
            // belong to no section and keep their zero coefficients.
            const int lane = laneOf[section] + channel;
            laneB0[lane] = f.b0;
            // Comes from putting y = b0 x + z1 into z1' = b1 x - a1 y + z2, which gives (b1 - a1
            // b0) x - a1 z1 + z2; the second state's weight follows in the same way.
            laneC1[lane] = f.b1 - f.a1 * f.b0;
            laneC2[lane] = f.b2 - f.a2 * f.b0;
            laneA1[lane] = f.a1;
            laneMinusA2[lane] = -f.a2;
        }

    // Measured at 48 kHz and 96 kHz; other rates interpolate, held at the nearer end outside.
    rateWeight = (float) std::clamp ((std::max (hostRate, 1.0) - 48000.0) / 48000.0, 0.0, 1.0);
    const ColourTable* at48k[numWeightTables] = { &cosine1At48k, &sine1At48k, &cosine2At48k, &sine2At48k };
    const ColourTable* at96k[numWeightTables] = { &cosine1At96k, &sine1At96k, &cosine2At96k, &sine2At96k };

    for (int table = 0; table < numWeightTables; ++table)
        for (int level = 0; level < numColourLevels; ++level)
            for (int node = 0; node < numColourNodes; ++node)
            {
                for (int n = 0; n < numHarmonics; ++n)
                {
                    const float low = (*at48k[table])[level][node][n];
                    // A 72 kHz host has rateWeight 0.5 and gets the midpoint of the two tables;
                    // 44.1 kHz is clamped to 0 and uses the 48 kHz table exactly.
                    weights[table][level][node][n] = low + ((*at96k[table])[level][node][n] - low) * rateWeight;
                }
                cubicCoefficients[level][node] = cubicAt48k[level][node] + (cubicAt96k[level][node] - cubicAt48k[level][node]) * rateWeight;
            }

    // Each segment's weights as lines in the fraction of the way along it.
    for (int lower = 0; lower < numColourNodes - 1; ++lower)
    {
        auto& lines = segmentLines[lower];
        // At s = 0.5 * lower the fraction is exactly 0, so this yields the lower node's own
        // weights without interpolation error, as the exact comparisons in partLine need.
        weightsAt (0.5f * (float) lower, lower, lines.atLower);
        for (int table = 0; table < numWeightTables; ++table)
            for (int n = 0; n < numHarmonics; ++n)
            {
                const float lowStep = weights[table][0][lower + 1][n] - weights[table][0][lower][n];
                const float highStep = weights[table][1][lower + 1][n] - weights[table][1][lower][n];
                lines.perFraction.low[table][n] = lowStep;
                // step is high minus low, so its slope along the segment is the difference of the
                // two slopes.
                lines.perFraction.step[table][n] = highStep - lowStep;
            }
        const float lowCubicStep = cubicCoefficients[0][lower + 1] - cubicCoefficients[0][lower];
        lines.perFraction.cubicLow = lowCubicStep;
        lines.perFraction.cubicStep = (cubicCoefficients[1][lower + 1] - cubicCoefficients[1][lower]) - lowCubicStep;
        lines.low = partLine (lines.atLower.low, lines.perFraction.low);
        lines.step = partLine (lines.atLower.step, lines.perFraction.step);
    }

    reset();
    prepared = true;
}

// Zeroes the unused lanes as well, since isSilent checks every lane bit by bit. The cadences
// restart with the states, so that clearing falls on the same samples after each reset.
void LustreColour::reset() noexcept
{
    std::memset (state1, 0, sizeof (state1));
    std::memset (state2, 0, sizeof (state2));
    for (auto& cadence : flushCadence)
        cadence.reset();
}

// Decaying states can linger at tiny values, while isSilent needs exact zeros. Adding the channel
// to each section's first lane leaves the other channel untouched.
void LustreColour::clearVanishedStates (int channel) noexcept
{
    for (const int lane : laneOf)
        clearVanishedPair (state1[lane + channel], state2[lane + channel]);
}

void LustreColour::clearNonFiniteStates() noexcept
{
    // The sum is non-finite if either state is, so one test covers both. Only the failing lane
    // restarts from zero; the other sections keep their history.
    for (int lane = 0; lane < numLanes; ++lane)
        if (! std::isfinite (state1[lane] + state2[lane]))
            state1[lane] = state2[lane] = 0.0;
}

// The colour's run kernel once per instruction set, each compiled for its set (see
// LustreColourKernel.h); the baseline's also serves the one-sample path.
struct LustreColourVersions
{
    struct Baseline;
    struct V3;
    struct V4;
};

struct LustreColourVersions::Baseline
{
    static constexpr int registerBits = 128;
#include "LustreColourKernel.h"
};
#if defined(NIMBREL_VERSIONS_BUILT_V3)
 #pragma GCC push_options
 #pragma GCC target("arch=x86-64-v3")
struct LustreColourVersions::V3
{
    // At 256 the filters keep their four-lane layout but load a sample's pair into both halves
    // with one broadcast.
    static constexpr int registerBits = 256;
 #include "LustreColourKernel.h"
};
 #pragma GCC pop_options
#endif
#if defined(NIMBREL_VERSIONS_BUILT_V4)
 #pragma GCC push_options
 #pragma GCC target("arch=x86-64-v4")
struct LustreColourVersions::V4
{
    // At 512 the kernel switches to eight-lane filter vectors, one for each of the first two
    // stages, which relies on the lane order in laneOf.
    static constexpr int registerBits = 512;
 #include "LustreColourKernel.h"
};
 #pragma GCC pop_options
#endif

namespace
{
using Kernel = LustreColourVersions::Baseline;
} // namespace

// The serial counterpart of runPairFilters. Each section call advances its states, so a section
// must run exactly once per sample; that is why the middle band is kept in a variable and used
// twice.
LustreColour::Bands<float> LustreColour::runFilters (float input, int channel) noexcept
{
    const auto section = [this, channel] (int k, double x)
    {
        const int lane = laneOf[k] + channel;
        const SubstitutedBiquad<double> f { laneB0[lane], laneC1[lane], laneC2[lane], laneA1[lane], laneMinusA2[lane] };
        return f.step (x, state1[lane], state2[lane]);
    };

    const double x = input;
    const double low = section (lowStage2, section (lowStage1, x));
    const double high = section (topStage2, section (topStage1, x));
    const double middle = section (middleBand, x);
    // squaredLevel clamps the low band to +-8 before squaring, so the smoother's input never
    // exceeds 64.
    const double power = section (powerSmoother, Kernel::squaredLevel (low));
    return { Kernel::smoothedPower ((float) power), (float) middle, (float) section (middleShift, middle), (float) high,
             (float) section (topShift, high) };
}

// An unprepared object or a channel out of range gives 0 and leaves the states and cadence alone.
float LustreColour::process (int channel, float x, float s) noexcept
{
    if (! prepared || channel < 0 || channel >= maxChannels)
        return 0.0f;

    // Must precede colourSegment: converting a NaN to int is undefined, and the result indexes the
    // weight tables.
    s = Kernel::sanitisedControl (s);
    Weights<float> at;
    weightsAt (s, Kernel::colourSegment (s), at);
    const float y = Kernel::colourFromBands (runFilters (Kernel::sanitisedInput (x), channel),
                                             [&at] (const auto& harmonics, auto levels) { return Kernel::weightedSums (harmonics, at, levels); });
    // Runs after the colour is computed; colourFromBands has already replaced a non-finite result
    // with 0, so this only protects later samples.
    clearNonFiniteStates();
    // Counted per channel and after the sample, the point at which the run path also stops its
    // filters to clear.
    if (flushCadence[channel].tick())
        clearVanishedStates (channel);
    return y;
}

namespace
{
// One version of the run path per instruction set, on the widest float vector of its registers.
NIMBREL_VERSION_DEFAULT void processPairBlockVersion (LustreColour& colour, const float* left, const float* right, const float* s,
                                                      float* leftColour, float* rightColour, int n) noexcept
{
    // Left and right are interleaved, so four float lanes hold two samples; the wider versions
    // below hold four and eight.
    LustreColourVersions::Baseline::processPairBlockWith<FloatLanes4> (colour, left, right, s, leftColour, rightColour, n);
}
#if defined(NIMBREL_VERSIONS_BUILT_V3)
NIMBREL_VERSION_V3 void processPairBlockVersion (LustreColour& colour, const float* left, const float* right, const float* s,
                                                 float* leftColour, float* rightColour, int n) noexcept
{
    LustreColourVersions::V3::processPairBlockWith<FloatLanes8> (colour, left, right, s, leftColour, rightColour, n);
}
#endif
#if defined(NIMBREL_VERSIONS_BUILT_V4)
NIMBREL_VERSION_V4 void processPairBlockVersion (LustreColour& colour, const float* left, const float* right, const float* s,
                                                 float* leftColour, float* rightColour, int n) noexcept
{
    LustreColourVersions::V4::processPairBlockWith<Float16> (colour, left, right, s, leftColour, rightColour, n);
}
#endif
} // namespace
// Takes any n: the kernel splits it into runs of at most 256, so 600 samples become 256, 256 and
// 88. The working arrays are members, so one object cannot serve two calls at once.
void LustreColour::processPairBlock (const float* left, const float* right, const float* s, float* leftColour, float* rightColour,
                                     int n) noexcept
{
    if (! prepared)
    {
        std::fill (leftColour, leftColour + n, 0.0f);
        std::fill (rightColour, rightColour + n, 0.0f);
        return;
    }
    processPairBlockVersion (*this, left, right, s, leftColour, rightColour, n);
}

} // namespace nimbrel
