#pragma once

#include "../../core/FlushCadence.h"
#include "../../core/SampleChecks.h"
#include "EmberFilters.h"

namespace nimbrel
{

/** Ember's shaped saturation: k(s) = s - 0.3 s (1 - s). Non-finite s counts as 0. */
float emberShapedSaturation (float s) noexcept;
/** emberShapedSaturation of n controls at once, the same values. */
void emberShapedSaturationRun (const float* s, float* k, int n) noexcept;

/** Ember's 16x stage: two families of asymmetric soft clippers, a tone blend above 90 Hz, a
    complementary first-order split at 7 kHz between them, a stereo-linked gain reduction and an
    8 Hz DC blocker. */
class EmberStage
{
public:
    struct Clipper
    {
        float c, d, e, f;
    };

    static constexpr Clipper clipper1 { 0.15f, 3.2f, 0.75f, 0.22f };
    static constexpr Clipper clipper2 { 0.1f, 1.2f, 0.19f, 0.08f };
    static constexpr int maxChannels = 2;
    /** The longest run processRun takes at once. */
    static constexpr int maxRun = EmberClippedRun::maxRun;

    static float softClip (const Clipper& clipper, float x, float k) noexcept;
    static float tone (float x, float k) noexcept;

    void prepare (double oversampledRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    /** All filter states and the envelope exactly zero. */
    /** Keeps in step over n samples of silence that were not processed (the stage was silent). */
    void skipSilentSamples (long n) noexcept { flushCadence.skip (n); }

    bool isSilent() const noexcept
    {
        static_assert (sizeof (EmberFilterStates) == 4 * sizeof (double));
        return allBitsZero (&filterStates[0].tone, 4 * maxChannels) && allBitsZero (&envelope, 1);
    }

    /** Once per oversampled sample, with the largest absolute sample across the channels. */
    void updateEnvelope (float peak, float s) noexcept;

    /** A run of at most maxRun oversampled samples of every channel, in place, each sample with
        its own saturation control: the clippers for the whole run at once (they keep no state, so
        they run many samples wide), with the linked envelope stepped sample by sample beside them,
        then the filters.
        Channels beyond the prepared count pass through (non-finite samples as 0). */
    void processRun (float* const* samples, int numChannels, const float* s, int n) noexcept;

    float getGainReduction() const noexcept { return gainReduction; }

private:
    FirstOrderLowpass toneSplit, bandSplit; // the tone blend takes the high side of toneSplit
    double envelope = 0.0, attack = 0.0, release = 0.0;
    float gainReduction = 1.0f;
    double dcPole = 0.0;
    EmberFilterStates filterStates[maxChannels];
    FlushCadence flushCadence;
    int channels = 0;
    bool prepared = false;
};

} // namespace nimbrel
