#include "LustreColour.h"

#include "../oversampling/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel
{

using namespace LustreTables;

namespace
{
constexpr double pi = 3.14159265358979323846;

// The two low-band and the two top-band sections form fourth-order Butterworth filters; the
// middle band and the power smoother are second order. K = 2Q.
constexpr double butterworth4Section1 = 1.082392200292394;
constexpr double butterworth4Section2 = 2.613125929752754;
constexpr double butterworth2 = 1.414213562373096;

} // namespace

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

void LustreColour::prepare (double hostRate, double oversampledRate)
{
    const double rate = std::max (oversampledRate, 1.0);
    const double ceiling = 0.45 * rate;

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

    biquads[lowStage1] = design (false, std::min (ceiling, 200.0), butterworth4Section1);
    biquads[lowStage2] = design (false, std::min (ceiling, 200.0), butterworth4Section2);
    biquads[middleBand] = design (false, std::min (ceiling, 2000.0), butterworth2);
    biquads[topStage1] = design (true, std::min (ceiling, 4000.0), butterworth4Section1);
    biquads[topStage2] = design (true, std::min (ceiling, 4000.0), butterworth4Section2);
    biquads[powerSmoother] = design (false, std::min (ceiling, 10.0), butterworth2);

    const auto allpassCoefficient = [rate] (double frequency)
    {
        const double t = std::tan (frequency * pi / rate);
        return (t - 1.0) / (t + 1.0);
    };
    allpass60 = allpassCoefficient (60.0);
    allpass7k = allpassCoefficient (7000.0);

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
                    weights[table][level][node][n] = low + ((*at96k[table])[level][node][n] - low) * rateWeight;
                }
                cubicCoefficients[level][node] = cubicAt48k[level][node] + (cubicAt96k[level][node] - cubicAt48k[level][node]) * rateWeight;
            }

    reset();
    prepared = true;
}

void LustreColour::reset() noexcept
{
    std::memset (biquadState, 0, sizeof (biquadState));
    std::memset (allpassState, 0, sizeof (allpassState));
    for (auto& cadence : flushCadence)
        cadence.reset();
}

void LustreColour::clearVanishedStates (int channel) noexcept
{
    for (auto& section : biquadState)
        clearVanishedPair (section[0][channel], section[1][channel]);

    for (auto& section : allpassState)
        clearVanishedPair (section[channel], section[channel]);
}

void LustreColour::clearNonFiniteStates() noexcept
{
    for (auto& section : biquadState)
        for (int channel = 0; channel < maxChannels; ++channel)
            if (! std::isfinite (section[0][channel] + section[1][channel]))
                section[0][channel] = section[1][channel] = 0.0;

    for (auto& section : allpassState)
        for (auto& state : section)
            if (! std::isfinite (state))
                state = 0.0;
}

// The per-sample colour is written once over "lanes": one channel as plain scalars, or both
// channels at once as two-lane vectors (GCC vector extensions; SSE2 on baseline x86-64). The
// arithmetic per lane is identical.
namespace
{
struct OneLane
{
    using Float = float;
    using Double = double;

    static Double load (const double* lanes, int channel) noexcept { return lanes[channel]; }
    static void store (double* lanes, int channel, Double value) noexcept { lanes[channel] = value; }
    static Double toDouble (Float x) noexcept { return (Double) x; }
    static Float toFloat (Double x) noexcept { return (Float) x; }
};

struct TwoLanes
{
    using Float = float __attribute__ ((vector_size (8)));
    using Double = double __attribute__ ((vector_size (16)));

    static Double load (const double* lanes, int) noexcept { return Double { lanes[0], lanes[1] }; }
    static void store (double* lanes, int, Double value) noexcept { lanes[0] = value[0]; lanes[1] = value[1]; }
    static Double toDouble (Float x) noexcept { return __builtin_convertvector (x, Double); }
    static Float toFloat (Double x) noexcept { return __builtin_convertvector (x, Float); }
};

template <typename T, typename U>
inline T lowerOf (T a, U b) noexcept { return a < b ? a : T {} + b; }

template <typename T, typename U>
inline T higherOf (T a, U b) noexcept { return a > b ? a : T {} + b; }

template <typename T, typename U>
inline T clampTo (T x, U low, U high) noexcept { return lowerOf (higherOf (x, low), high); }

// Finite: x - x is 0 exactly then; for infinity or NaN it is NaN.
template <typename T>
inline auto isFinite (T x) noexcept { return (x - x) == 0; }

template <typename T>
inline T zeroUnless (bool keep, T x) noexcept { return keep ? x : T {}; }

template <typename T, typename Mask>
inline T zeroUnless (Mask keep, T x) noexcept { return keep ? x : T {}; }

// The filters run without checks inside their recurrences (a check there would lengthen every
// sample's dependency chain); their inputs are finite and bounded, so with stable sections the
// states stay finite. clearNonFiniteStates catches anything else after each call.
template <typename Lanes, typename Coefficients>
inline typename Lanes::Float runBiquad (const Coefficients& f, double (&z)[2][LustreColour::maxChannels], int channel,
                                        typename Lanes::Float input) noexcept
{
    const auto x = Lanes::toDouble (input);
    auto z1 = Lanes::load (z[0], channel), z2 = Lanes::load (z[1], channel);
    const auto y = f.b0 * x + z1;
    z1 = f.b1 * x - f.a1 * y + z2;
    z2 = f.b2 * x - f.a2 * y;
    Lanes::store (z[0], channel, z1);
    Lanes::store (z[1], channel, z2);
    return Lanes::toFloat (y);
}

template <typename Lanes>
inline typename Lanes::Float runAllpass (double c, double (&z)[LustreColour::maxChannels], int channel, typename Lanes::Float input) noexcept
{
    const auto x = Lanes::toDouble (input);
    const auto y = c * x + Lanes::load (z, channel);
    Lanes::store (z, channel, x - c * y);
    return Lanes::toFloat (y);
}

template <typename F>
inline F smoothStep (F z) noexcept
{
    return (3.0f - 2.0f * z) * z * z;
}

// Sixteen lanes of the colour at once (one AVX-512, two AVX or four SSE registers).
using Float16 = float __attribute__ ((vector_size (64)));
using Int16 = int32_t __attribute__ ((vector_size (64)));

inline int32_t bitsOfFloat (float x) noexcept { int32_t bits; std::memcpy (&bits, &x, sizeof (bits)); return bits; }
inline Int16 bitsOfFloat (Float16 x) noexcept { return (Int16) x; }

template <typename F>
inline F floatFromBits (int32_t bits) noexcept { F x; std::memcpy (&x, &bits, sizeof (x)); return x; }
template <typename F, typename I>
inline F floatFromBits (I bits) noexcept { return (F) bits; }
} // namespace

template <typename F>
void LustreColour::broadcast (const Weights<float>& single, Weights<F>& lanes) noexcept
{
    for (int table = 0; table < numWeightTables; ++table)
        for (int n = 0; n < numHarmonics; ++n)
        {
            lanes.low[table][n] = F {} + single.low[table][n];
            lanes.step[table][n] = F {} + single.step[table][n];
        }
    lanes.cubicLow = F {} + single.cubicLow;
    lanes.cubicStep = F {} + single.cubicStep;
}

template <typename Lanes>
__attribute__ ((always_inline)) inline LustreColour::Bands<typename Lanes::Float> LustreColour::runFilters (typename Lanes::Float x,
                                                                                                          int channel) noexcept
{
    using F = typename Lanes::Float;

    const F low = runBiquad<Lanes> (biquads[lowStage2], biquadState[lowStage2], channel,
                                    runBiquad<Lanes> (biquads[lowStage1], biquadState[lowStage1], channel, x));
    const F high = runBiquad<Lanes> (biquads[topStage2], biquadState[topStage2], channel,
                                     runBiquad<Lanes> (biquads[topStage1], biquadState[topStage1], channel, x));
    const F highShifted = runAllpass<Lanes> (allpass7k, allpassState[1], channel, high);
    const F middle = runBiquad<Lanes> (biquads[middleBand], biquadState[middleBand], channel, x);
    const F middleShifted = runAllpass<Lanes> (allpass60, allpassState[0], channel, middle);

    const F clampedLow = clampTo (low, -8.0f, 8.0f);
    F power = runBiquad<Lanes> (biquads[powerSmoother], biquadState[powerSmoother], channel, clampedLow * clampedLow);
    power = clampTo (zeroUnless (isFinite (power), power), 0.0f, 64.0f);

    return { power, middle, middleShifted, high, highShifted };
}

template <typename F>
__attribute__ ((always_inline)) inline void LustreColour::weightsAt (F s, int lower, Weights<F>& out) const noexcept
{
    // Between the colour nodes `lower` and `lower + 1`, at both levels.
    const F fraction = 2.0f * s - (float) lower;
    for (int table = 0; table < numWeightTables; ++table)
        for (int n = 0; n < numHarmonics; ++n)
        {
            const auto& lowNodes = weights[table][0];
            const auto& highNodes = weights[table][1];
            out.low[table][n] = lowNodes[lower][n] + (lowNodes[lower + 1][n] - lowNodes[lower][n]) * fraction;
            out.step[table][n] = (highNodes[lower][n] + (highNodes[lower + 1][n] - highNodes[lower][n]) * fraction) - out.low[table][n];
        }

    const auto atSaturation = [&] (const float (&nodes)[numColourNodes]) { return nodes[lower] + (nodes[lower + 1] - nodes[lower]) * fraction; };
    out.cubicLow = atSaturation (cubicCoefficients[0]);
    out.cubicStep = atSaturation (cubicCoefficients[1]) - out.cubicLow;
}

template <typename F>
__attribute__ ((always_inline)) inline F LustreColour::colourFromBands (const Bands<F>& bands, const Weights<F>& weights) noexcept
{
    const F power = bands.power;

    // Reciprocal square root: integer estimate and two Newton steps, no transcendental call.
    const F q = higherOf (power, gateFloor);
    F r = floatFromBits<F> (0x5F375A86 - (bitsOfFloat (q) >> 1));
    r = r * (1.5f - 0.5f * q * r * r);
    r = r * (1.5f - 0.5f * q * r * r);

    // The middle band's phase as cosine and sine, normalised by the low band's level.
    const F w = clampTo (r * bands.middle * 0.70710677f, -1.0f, 1.0f);
    const F v = clampTo (r * bands.middleShifted * 0.70710677f, -1.0f, 1.0f);

    const F gate = smoothStep (clampTo ((power - gateFloor) / 1.5750002e-5f, 0.0f, 1.0f));
    const F env = smoothStep (clampTo ((power - 0.0050716614f) / 0.075308524f, 0.0f, 1.0f));

    // Chebyshev polynomials, T(k) = cos (k theta) and v U(k - 1) = sin (k theta), for the seven
    // harmonics. The product identities T(2n) = 2 T(n)^2 - 1, T(m + n) = 2 T(m) T(n) - T(m - n)
    // and U(m + n) = U(m) U(n) - U(m - 1) U(n - 1) give the same values as the three-term
    // recursion with much shorter dependency chains.
    const F t2 = 2.0f * w * w - 1.0f;
    const F t3 = 2.0f * w * t2 - w;
    const F t4 = 2.0f * t2 * t2 - 1.0f;
    const F t6 = 2.0f * t3 * t3 - 1.0f;
    const F t8 = 2.0f * t4 * t4 - 1.0f;
    const F t10 = 2.0f * t4 * t6 - t2;
    const F u1 = 2.0f * w;
    const F u2 = u1 * u1 - 1.0f;
    const F u3 = u1 * u2 - u1;
    const F u4 = u2 * u2 - u1 * u1;
    const F u5 = u2 * (u3 - u1);
    const F u7 = u3 * (u4 - u2);
    const F u9 = u4 * (u5 - u3);

    const F cosines[numHarmonics] = { w, t2, t3, t4, t6, t8, t10 };
    const F sines[numHarmonics] = { v, v * u1, v * u2, v * u3, v * u5, v * u7, v * u9 };

    // Each weight is low + step * env. Summing the low and the step parts separately and applying
    // env once gives the same sums (up to rounding) with far fewer operations per sample.
    F base1 {}, slope1 {}, base2 {}, slope2 {};
    for (int n = 0; n < numHarmonics; ++n)
    {
        base1 += weights.low[cosine1][n] * cosines[n] + weights.low[sine1][n] * sines[n];
        slope1 += weights.step[cosine1][n] * cosines[n] + weights.step[sine1][n] * sines[n];
        base2 += weights.low[cosine2][n] * cosines[n] + weights.low[sine2][n] * sines[n];
        slope2 += weights.step[cosine2][n] * cosines[n] + weights.step[sine2][n] * sines[n];
    }
    const F sum1 = base1 + slope1 * env;
    const F sum2 = base2 + slope2 * env;

    const F cubic = weights.cubicLow + weights.cubicStep * env;
    const F h = clampTo (bands.high, -4.0f, 4.0f);
    const F hs = clampTo (bands.highShifted, -4.0f, 4.0f);
    const F y = (hs * clampTo (sum2, -0.75f, 0.75f) + h * clampTo (sum1, -0.75f, 0.75f)) * gate + cubic * h * h * h;

    return zeroUnless (isFinite (y), clampTo (y, -0.25f, 0.25f));
}

namespace
{
inline float sanitisedInput (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f; }
inline float sanitisedControl (float s) noexcept { return std::isfinite (s) ? std::clamp (s, 0.0f, 1.0f) : 0.0f; }
inline int colourSegment (float s) noexcept { return std::min ((int) (2.0f * s), LustreTables::numColourNodes - 2); }
} // namespace

float LustreColour::process (int channel, float x, float s) noexcept
{
    if (! prepared || channel < 0 || channel >= maxChannels)
        return 0.0f;

    s = sanitisedControl (s);
    Weights<float> at;
    weightsAt (s, colourSegment (s), at);
    const float y = colourFromBands (runFilters<OneLane> (sanitisedInput (x), channel), at);
    clearNonFiniteStates();
    if (flushCadence[channel].tick())
        clearVanishedStates (channel);
    return y;
}

NIMBREL_TARGET_CLONES
void LustreColour::processPairBlock (const float* left, const float* right, const float* s, float* leftColour, float* rightColour,
                                     int n) noexcept
{
    if (! prepared)
    {
        std::fill (leftColour, leftColour + n, 0.0f);
        std::fill (rightColour, rightColour + n, 0.0f);
        return;
    }

    // Runs of up to 32 samples: the filters step through them (both channels as one two-lane
    // value), leaving the bands interleaved left, right; the colour then runs eight lanes at a
    // time over the run.
    constexpr int run = 32;
    constexpr int lanes = 2 * run;
    alignas (64) float power[lanes], middle[lanes], middleShifted[lanes], high[lanes], highShifted[lanes], control[lanes], colour[lanes];

    for (int start = 0; start < n; start += run)
    {
        const int count = std::min (run, n - start);
        bool oneSegment = true, oneControl = true;
        const float first = sanitisedControl (s[start]);
        const int segment = colourSegment (first);
        const int flushAt[maxChannels] = { flushCadence[0].advanceRun (count), flushCadence[1].advanceRun (count) };

        // The filter loop is split where states are flushed, so that nothing inside it can
        // touch the states behind the compiler's back.
        const auto runFiltersOver = [&] (int from, int to) __attribute__ ((always_inline)) {
        for (int i = from; i < to; ++i)
        {
            const auto bands = runFilters<TwoLanes> (TwoLanes::Float { sanitisedInput (left[start + i]), sanitisedInput (right[start + i]) }, 0);
            const float c = sanitisedControl (s[start + i]);
            oneSegment = oneSegment && colourSegment (c) == segment;
            oneControl = oneControl && c == first;

            for (int channel = 0; channel < 2; ++channel)
            {
                const int k = 2 * i + channel;
                power[k] = bands.power[channel];
                middle[k] = bands.middle[channel];
                middleShifted[k] = bands.middleShifted[channel];
                high[k] = bands.high[channel];
                highShifted[k] = bands.highShifted[channel];
                control[k] = c;
            }
        }
        };

        int position = 0;
        const int firstFlush = flushAt[0] >= 0 && (flushAt[1] < 0 || flushAt[0] <= flushAt[1]) ? 0 : 1;
        for (const int channel : { firstFlush, 1 - firstFlush })
        {
            if (flushAt[channel] < 0)
                continue;
            runFiltersOver (position, flushAt[channel] + 1);
            clearVanishedStates (channel);
            position = flushAt[channel] + 1;
        }
        runFiltersOver (position, count);

        // Lanes past the run in the last group of sixteen compute from zeros and are not written back.
        const int used = 2 * count;
        for (int k = used; k < (used + 15) / 16 * 16; ++k)
            power[k] = middle[k] = middleShifted[k] = high[k] = highShifted[k] = control[k] = 0.0f;
        if (oneSegment)
        {
            // A held control: the weights once for the run, the same in every lane.
            Weights<Float16> held;
            if (oneControl)
            {
                Weights<float> at;
                weightsAt (first, segment, at);
                broadcast (at, held);
            }

            for (int k = 0; k < used; k += 16)
            {
                const auto load = [k] (const float* source) __attribute__ ((always_inline)) { Float16 value; __builtin_memcpy (&value, source + k, sizeof (value)); return value; };
                const Bands<Float16> bands { load (power), load (middle), load (middleShifted), load (high), load (highShifted) };

                Weights<Float16> moving;
                if (! oneControl)
                    weightsAt (load (control), segment, moving);

                const Float16 y = colourFromBands (bands, oneControl ? held : moving);
                __builtin_memcpy (colour + k, &y, sizeof (y));
            }
        }
        else
        {
            // The control crosses the middle colour node within this run: lane by lane.
            for (int k = 0; k < used; ++k)
            {
                Weights<float> at;
                weightsAt (control[k], colourSegment (control[k]), at);
                colour[k] = colourFromBands ({ power[k], middle[k], middleShifted[k], high[k], highShifted[k] }, at);
            }
        }

        for (int i = 0; i < count; ++i)
        {
            leftColour[start + i] = colour[2 * i];
            rightColour[start + i] = colour[2 * i + 1];
        }
    }

    clearNonFiniteStates();
}

} // namespace nimbrel
