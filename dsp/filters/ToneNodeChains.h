#pragma once

#include "../core/FlushCadence.h"
#include "../core/SampleChecks.h"

#include "PeakingBiquad.h"

#include <array>

namespace nimbrel
{

/** Five parallel two-section peaking chains, one per saturation node (0, 0.25, 0.5, 0.75, 1),
    crossfaded by the control. All five run on every sample, so a control change moves between
    warm filter states. Unprepared, or on a channel beyond two, the input passes unchanged. */
class ToneNodeChains
{
public:
    static constexpr int numNodes = 5;
    static constexpr int maxChannels = 2;

    struct Section
    {
        double frequency;
        double q;
        std::array<double, numNodes> gainsDb;
    };

    void prepare (double sampleRate, const Section& first, const Section& second);
    void reset() noexcept;
    /** All state exactly zero: silent input then leaves it so and yields exact zeros. */
    bool isSilent() const noexcept { return allBitsZero (&state[0][0][0], sizeof (state) / sizeof (float)); }
    /** Keeps in step over n samples of silence that were not processed. */
    void skipSilentSamples (long n) noexcept
    {
        for (auto& cadence : flushCadence)
            cadence.skip (n);
    }

    /** The node chains' outputs interpolated at control c (0..1); 0 for a non-finite input, which
        leaves the states as they are. Every 64 samples of a channel (counted from reset, whether
        finite or not), states that have decayed below 1e-30 or are no longer finite are cleared. */
    float process (int channel, float x, float control) noexcept;

    /** process for a run of every channel in place, sample i at controls[i]: the same values, with
        both channels' chains stepping together and their states held in registers. */
    void processRun (float* const* channels, int numChannels, const float* controls, int n) noexcept;

    bool isPrepared() const noexcept { return prepared; }

private:
    /** Eight lanes: the five nodes, then three that stay silent. */
    static constexpr int lanes = 8;

    // Coefficients by section (first, second) and kind (b0, b1, b2, a1, a2), lane by node; states
    // by channel and (first z1, first z2, second z1, second z2), lane by node. The five chains of a
    // channel step together as one eight-lane value.
    alignas (32) float coefficients[2][5][lanes] {};
    alignas (32) float state[maxChannels][4][lanes] {};
    FlushCadence flushCadence[maxChannels];
    bool prepared = false;
};

} // namespace nimbrel
