#include "EmberStage.h"

#include "../../core/Float16.h"
#include "../../core/TargetClones.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace nimbrel
{

namespace
{
// Written without branches (every value is computed, then one is chosen) so that the run loops
// below vectorise; the arithmetic is that of the one-sample formulas, in the same order.

__attribute__ ((always_inline)) inline bool isFiniteValue (float x) noexcept { return std::fabs (x) <= FLT_MAX; }

__attribute__ ((always_inline)) inline float finiteClamped (float x, float limit) noexcept
{
    const float clamped = x < -limit ? -limit : (limit < x ? limit : x);
    return isFiniteValue (x) ? clamped : 0.0f;
}

// k(s) = s - 0.3 s (1 - s), with s held to 0..1 (0 when not finite).
__attribute__ ((always_inline)) inline float shapedSaturation (float s) noexcept
{
    const float c = isFiniteValue (s) ? (s < 0.0f ? 0.0f : (1.0f < s ? 1.0f : s)) : 0.0f;
    return c - 0.3f * c * (1.0f - c);
}

// z - 2 z^3 / 3 + z^5 / 5, flat beyond |z| = 1.
__attribute__ ((always_inline)) inline float quintic (float z) noexcept
{
    const float z2 = z * z;
    const float inside = z * (1.0f - 0.6666667f * z2 + 0.2f * z2 * z2);
    const float flat = std::copysign (0.53333336f, z);
    return std::fabs (z) >= 1.0f ? flat : inside;
}

// The soft clipper for an input already clamped to +-8.
__attribute__ ((always_inline)) inline float softClipClamped (const EmberStage::Clipper& clipper, float x, float k) noexcept
{
    const float x2 = x * x;
    const float m = x + (x2 / (2.0f * x2 + 1.0f)) * k * clipper.e; // the even, asymmetric term
    const float o = (clipper.d * k * k + clipper.c * k) * m * m + 1.0f;
    const float y = (clipper.f * k + 1.0f) * m / std::sqrt (o);
    const float finite = isFiniteValue (y) ? y : 0.0f;
    return k <= 0.0f ? x : finite;
}

// The tone blend for an input already clamped, given the first clipper's output for it.
__attribute__ ((always_inline)) inline float toneClamped (float x, float k, float clipped) noexcept
{
    return (0.4f * x / std::sqrt (80.0f * x * x + 1.0f) + (quintic (8.0f * x) * 0.125f * 0.48f + 0.12f * x)) * 2.05f
           + (clipped + softClipClamped (EmberStage::clipper1, -x, k)) / 2.0f;
}
} // namespace

float emberShapedSaturation (float s) noexcept
{
    return shapedSaturation (s);
}

NIMBREL_TARGET_CLONES
void emberShapedSaturationRun (const float* s, float* k, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        k[i] = shapedSaturation (s[i]);
}

float EmberStage::softClip (const Clipper& clipper, float x, float k) noexcept
{
    return softClipClamped (clipper, finiteClamped (x, 8.0f), k);
}

float EmberStage::tone (float x, float k) noexcept
{
    x = finiteClamped (x, 8.0f);
    return toneClamped (x, k, softClipClamped (clipper1, x, k));
}

void EmberStage::prepare (double oversampledRate, int, int numChannels)
{
    const double rate = std::max (oversampledRate, 1.0);
    channels = std::clamp (numChannels, 1, maxChannels);

    bandSplit.prepare (rate, (float) std::min (0.45 * rate, 7000.0));
    toneSplit.prepare (rate, (float) std::min (0.45 * rate, 90.0));

    attack = std::exp (-1.0 / (rate * 0.008));
    release = std::exp (-1.0 / (rate * 0.12));
    dcPole = std::exp (-50.26548245743669 / rate); // 2 pi 8 Hz

    prepared = true;
    reset();
}

void EmberStage::reset() noexcept
{
    envelope = 0.0;
    gainReduction = 1.0f;
    flushCadence.reset();
    for (auto& states : filterStates)
        states = {};
}

namespace
{
/** The envelope's input: the largest magnitude across the channels, held to 8 (0 when not finite). */
__attribute__ ((always_inline)) inline double envelopePeak (float peak) noexcept
{
    return isFiniteValue (peak) ? (double) std::min (std::abs (peak), 8.0f) : 0.0;
}

/** One step of the linked envelope towards peak p: (1 - a) p + a e, with a the attack while the
    envelope is below the peak, else the release (the one-sample update; a run steps it in the
    clips' kernel). */
inline double followEnvelope (double envelope, double p, double attack, double release) noexcept
{
    const double attacking = (1.0 - attack) * p + attack * envelope;
    const double releasing = (1.0 - release) * p + release * envelope;
    return envelope < p ? attacking : releasing;
}

/** The gain reduction an envelope gives at shaped saturation k, in single precision (the gain is
    a float: a division in double costs three times one in float and changes it by a unit in the
    last place at most). */
__attribute__ ((always_inline)) inline float envelopeGain (double envelope, float k) noexcept
{
    const auto e = (float) envelope;
    const float excess = e > 0.25f ? e - 0.25f : 0.0f;
    const float reduction = 1.0f - k * 0.28f * excess / (e > 0.25f ? e : 0.25f);
    return reduction < 0.72f ? 0.72f : (1.0f < reduction ? 1.0f : reduction);
}

/** What the envelope's recursion takes over a run: for each sample the peak across the channels,
    and (1 - attack) and (1 - release) times it. */
struct EnvelopeSteps
{
    double attack = 0.0, release = 0.0;
    double peaks[EmberStage::maxRun], attackInputs[EmberStage::maxRun], releaseInputs[EmberStage::maxRun];
};

/** The envelope's inputs over a run, and the shaped saturation of every sample. */
NIMBREL_TARGET_CLONES
void envelopeInputs (const float* const* samples, int channels, const float* s, int n, EnvelopeSteps& steps, float* k) noexcept
{
    if (channels > 1)
        for (int i = 0; i < n; ++i)
            steps.peaks[i] = envelopePeak (std::max (std::abs (samples[0][i]), std::abs (samples[1][i])));
    else
        for (int i = 0; i < n; ++i)
            steps.peaks[i] = envelopePeak (samples[0][i]);
    for (int i = 0; i < n; ++i)
    {
        steps.attackInputs[i] = (1.0 - steps.attack) * steps.peaks[i];
        steps.releaseInputs[i] = (1.0 - steps.release) * steps.peaks[i];
    }
    for (int i = 0; i < n; ++i)
        k[i] = shapedSaturation (s[i]);
}

/** The gain reduction of every sample of a run. */
NIMBREL_TARGET_CLONES
void envelopeGains (const double* envelopes, const float* k, int n, float* gain) noexcept
{
    for (int i = 0; i < n; ++i)
        gain[i] = envelopeGain (envelopes[i], k[i]);
}

// The envelope changes the gain only above 0.25. Below 1e-7 what is left of it could move a later
// gain by a part in ten million at most, so it is cleared there rather than after its full decay
// (some eight seconds from full scale): the stage then falls silent, and can be skipped, about two
// seconds after loud input stops.
constexpr double envelopeVanishing = 1.0e-7;

// The clippers and the envelope's recursion over a run: the kernel once per instruction set, each
// compiled for its set (see EmberClipsKernel.h). Unlike the one-sample formulas above, the kernel
// may contract multiplies and adds (the clips differ from those formulas by rounding either way).
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC push_options
 #pragma GCC optimize("fp-contract=fast")
#endif
#define NIMBREL_KERNEL "dsp/models/ember/EmberClipsKernel.h"
#include "../../core/PerInstructionSet.h"

#define NIMBREL_CLIP_VERSION(version, V, kernel)                                                                                  \
    version double clipAndFollow (const float* const* input, int channels, const float* k, int n, EmberClippedRun* out,           \
                                  const EnvelopeSteps& steps, double envelope, int flushAt, double* envelopes) noexcept           \
    {                                                                                                                             \
        return kernel::clipAndFollowWith<V> (input, channels, k, n, out, steps, envelope, flushAt, envelopes);                    \
    }
NIMBREL_PER_SET_VERSIONS (NIMBREL_CLIP_VERSION)
#undef NIMBREL_CLIP_VERSION
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC pop_options
#endif
} // namespace

void EmberStage::updateEnvelope (float peak, float s) noexcept
{
    envelope = followEnvelope (envelope, envelopePeak (peak), attack, release);
    gainReduction = envelopeGain (envelope, shapedSaturation (s));
}

void EmberStage::processRun (float* const* samples, int numChannels, const float* s, int n) noexcept
{
    n = std::clamp (n, 0, maxRun);
    const int active = prepared ? std::min (numChannels, channels) : 0;

    for (int channel = active; channel < numChannels; ++channel)
        for (int i = 0; i < n; ++i)
            samples[channel][i] = std::isfinite (samples[channel][i]) ? samples[channel][i] : 0.0f;
    if (active == 0)
        return;

    // The envelope follows the loudest channel, sample by sample.
    // States that have decayed to nothing are cleared on the cadence's samples (at most one per
    // run, as a run is no longer than the cadence).
    float k[maxRun], gain[maxRun];
    const int flushAt = flushCadence.advanceRun (n);
    EnvelopeSteps steps;
    steps.attack = attack;
    steps.release = release;
    envelopeInputs (samples, active, s, n, steps, k);

    EmberClippedRun clipped[maxChannels];
    double envelopes[maxRun];
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized" // (k's first n values, all that is read, are set above)
#endif
    envelope = clipAndFollow (samples, active, k, n, clipped, steps, envelope, flushAt, envelopes);
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic pop
#endif
    envelopeGains (envelopes, k, n, gain);
    if (n > 0)
        gainReduction = gain[n - 1];

    emberFilterRun (toneSplit, bandSplit, dcPole, clipped, gain, active, n, flushAt, filterStates, samples);
}

} // namespace nimbrel
