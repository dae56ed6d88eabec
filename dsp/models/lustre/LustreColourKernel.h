// Lustre's colour for runs of both channels: included by LustreColour.cpp inside one struct per
// instruction set, the AVX2 and AVX-512 ones under that set's target pragma, so that every helper is
// compiled for the set it runs on (GCC lowers a helper's vector operations for the set the helper
// itself is compiled for before inlining it) and may ask for that set's instructions. The struct
// gives registerBits, the width of its set's vector registers. Every struct computes the same
// values; the baseline's also serves the one-sample path. No guard, by design.

#include "../../core/AnyLaneSet.h"

using Colour = LustreColour;
static constexpr int numLanes = Colour::numLanes, maxPairRun = Colour::maxPairRun, maxChannels = Colour::maxChannels,
                     numWeightTables = Colour::numWeightTables, numHarmonics = Colour::numHarmonics;
static constexpr float gateFloor = Colour::gateFloor;

using Double2 = double __attribute__ ((vector_size (16)));
using Double8 = double __attribute__ ((vector_size (64)));
using Long4 = int64_t __attribute__ ((vector_size (32)));

// a < b ? a : b and a > b ? a : b, lane by lane: exactly what the processor's minimum and maximum
// give (the second operand where either is NaN). GCC emits those for a comparison and select of two
// variables, but not against a constant bound, where it compared and blended (two instructions, and
// a longer wait); so where the instruction set has them for the vector, they are asked for. (With
// AVX-512 in the form with a full mask: GCC 12 warns of the plain form's undefined source.)
template <typename T>
__attribute__ ((always_inline)) static T minimumOf (T a, T b) noexcept
{
    if constexpr (std::is_same_v<T, Float16> && registerBits >= 512)
        return (T) _mm512_mask_min_ps ((__m512) a, (__mmask16) 0xFFFF, (__m512) a, (__m512) b);
    else if constexpr (std::is_same_v<T, FloatLanes8> && registerBits >= 256)
        return (T) _mm256_min_ps ((__m256) a, (__m256) b);
    else if constexpr (std::is_same_v<T, Double4> && registerBits >= 256)
        return (T) _mm256_min_pd ((__m256d) a, (__m256d) b);
    else if constexpr (std::is_same_v<T, FloatLanes4>)
        return (T) _mm_min_ps ((__m128) a, (__m128) b);
    else
        return a < b ? a : b;
}

template <typename T>
__attribute__ ((always_inline)) static T maximumOf (T a, T b) noexcept
{
    if constexpr (std::is_same_v<T, Float16> && registerBits >= 512)
        return (T) _mm512_mask_max_ps ((__m512) a, (__mmask16) 0xFFFF, (__m512) a, (__m512) b);
    else if constexpr (std::is_same_v<T, FloatLanes8> && registerBits >= 256)
        return (T) _mm256_max_ps ((__m256) a, (__m256) b);
    else if constexpr (std::is_same_v<T, Double4> && registerBits >= 256)
        return (T) _mm256_max_pd ((__m256d) a, (__m256d) b);
    else if constexpr (std::is_same_v<T, FloatLanes4>)
        return (T) _mm_max_ps ((__m128) a, (__m128) b);
    else
        return a > b ? a : b;
}

template <typename T, typename U>
__attribute__ ((always_inline)) static T lowerOf (T a, U b) noexcept { return minimumOf (a, T {} + b); }

template <typename T, typename U>
__attribute__ ((always_inline)) static T higherOf (T a, U b) noexcept { return maximumOf (a, T {} + b); }

template <typename T, typename U>
static T clampTo (T x, U low, U high) noexcept { return lowerOf (higherOf (x, low), high); }

// Finite: x - x is 0 exactly then; for infinity or NaN it is NaN.
template <typename T>
static auto isFinite (T x) noexcept { return (x - x) == 0; }

template <typename T>
static T zeroUnless (bool keep, T x) noexcept { return keep ? x : T {}; }

template <typename T, typename Mask>
static T zeroUnless (Mask keep, T x) noexcept { return keep ? x : T {}; }

// The low band's level: clamped, squared, then smoothed.
template <typename F>
static F squaredLevel (F low) noexcept
{
    const F clamped = clampTo (low, -8.0f, 8.0f);
    return clamped * clamped;
}

template <typename F>
static F smoothedPower (F power) noexcept { return clampTo (zeroUnless (isFinite (power), power), 0.0f, 64.0f); }

template <typename F>
static F smoothStep (F z) noexcept
{
    return (3.0f - 2.0f * z) * z * z;
}

static int32_t bitsOfFloat (float x) noexcept { int32_t bits; std::memcpy (&bits, &x, sizeof (bits)); return bits; }
template <typename F>
static IntsLike<F> bitsOfFloat (F x) noexcept { return (IntsLike<F>) x; }

template <typename F>
static F floatFromBits (int32_t bits) noexcept { F x; std::memcpy (&x, &bits, sizeof (x)); return x; }
template <typename F, typename I>
static F floatFromBits (I bits) noexcept { return (F) bits; }

static float sanitisedInput (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -16.0f, 16.0f) : 0.0f; }
static float sanitisedControl (float s) noexcept { return std::isfinite (s) ? std::clamp (s, 0.0f, 1.0f) : 0.0f; }
static int colourSegment (float s) noexcept { return std::min ((int) (2.0f * s), LustreTables::numColourNodes - 2); }

// The same, a vector of lanes at a time.
template <typename F>
static F sanitisedInputs (F x) noexcept { return zeroUnless (isFinite (x), clampTo (x, -16.0f, 16.0f)); }
template <typename F>
static F sanitisedControls (F s) noexcept { return zeroUnless (isFinite (s), clampTo (s, 0.0f, 1.0f)); }
template <typename F>
static IntsLike<F> colourSegments (F s) noexcept
{
    using I = IntsLike<F>;
    const I segment = __builtin_convertvector (2.0f * s, I);
    return segment < LustreTables::numColourNodes - 2 ? segment : I {} + (LustreTables::numColourNodes - 2);
}

// A sample's sections form three stages, each fed by the one before, so one sample's sections are
// a serial chain. Pipelined, each step runs the first stage on sample n, the second on sample
// n - 1 and the third on sample n - 2: each stage then waits only on its own recurrence, and
// the stages are independent of each other within a step.
// The pipeline is filled and drained within the call (a stage with no sample to take holds its
// states), so the states between calls are those the sample-by-sample filters leave.
//
// The bands leave as doubles, interleaved left, right, two lanes of a vector stored as they are:
// converting them to floats here, two lanes a step, and moving each pair into place took more
// shuffles than the filters' arithmetic left room for, so they are converted a register at a
// time once the run's filters are done (convertBands).
//
// Each section runs in transposed direct form II with its output substituted into its states'
// updates (SubstitutedBiquad, in core): one sample's states reach the next one's through a single
// multiply-add, and the output is computed beside the recurrence rather than inside it. The
// filters run without checks inside their recurrences (a check there would lengthen every
// sample's dependency chain); their inputs are finite and bounded, so with stable sections the
// states stay finite. clearNonFiniteStates catches anything else after each call. The same
// arithmetic serves one lane and a stage of lanes, in double from the input to the bands.
template <typename D>
struct FilterStage
{
    SubstitutedBiquad<D> sections;
    D z1, z2;

    __attribute__ ((always_inline)) D run (D x) noexcept { return sections.step (x, z1, z2); }
};


// A stage's lanes from `lane` on, and back; or, for a four-lane vector, two from `lane` and two
// from `moreLane` (the middle band and its shifter, two stages in one vector).
template <typename D>
__attribute__ ((always_inline)) static FilterStage<D> loadFilterStage (const LustreColour& c, int lane, int moreLane = -1) noexcept
{
    const auto load = [=] (const double* source) __attribute__ ((always_inline))
    {
        if constexpr (std::is_same_v<D, Double4>)
            if (moreLane >= 0)
                return (D) __builtin_shufflevector (loadVector<Double2> (source + lane), loadVector<Double2> (source + moreLane), 0, 1, 2, 3);
        return loadVector<D> (source + lane);
    };
    return { { load (c.laneB0), load (c.laneC1), load (c.laneC2), load (c.laneA1), load (c.laneMinusA2) }, load (c.state1), load (c.state2) };
}

template <typename D>
__attribute__ ((always_inline)) static void storeFilterStates (LustreColour& c, const FilterStage<D>& stage, int lane, int moreLane = -1) noexcept
{
    for (auto [state, destination] : { std::pair { stage.z1, c.state1 }, std::pair { stage.z2, c.state2 } })
    {
        if constexpr (std::is_same_v<D, Double4>)
            if (moreLane >= 0)
            {
                storeVector (destination + lane, __builtin_shufflevector (state, state, 0, 1));
                storeVector (destination + moreLane, __builtin_shufflevector (state, state, 2, 3));
                continue;
            }
        storeVector (destination + lane, state);
    }
}

// Runs step (j, runFirst, runSecond, runThird) over the pipeline's steps for m samples.
template <typename Step>
__attribute__ ((always_inline)) static void forEachPipelineStep (int m, Step&& step) noexcept
{
    for (int j = 0; j < std::min (2, m); ++j)
        step (j, true, j >= 1, false);
    for (int j = 2; j < m; ++j)
        step (j, true, true, true);
    for (int j = std::max (m, 1); j < m + 2; ++j)
        step (j, false, j <= m, j >= 2);
}

// Two lanes of a stage's outputs, to a band at a sample.
template <typename D>
__attribute__ ((always_inline)) static void putPair (double* band, int sample, D outputs, int lane) noexcept
{
    __builtin_memcpy (band + 2 * sample, reinterpret_cast<const double*> (&outputs) + lane, 2 * sizeof (double));
}

// The third stage's input from the second stage's outputs (its first four lanes): the second low
// band's squared level for the power smoother, the second top band as it is for the top shifter.
__attribute__ ((always_inline)) static Double4 thirdStageInput (Double4 lowAndTop2) noexcept
{
    return Long4 { -1, -1, 0, 0 } ? squaredLevel (lowAndTop2) : lowAndTop2;
}

__attribute__ ((always_inline)) static void runPairFilters (LustreColour& c, const double* inputs, int from, int to,
                                                                         double* power, double* middle, double* middleShifted,
                                                                         double* high, double* highShifted) noexcept
{
    static_assert (numLanes == 20 && Colour::laneOf[Colour::lowStage1] == 0 && Colour::laneOf[Colour::topStage1] == 2 && Colour::laneOf[Colour::middleBand] == 4
                   && Colour::laneOf[Colour::lowStage2] == 8 && Colour::laneOf[Colour::topStage2] == 10 && Colour::laneOf[Colour::middleShift] == 12
                   && Colour::laneOf[Colour::powerSmoother] == 16 && Colour::laneOf[Colour::topShift] == 18);
    const int m = to - from;
    if (m <= 0)
        return;
    for (double** band : { &power, &middle, &middleShifted, &high, &highShifted })
        *band += 2 * from;
    inputs += 2 * from;
    FilterStage<Double4> third = loadFilterStage<Double4> (c, 16);

    if constexpr (registerBits >= 512)
    {
        // Eight-lane vectors: one per stage, every section in the lanes of the section it feeds,
        // so that no lane moves between stages.
        FilterStage<Double8> first = loadFilterStage<Double8> (c, 0), second = loadFilterStage<Double8> (c, 8);
        Double8 firstOut {}, secondOut {};
        forEachPipelineStep (m, [&] (int j, bool runFirst, bool runSecond, bool runThird) __attribute__ ((always_inline))
        {
            if (runThird)
            {
                const Double4 out = third.run (thirdStageInput (__builtin_shufflevector (secondOut, secondOut, 0, 1, 2, 3)));
                putPair (power, j - 2, out, 0);
                putPair (highShifted, j - 2, out, 2);
            }
            if (runSecond)
            {
                secondOut = second.run (firstOut);
                putPair (high, j - 1, secondOut, 2);
                putPair (middleShifted, j - 1, secondOut, 4);
            }
            if (runFirst)
            {
                // The sample's pair in every lane, as one load.
                // (In the form with a full mask: GCC 12 warns of the plain form's undefined source.)
                firstOut = first.run ((Double8) _mm512_maskz_broadcast_f64x2 ((__mmask8) 0xFF, _mm_loadu_pd (inputs + 2 * j)));
                putPair (middle, j, firstOut, 4);
            }
        });
        storeFilterStates (c, first, 0);
        storeFilterStates (c, second, 8);
    }
    else
    {
        // Four-lane vectors, the width every instruction set this runs on holds in registers:
        // the first low and top sections, the middle band with its shifter (the shifter on the
        // band's previous output), the second low and top sections.
        FilterStage<Double4> lowAndTop1 = loadFilterStage<Double4> (c, 0), middleAndShift = loadFilterStage<Double4> (c, 4, 12),
                             lowAndTop2 = loadFilterStage<Double4> (c, 8);
        Double4 lowAndTop1Out {}, middleOut {}, lowAndTop2Out {};
        forEachPipelineStep (m, [&] (int j, bool runFirst, bool runSecond, bool runThird) __attribute__ ((always_inline))
        {
            if (runThird)
            {
                const Double4 out = third.run (thirdStageInput (lowAndTop2Out));
                putPair (power, j - 2, out, 0);
                putPair (highShifted, j - 2, out, 2);
            }
            if (runSecond)
            {
                lowAndTop2Out = lowAndTop2.run (lowAndTop1Out);
                putPair (high, j - 1, lowAndTop2Out, 2);
            }
            // The sample's pair twice, as one load where the registers hold four lanes.
            Double4 pairs {};
            if constexpr (registerBits >= 256)
                pairs = runFirst ? (Double4) _mm256_broadcast_pd ((const __m128d*) (inputs + 2 * j)) : Double4 {};
            else
            {
                const Double2 pair = runFirst ? loadVector<Double2> (inputs + 2 * j) : Double2 {};
                pairs = __builtin_shufflevector (pair, pair, 0, 1, 0, 1);
            }
            if (runFirst)
                lowAndTop1Out = lowAndTop1.run (pairs);

            // The middle band on sample j and its shifter on the band's sample j - 1. Where only
            // one of them has a sample to take, the other's lanes keep their states.
            const Double4 in = __builtin_shufflevector (pairs, middleOut, 0, 1, 4, 5);
            if (runFirst && runSecond)
                middleOut = middleAndShift.run (in);
            else if (runFirst || runSecond)
            {
                const Long4 advances = runFirst ? Long4 { -1, -1, 0, 0 } : Long4 { 0, 0, -1, -1 };
                const Double4 z1 = middleAndShift.z1, z2 = middleAndShift.z2;
                middleOut = middleAndShift.run (in);
                middleAndShift.z1 = advances ? middleAndShift.z1 : z1;
                middleAndShift.z2 = advances ? middleAndShift.z2 : z2;
            }
            if (runFirst)
                putPair (middle, j, middleOut, 0);
            if (runSecond)
                putPair (middleShifted, j - 1, middleOut, 2);
        });
        storeFilterStates (c, lowAndTop1, 0);
        storeFilterStates (c, middleAndShift, 4, 12);
        storeFilterStates (c, lowAndTop2, 8);
    }
    storeFilterStates (c, third, 16);
}

template <typename F>
struct HarmonicSums
{
    F base1, slope1, base2, slope2, cubicLow, cubicStep;

    HarmonicSums operator+ (const HarmonicSums& other) const noexcept
    {
        return { base1 + other.base1, slope1 + other.slope1, base2 + other.base2,
                 slope2 + other.slope2, cubicLow + other.cubicLow, cubicStep + other.cubicStep };
    }

    HarmonicSums operator* (F factor) const noexcept
    {
        return { base1 * factor, slope1 * factor, base2 * factor, slope2 * factor, cubicLow * factor, cubicStep * factor };
    }
};

// A sample's harmonics: cos (k theta) for each harmonic k, and sin (k theta) / sin theta, with
// sin theta itself.
template <typename F>
struct Harmonics
{
    F cosines[LustreTables::numHarmonics], sinesOverSine[LustreTables::numHarmonics], sine;
};

// Which of the sums a group of lanes needs: every sum; only the low level's (no lane's envelope
// is open, so the steps to the high level's weights would be multiplied by zero); or only the
// cubic coefficient (no lane's gate is open, so the harmonics would be multiplied by zero). The
// sums left out are zeros, which give each lane the value it has with every sum: those zeros
// meet only a multiplication by env or gate that is exactly zero.
struct BothLevels {};
struct LowLevelOnly {};
struct GateShut {};
// (And, for a moving control whose two parts take different forms, the step's part alone: the
// sums of the step weights and the step's cubic coefficient, zeros in place of the low level's.)
struct StepOnly {};

// The weighted sums of the harmonics a sample's colour is made of. Each weight is low + step * env:
// summing the low and the step parts separately and applying env once gives the same sums (up to
// rounding) with far fewer operations per sample.
template <typename F, typename Weights, typename Levels = BothLevels>
__attribute__ ((always_inline)) static auto weightedSums (const Harmonics<F>& harmonics, const Weights& weights, Levels = {}) noexcept
{
    // Each sum is gathered in two partial sums, the cosine and the sine terms: one running sum over
    // all fourteen terms made every sample wait on a chain of fourteen multiply-adds. The sine
    // terms are summed over sin (k theta) / sin theta, and multiplied by sin theta once.
    enum { cosine1, sine1, cosine2, sine2 };
    const auto sum = [&harmonics] (const auto& cosineWeights, const auto& sineWeights) __attribute__ ((always_inline))
    {
        F cosines = cosineWeights[0] * harmonics.cosines[0], sines = F {} + sineWeights[0];
        for (int n = 1; n < LustreTables::numHarmonics; ++n)
        {
            cosines += cosineWeights[n] * harmonics.cosines[n];
            sines += sineWeights[n] * harmonics.sinesOverSine[n];
        }
        return cosines + harmonics.sine * sines;
    };
    if constexpr (std::is_same_v<Levels, GateShut>)
        return HarmonicSums<F> { F {}, F {}, F {}, F {}, F {} + weights.cubicLow, F {} };
    else if constexpr (std::is_same_v<Levels, StepOnly>)
        return HarmonicSums<F> { F {}, sum (weights.step[cosine1], weights.step[sine1]), F {}, sum (weights.step[cosine2], weights.step[sine2]),
                                 F {}, F {} + weights.cubicStep };
    else if constexpr (std::is_same_v<Levels, LowLevelOnly>)
        return HarmonicSums<F> { sum (weights.low[cosine1], weights.low[sine1]), F {}, sum (weights.low[cosine2], weights.low[sine2]), F {},
                                 F {} + weights.cubicLow, F {} };
    else
        return HarmonicSums<F> { sum (weights.low[cosine1], weights.low[sine1]), sum (weights.step[cosine1], weights.step[sine1]),
                                 sum (weights.low[cosine2], weights.low[sine2]), sum (weights.step[cosine2], weights.step[sine2]),
                                 F {} + weights.cubicLow, F {} + weights.cubicStep };
}

// A segment's weight lines as a moving control's sums read them (segmentSums): the lines as they
// are or made a vector wide, and for each part (PartLine) the set it scales and the scale's line
// in f, resolved once per run.
template <typename Weights>
struct SegmentWeights
{
    const Weights& atLower;
    const Weights& perFraction;
    const Weights& lowScaled;
    const Weights& stepScaled;
    float lowAtStart, lowPerFraction, stepAtStart, stepPerFraction;
};

template <typename Weights>
static SegmentWeights<Weights> segmentWeights (const Colour::WeightLines& lines, const Weights& atLower, const Weights& perFraction) noexcept
{
    return { atLower, perFraction, lines.low.ofLower ? atLower : perFraction, lines.step.ofLower ? atLower : perFraction,
             lines.low.atStart, lines.low.perFraction, lines.step.atStart, lines.step.perFraction };
}

// A moving control's sums for a group of lanes, each at its own fraction f of the way along a
// segment. The sums are linear in the weights, and the weights in f, so a part's sums are those of
// the lower node's weights plus f times those of the step to the upper node: two sets of sums with
// the run's weights, rather than a vector of lanes' weights computed first. A part whose line is
// one set scaled (PartLine) takes that set's sums once, scaled lane by lane; the caller has
// checked which parts are, and says so in LowScaled and StepScaled (a check made group by group
// cost as much as the sums it saved).
template <bool LowScaled, bool StepScaled, typename F, typename Weights, typename Levels>
__attribute__ ((always_inline)) static HarmonicSums<F> segmentSums (const SegmentWeights<Weights>& w, F fraction,
                                                                    const Harmonics<F>& harmonics, Levels) noexcept
{
    // The cubic coefficients are lines in f of their own, whichever form the harmonics take.
    const F cubicLow = w.atLower.cubicLow + w.perFraction.cubicLow * fraction;
    if constexpr (std::is_same_v<Levels, GateShut>)
        return HarmonicSums<F> { F {}, F {}, F {}, F {}, cubicLow, F {} };
    else
    {
        const auto partSums = [&] (auto scaled, const Weights& scaledSet, float atStart, float perFraction,
                                   auto part) __attribute__ ((always_inline))
        {
            if constexpr (decltype (scaled)::value)
                return weightedSums (harmonics, scaledSet, part) * (atStart + perFraction * fraction);
            else
                return weightedSums (harmonics, w.atLower, part) + weightedSums (harmonics, w.perFraction, part) * fraction;
        };
        const HarmonicSums<F> low
            = partSums (std::bool_constant<LowScaled> {}, w.lowScaled, w.lowAtStart, w.lowPerFraction, LowLevelOnly {});
        if constexpr (std::is_same_v<Levels, LowLevelOnly>)
            return HarmonicSums<F> { low.base1, F {}, low.base2, F {}, cubicLow, F {} };
        else
        {
            const HarmonicSums<F> step
                = partSums (std::bool_constant<StepScaled> {}, w.stepScaled, w.stepAtStart, w.stepPerFraction, StepOnly {});
            const F cubicStep = w.atLower.cubicStep + w.perFraction.cubicStep * fraction;
            return HarmonicSums<F> { low.base1, step.slope1, low.base2, step.slope2, cubicLow, cubicStep };
        }
    }
}

// Whether any lane of a comparison is true (the one-sample path compares single floats).
template <typename Mask>
__attribute__ ((always_inline)) static bool anyOf (Mask mask) noexcept
{
    if constexpr (std::is_same_v<Mask, bool>)
        return mask;
    else
        return anyLaneSet (mask);
}

// Without the cubic term where the caller knows every lane's cubic coefficient is zero (at
// 48 kHz, every saturation from 0.5 up): the term would add exactly zero.
template <bool WithCubic = true, typename F, typename SumsOf>
__attribute__ ((always_inline)) static F colourFromBands (const Colour::Bands<F>& bands, SumsOf&& sumsOf) noexcept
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

    // (Multiplied by the widths' reciprocals: a division costs several multiplies.)
    constexpr float perGateWidth = 1.0f / 1.5750002e-5f, perEnvelopeWidth = 1.0f / 0.075308524f;
    const F gate = smoothStep (clampTo ((power - gateFloor) * perGateWidth, 0.0f, 1.0f));
    const F env = smoothStep (clampTo ((power - 0.0050716614f) * perEnvelopeWidth, 0.0f, 1.0f));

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

    const Harmonics<F> harmonics { { w, t2, t3, t4, t6, t8, t10 }, { F {} + 1.0f, u1, u2, u3, u5, u7, u9 }, v };
    const F h = clampTo (bands.high, -4.0f, 4.0f);
    const F hs = clampTo (bands.highShifted, -4.0f, 4.0f);

    // The colour from the sums a group needs: a sum left out (see BothLevels) is not computed, nor
    // is its product with env or gate, which would be exactly zero.
    const auto colourWith = [&] (auto levels) __attribute__ ((always_inline))
    {
        using Levels = decltype (levels);
        const HarmonicSums<F> sums = sumsOf (harmonics, levels);
        constexpr bool bothLevels = std::is_same_v<Levels, BothLevels>;
        const F cubic = bothLevels ? sums.cubicLow + sums.cubicStep * env : sums.cubicLow;
        F y {};
        if constexpr (! std::is_same_v<Levels, GateShut>)
        {
            const F sum1 = bothLevels ? sums.base1 + sums.slope1 * env : sums.base1;
            const F sum2 = bothLevels ? sums.base2 + sums.slope2 * env : sums.base2;
            y = (hs * clampTo (sum2, -0.75f, 0.75f) + h * clampTo (sum1, -0.75f, 0.75f)) * gate;
        }
        if constexpr (WithCubic)
            y += cubic * h * h * h;
        return zeroUnless (isFinite (y), clampTo (y, -0.25f, 0.25f));
    };

    // The envelope opens above about -23 dB in the low band and the gate above about -66 dB: most
    // groups of quieter material need fewer sums, or none.
    return ! anyOf (gate != 0.0f) ? colourWith (GateShut {}) : ! anyOf (env != 0.0f) ? colourWith (LowLevelOnly {}) : colourWith (BothLevels {});
}

// The bands as floats, from their doubles, the power smoothed: a vector of floats at a time from
// as many doubles, each half converted from doubles that fill one register.
template <typename V>
__attribute__ ((always_inline)) static void convertBands (const double* const (&from)[5], float* const (&to)[5], int count) noexcept
{
    constexpr int half = lanesOf<V> / 2;
    using Doubles = DoublesLike<V>;
    using Floats = HalfOf<V>;
    for (int band = 0; band < 5; ++band)
        for (int k = 0; k < count; k += half)
        {
            const Floats x = __builtin_convertvector (loadVector<Doubles> (from[band] + k), Floats);
            storeVector (to[band] + k, band == 0 ? smoothedPower (x) : x);
        }
}

template <typename V>
__attribute__ ((always_inline)) static void processPairBlockWith (LustreColour& c, const float* left, const float* right, const float* s,
                                                                               float* leftColour, float* rightColour, int n) noexcept
{
    using I = IntsLike<V>;
    constexpr int width = lanesOf<V>;

    // Runs of up to maxPairRun samples: the filters run through them, leaving the bands
    // interleaved left, right; the colour then runs a vector of lanes at a time over the run.
    constexpr int run = maxPairRun;
    // (References one by one: Clang does not let lambdas capture a structured binding.)
    auto& scratch = c.pairRun;
    auto &powers = scratch.powers, &middles = scratch.middles, &middlesShifted = scratch.middlesShifted, &highs = scratch.highs,
         &highsShifted = scratch.highsShifted, &inputs = scratch.inputs;
    auto &power = scratch.power, &middle = scratch.middle, &middleShifted = scratch.middleShifted, &high = scratch.high,
         &highShifted = scratch.highShifted, &colour = scratch.colour;
    auto& clean = scratch.clean;
    auto& runControls = scratch.runControls;

    for (int start = 0; start < n; start += run)
    {
        const int count = std::min (run, n - start);

        // The run's inputs and controls made safe a vector at a time; whether the controls hold,
        // or at least stay between the same two colour nodes.
        const float first = sanitisedControl (s[start]);
        const int segment = colourSegment (first);
        I sameSegment = I {} == 0, sameControl = sameSegment;
        for (int k = 0; k < count; k += width)
        {
            const int valid = std::min (width, count - k);
            const V c = sanitisedControls (loadPadded<V> (s + start + k, valid, first));
            sameSegment &= colourSegments (c) == segment;
            sameControl &= c == first;
            storeVector (clean[0] + k, sanitisedInputs (loadPadded<V> (left + start + k, valid, 0.0f)));
            storeVector (clean[1] + k, sanitisedInputs (loadPadded<V> (right + start + k, valid, 0.0f)));
            storeVector (runControls + k, c);
        }
        bool oneSegment = true, oneControl = true;
        for (int lane = 0; lane < width; ++lane)
        {
            oneSegment = oneSegment && sameSegment[lane] != 0;
            oneControl = oneControl && sameControl[lane] != 0;
        }
        for (int i = 0; i < count; ++i)
        {
            inputs[2 * i] = clean[0][i];
            inputs[2 * i + 1] = clean[1][i];
        }

        // The filters stop where a channel's vanished states are cleared, as the one-sample
        // path does after that sample.
        // (The lambdas are not forced inline: the helper is compiled for the baseline, and a
        // function of this set's may not be forced into it.)
        // (In pieces of at most one flush interval, the longest the cadence counts at once.)
        for (int piece = 0; piece < count; piece += FlushCadence::interval)
            runFlushingEachChannel (
                c.flushCadence, maxChannels, std::min (FlushCadence::interval, count - piece),
                [&] (int from, int to)
                { runPairFilters (c, inputs, piece + from, piece + to, powers, middles, middlesShifted, highs, highsShifted); },
                [&c] (int channel) { c.clearVanishedStates (channel); });

        // Lanes past the run in the last vector compute from zeros and the run's first control,
        // and are not written back.
        const int used = 2 * count;
        const int padded = (used + width - 1) / width * width;
        for (int k = used; k < padded; ++k)
            powers[k] = middles[k] = middlesShifted[k] = highs[k] = highsShifted[k] = 0.0;
        convertBands<V> ({ powers, middles, middlesShifted, highs, highsShifted }, { power, middle, middleShifted, high, highShifted }, padded);

        // The controls of the group at lane k, each twice (a sample's left and right lanes), from the
        // run's controls (whose lanes past the run hold its first control).
        const auto controlsAt = [&runControls] (int k) __attribute__ ((always_inline))
        {
            const HalfOf<V> half = loadVector<HalfOf<V>> (runControls + k / 2);
            if constexpr (width == 16)
                return (V) __builtin_shufflevector (half, half, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
            else if constexpr (width == 8)
                return (V) __builtin_shufflevector (half, half, 0, 0, 1, 1, 2, 2, 3, 3);
            else
                return (V) __builtin_shufflevector (half, half, 0, 0, 1, 1);
        };
        const auto bandsAt = [&] (int k) __attribute__ ((always_inline))
        {
            const auto load = [k] (const float* source) __attribute__ ((always_inline)) { return loadVector<V> (source + k); };
            return Colour::Bands<V> { load (power), load (middle), load (middleShifted), load (high), load (highShifted) };
        };
        // Weights the same in every lane are first made a vector wide, once per run: the sums
        // then read them as whole vectors rather than broadcasting each one per group.
        const auto wide = [] (const Colour::Weights<float>& single) __attribute__ ((always_inline))
        {
            Colour::Weights<V> lanes;
            for (int table = 0; table < numWeightTables; ++table)
                for (int n = 0; n < numHarmonics; ++n)
                {
                    lanes.low[table][n] = V {} + single.low[table][n];
                    lanes.step[table][n] = V {} + single.step[table][n];
                }
            lanes.cubicLow = V {} + single.cubicLow;
            lanes.cubicStep = V {} + single.cubicStep;
            return lanes;
        };

        // The colour of every group of the run, with the cubic term or, where every weight set
        // the run reads has a zero cubic coefficient, without it.
        const auto forEachGroup = [&] (bool withCubic, auto&& colourAt) __attribute__ ((always_inline))
        {
            if (withCubic)
                for (int k = 0; k < used; k += width)
                    storeVector (colour + k, colourAt (k, std::true_type {}));
            else
                for (int k = 0; k < used; k += width)
                    storeVector (colour + k, colourAt (k, std::false_type {}));
        };
        const auto hasCubic = [] (const Colour::Weights<float>& weights) { return weights.cubicLow != 0.0f || weights.cubicStep != 0.0f; };
        const auto segmentHasCubic = [&] (int lower) { return hasCubic (c.segmentLines[lower].atLower) || hasCubic (c.segmentLines[lower].perFraction); };

        if (oneControl)
        {
            // A held control: the weights once for the run.
            Colour::Weights<float> at;
            c.weightsAt (first, segment, at);
            const Colour::Weights<V> held = wide (at);
            forEachGroup (hasCubic (at), [&] (int k, auto withCubic) __attribute__ ((always_inline))
            {
                return colourFromBands<decltype (withCubic)::value> (bandsAt (k), [&held] (const auto& harmonics, auto levels) __attribute__ ((always_inline))
                                                                   { return weightedSums (harmonics, held, levels); });
            });
        }
        else if (oneSegment)
        {
            // A moving control: each lane's sums along the segment (segmentSums), with the run's
            // weights made a vector wide.
            const Colour::WeightLines& lines = c.segmentLines[segment];
            const Colour::Weights<V> atLower = wide (lines.atLower);
            const Colour::Weights<V> perFraction = wide (lines.perFraction);
            const SegmentWeights<Colour::Weights<V>> weights = segmentWeights (lines, atLower, perFraction);
            const auto groupsWith = [&] (auto lowScaled, auto stepScaled) __attribute__ ((always_inline))
            {
                forEachGroup (segmentHasCubic (segment), [&] (int k, auto withCubic) __attribute__ ((always_inline))
                {
                    const V fraction = 2.0f * controlsAt (k) - (float) segment;
                    return colourFromBands<decltype (withCubic)::value> (bandsAt (k), [&] (const auto& harmonics, auto levels) __attribute__ ((always_inline))
                    {
                        return segmentSums<decltype (lowScaled)::value, decltype (stepScaled)::value> (weights, fraction, harmonics, levels);
                    });
                });
            };
            if (lines.low.scaled && lines.step.scaled)
                groupsWith (std::true_type {}, std::true_type {});
            else if (lines.low.scaled)
                groupsWith (std::true_type {}, std::false_type {});
            else if (lines.step.scaled)
                groupsWith (std::false_type {}, std::true_type {});
            else
                groupsWith (std::false_type {}, std::false_type {});
        }
        else
        {
            // The control crosses the middle colour node within this run: each lane takes its own
            // segment's sums.
            static_assert (numColourNodes == 3, "two segments: below and above the middle node");
            const auto linesOf = [&c] (int lower)
            {
                const Colour::WeightLines& lines = c.segmentLines[lower];
                return segmentWeights (lines, lines.atLower, lines.perFraction);
            };
            const SegmentWeights<Colour::Weights<float>> segments[2] = { linesOf (0), linesOf (1) };
            const auto sumsOnSegment = [&segments] (int lower, V fraction, const auto& harmonics, auto levels) __attribute__ ((always_inline))
            { return segmentSums<false, false> (segments[lower], fraction, harmonics, levels); };
            forEachGroup (segmentHasCubic (0) || segmentHasCubic (1), [&] (int k, auto withCubic) __attribute__ ((always_inline))
            {
                const V controls = controlsAt (k);
                const I upper = colourSegments (controls) != 0;
                return colourFromBands<decltype (withCubic)::value> (bandsAt (k), [&] (const auto& harmonics, auto levels) __attribute__ ((always_inline))
                {
                    const auto below = sumsOnSegment (0, 2.0f * controls, harmonics, levels);
                    const auto above = sumsOnSegment (1, 2.0f * controls - 1.0f, harmonics, levels);
                    const auto choose = [&upper] (V low, V high) { return upper ? high : low; };
                    return HarmonicSums<V> { choose (below.base1, above.base1), choose (below.slope1, above.slope1),
                                             choose (below.base2, above.base2), choose (below.slope2, above.slope2),
                                             choose (below.cubicLow, above.cubicLow), choose (below.cubicStep, above.cubicStep) };
                });
            });
        }

        for (int i = 0; i < count; ++i)
        {
            leftColour[start + i] = colour[2 * i];
            rightColour[start + i] = colour[2 * i + 1];
        }
    }

    c.clearNonFiniteStates();
}
