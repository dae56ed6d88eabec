#pragma once

#include "ReferenceFrame.h"

#include <array>
#include <vector>

namespace nimbrel
{

/** The running frame the measured models share: the 4x rings of each channel (input at the host
    rate, the driven signal, the Clean path's 16x samples, the output before decimation), the
    rate-table choice, the drive/trim ramps, the RAW/Clean crossfade, the trim alignment, the
    fixed post filters and both decimators. The models own what happens between the rings. */
class MeasuredFrame
{
public:
    struct Channel
    {
        MirroredRing<float> input;
        MirroredRing<double> driven, clean;
        MirroredRing<float> output;
    };

    struct Layout
    {
        std::array<int, 6> entryTaps {};       // 0 where an entry is unusable
        const double* outputDecimator = nullptr;
        int outputDecimatorTaps = 0;
        int outputRingSize = 0;                // output decimator slots (a multiple of 32)
        int cleanDecimatorTaps = 0;            // Kaiser design length for the 16x -> 4x decimator
        bool sharpenCleanDecimator = false;
    };

    /** Chooses the entry and builds everything for the rate. Returns the entry, or -1 when none is
        usable (the frame then stays unprepared). */
    int prepare (double hostRate, int numChannels, const Layout& layout);

    /** Clears all audio state and takes the given controls without ramps. */
    void reset (double driveDb, double trimDb) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    double getFourTimesRate() const noexcept { return f4; }
    int getChannelCount() const noexcept { return channelCount; }
    int getPhaseLength() const noexcept { return phaseLength; }

    /** Writes one host sample of each channel into the input rings (zeros beyond the usable
        channels, zeros for non-finite samples). */
    void writeInput (float* const* channels, int usableChannels, int sampleIndex) noexcept;

    /** The last L input samples of a channel, oldest first. */
    const float* inputWindow (int channel) const noexcept { return channelState[(size_t) channel].input.window (index.input, phaseLength); }

    struct ControlStep
    {
        int holdBefore;      // the hold as it was before this step
        bool becameAudible;  // the Clean path is heard from this step on
        double alignedTrim;  // the trim gain of 12 steps ago
    };

    /** Advances the ramps, the crossfade and the trim alignment by one 4x step. */
    ControlStep advanceControls() noexcept;

    /** Stores a channel's driven 4x sample; returns the one driven 12 steps earlier. */
    double pushDriven (int channel, double driven) noexcept
    {
        auto& ring = channelState[(size_t) channel].driven;
        ring.write (index.fourX, driven);
        return ring.earlier (index.fourX, FrameIndices::alignmentDelay);
    }

    /** The Clean path's four 16x samples for this 4x step, interpolated from the driven ring. */
    std::array<double, 4> interpolateClean (int channel) const noexcept;

    /** Stores the four shaped 16x samples; returns the Clean path's 4x sample (decimated after the
        first of them, as the delay budget assumes). */
    double decimateClean (int channel, const std::array<double, 4>& shaped) noexcept;

    void pushOutput (int channel, float value) noexcept { channelState[(size_t) channel].output.write (index.output, value); }

    /** The host-rate output sample of a channel from its output ring. */
    float decimateOutput (int channel) const noexcept;

    /** Ends 4x step `step` of host sample `sampleIndex`: after the first step of each host sample
        the usable channels' outputs are decimated into the block; then the rings move on. */
    void endFourTimesStep (float* const* channels, int usableChannels, int sampleIndex, int step) noexcept
    {
        if (step == 0)
            for (int j = 0; j < usableChannels; ++j)
                channels[j][sampleIndex] = decimateOutput (j);

        index.advanceFourX (outputRingSize);
    }
    void advanceInput() noexcept { index.advanceInput (phaseLength); }

    int fourTimesIndex() const noexcept { return index.fourX; }

    DriveTrimRamp ramp;
    RawCleanBlend blend;
    DoubleBiquad postLowpass, dcBlocker;

private:
    bool prepared = false;
    double f4 = 192000.0;
    int channelCount = 0;
    int phaseLength = 0;
    int outputRingSize = 0;

    std::vector<float> outputDecimator;    // reversed, leading zeros
    std::vector<double> cleanInterpolator; // 10 x 4, tap-major
    std::vector<double> cleanDecimator;    // reversed

    std::array<Channel, 2> channelState;
    FrameIndices index;
    TrimAlignment trimAlignment;
};

} // namespace nimbrel
