#pragma once

#include "../../core/AlignedVector.h"
#include "ReferenceFrame.h"

#include <array>
#include <vector>

namespace nimbrel
{

/** A line of samples processed a chunk at a time: index n of `chunk()` is step n of the current
    chunk, and negative indices down to -history reach back into the previous chunks. */
template <typename Sample>
struct ChunkLine
{
    std::vector<Sample> data;
    int history = 0;

    void allocate (int historyLength, int chunkLength)
    {
        history = historyLength;
        data.assign ((size_t) (historyLength + chunkLength), Sample {});
    }

    void clear() noexcept { std::fill (data.begin(), data.end(), Sample {}); }

    Sample* chunk() noexcept { return data.data() + history; }
    const Sample* chunk() const noexcept { return data.data() + history; }

    /** Ends a chunk of `used` steps: its last `history` values become the history of the next. */
    void endChunk (int used) noexcept
    {
        if (used > 0)
            std::copy (data.begin() + used, data.begin() + used + history, data.begin());
    }
};

/** The running frame the measured models share: the input ring of each channel at the host rate,
    the rate-table choice, the drive/trim ramps, the RAW/Clean crossfade, the trim alignment, the
    fixed post filters, and the 4x and 16x lines with their interpolator and decimators.

    The models run a chunk of up to `chunkHostSamples` host samples stage by stage: the serial
    front end step by step (kernel, filters, controls), the Clean path's interpolation, shaping and
    decimation over whole runs of steps, the serial back end, then `endChunk` decimates the chunk's
    output into the host buffer. */
class MeasuredFrame
{
public:
    static constexpr int chunkHostSamples = 16;
    static constexpr int chunkSteps = 4 * chunkHostSamples;
    static constexpr int alignmentDelay = 12; // 4x steps from the driven signal to the shaped one

    struct Layout
    {
        std::array<int, 6> entryTaps {};       // 0 where an entry is unusable
        const double* outputDecimator = nullptr;
        int outputDecimatorTaps = 0;
        int outputRingSize = 0;                // output decimator length (a multiple of 32)
        int cleanDecimatorTaps = 0;            // Kaiser design length for the 16x -> 4x decimator
        bool sharpenCleanDecimator = false;
    };

    /** 16x samples of the Clean path kept before a chunk: room for a decimator of cleanHistory + 1
        taps once padded to whole vectors of eight. */
    static constexpr int cleanHistory = 64;
    static constexpr bool cleanDecimatorFits (int taps, bool sharpen) noexcept
    {
        return taps > 0 && (taps + (sharpen ? 2 : 0) + 7) / 8 * 8 <= cleanHistory + 1;
    }

    /** Chooses the entry and builds everything for the rate. Returns the entry, or -1 when none is
        usable or the layout's decimators do not fit their lines (the frame then stays unprepared). */
    int prepare (double hostRate, int numChannels, const Layout& layout);

    /** Clears all audio state and takes the given controls without ramps. */
    void reset (double driveDb, double trimDb) noexcept;

    bool isPrepared() const noexcept { return prepared; }

    /** Nothing moving and every line that carries over between chunks exactly zero: the ramps and
        the crossfade at rest, the trim alignment filled with the trim gain, the input rings and
        the driven and output histories silent, and the Clean path's history too while that path
        runs (while it rests, its history is refilled before it is heard again). */
    bool isSilent() const noexcept;

    /** The Clean path runs, or will in the next step. */
    bool cleanPathRuns() const noexcept { return blend.cleanActive || blend.hold > 0; }
    double getFourTimesRate() const noexcept { return f4; }
    int getChannelCount() const noexcept { return channelCount; }
    int getPhaseLength() const noexcept { return phaseLength; }

    /** Writes a chunk's `hostSamples` host samples of each channel, from `start` of the block,
        into the input rings (zeros beyond the usable channels, zeros for non-finite samples).
        The rings hold a chunk beyond the kernel's length, so the whole chunk goes in before its
        first window is read: the windows' vector loads then find their samples in the cache
        rather than waiting on the stores of the sample just written. */
    void writeInputs (float* const* channels, int usableChannels, int start, int hostSamples) noexcept;

    /** The input window of the chunk's host sample h: the last L input samples up to it, oldest
        first. */
    const float* inputWindow (int channel, int h) const noexcept
    {
        const int index = inputIndex + h;
        return channelState[(size_t) channel].input.window (index < inputRingSize ? index : index - inputRingSize, phaseLength);
    }
    /** Moves the rings on past a chunk of `hostSamples`. */
    void advanceInput (int hostSamples) noexcept
    {
        inputIndex += hostSamples;
        if (inputIndex >= inputRingSize)
            inputIndex -= inputRingSize;
    }

    /** The controls of one 4x step, as they stand after the step's advance. */
    struct StepControls
    {
        double driveGain;
        double alignedTrim;  // the trim gain of 12 steps ago
        double blend;        // 0 Clean .. 1 RAW
        bool cleanHeard;     // the Clean path is mixed in
        bool cleanRuns;      // the Clean path runs (heard, or warming up for the hand-over)
        bool becameAudible;  // the Clean path is heard from this step on
    };

    /** Advances the ramps, the crossfade and the trim alignment by one 4x step and records the
        result as step `step` of the chunk. */
    const StepControls& advanceControls (int step) noexcept
    {
        ramp.advance();
        return recordStep (step, ramp.driveGain, ramp.trimGain);
    }
    const StepControls& controls (int step) const noexcept { return stepControls[(size_t) step]; }

    /** advanceControls for the four steps of one host sample, from step `first` (the ramp's
        four steps at once: see DriveTrimRamp::advanceFour). */
    void advanceControlsOfHostSample (int first) noexcept
    {
        double driveGains[4], trimGains[4];
        ramp.advanceFour (driveGains, trimGains);
        for (int k = 0; k < 4; ++k)
            recordStep (first + k, driveGains[k], trimGains[k]);
    }

    /** The Clean path over each run of consecutive steps in which it runs: `shape (channel, first,
        count)` for every channel, which writes the run's shaped 16x samples through cleanSamples,
        then each channel's run decimated to 4x into decimated (channel) + first. Both channels
        are shaped before either is decimated: the decimator's loads straddle the stores that wrote
        its samples, and wait while those are still in the processor's store buffer. */
    template <typename Shape, typename Decimated>
    void runCleanPath (int steps, Shape&& shape, Decimated&& decimated) noexcept
    {
        for (int n = 0; n < steps;)
        {
            if (! stepControls[(size_t) n].cleanRuns)
            {
                ++n;
                continue;
            }
            const int first = n;
            while (n < steps && stepControls[(size_t) n].cleanRuns)
                ++n;
            for (int j = 0; j < channelCount; ++j)
                shape (j, first, n - first);
            for (int j = 0; j < channelCount; ++j)
                decimateClean (j, first, n - first, decimated (j) + first);
        }
    }

    /** Runs a host block chunk by chunk: `chunk (start, hostSamples, usableChannels)` for each,
        then decimates the chunk's output into the block. Nothing happens unless prepared. */
    template <typename Chunk>
    void processInChunks (float* const* channels, int numChannels, int numSamples, Chunk&& chunk) noexcept
    {
        const int usable = std::min (numChannels, channelCount);
        if (! prepared || usable <= 0 || numSamples <= 0)
            return;

        for (int start = 0; start < numSamples; start += chunkHostSamples)
        {
            const int hostSamples = std::min (chunkHostSamples, numSamples - start);
            chunk (start, hostSamples, usable);
            endChunk (channels, usable, start, hostSamples);
        }
    }

    /** ceiling * tanh(driven / ceiling) of the driven signal 12 steps ago, for `steps` steps of a
        channel: the RAW path's shaped samples. */
    void shapeDelayedDriven (int channel, int steps, double ceiling, double* out) noexcept;

    /** A channel's driven 4x samples: step n of the chunk at [n]; the 12 before the chunk below. */
    double* driven (int channel) noexcept { return channelState[(size_t) channel].driven.chunk(); }

    /** The Clean path's four 16x samples for each of `count` steps from `first`, interpolated from
        the driven line: out[4 r + phase]. */
    void interpolateClean (int channel, int first, int count, double* out) const noexcept;

    /** Where the shaped 16x samples of step `first` of the chunk go, and those of the steps after
        it: four per step, in the line the Clean decimator reads. */
    double* cleanSamples (int channel, int first) noexcept { return channelState[(size_t) channel].clean.chunk() + 4 * first; }

    /** A channel's output line at the 4x rate, before decimation: step n of the chunk at [n]. */
    float* output (int channel) noexcept { return channelState[(size_t) channel].output.chunk(); }

    /** Ends a chunk of `hostSamples` host samples that started at `start`: the output of the first
        step of each host sample is decimated into the usable channels of the block, and the lines
        move on. */
    void endChunk (float* const* channels, int usableChannels, int start, int hostSamples) noexcept;

    DriveTrimRamp ramp;
    RawCleanBlend blend;
    DoubleBiquad postLowpass, dcBlocker;

private:
    /** The rest of a step once the ramp has taken it: advances the crossfade and the trim
        alignment, and records the step's controls as step `step` of the chunk. */
    const StepControls& recordStep (int step, double driveGain, double trimGain) noexcept
    {
        bool becameAudible = false;
        const int holdBefore = blend.advance (becameAudible);

        auto& controls = stepControls[(size_t) step];
        controls.driveGain = driveGain;
        controls.alignedTrim = trimAlignment.push (trimGain);
        controls.blend = blend.blend;
        controls.cleanHeard = blend.cleanActive;
        controls.cleanRuns = blend.cleanActive || holdBefore > 0;
        controls.becameAudible = becameAudible;
        return controls;
    }

    /** Writes the Clean path's 4x sample of each of `count` steps from `first`, as stored through
        cleanSamples, to out[r] (decimated after the first phase, as the delay budget assumes). */
    void decimateClean (int channel, int first, int count, double* out) const noexcept;

    struct Channel
    {
        MirroredRing<float> input;
        ChunkLine<double> driven, clean;
        ChunkLine<float> output;
    };

    bool prepared = false;
    double f4 = 192000.0;
    int channelCount = 0;
    int phaseLength = 0;
    int inputRingSize = 0; // phaseLength + chunkHostSamples
    int outputDecimatorLength = 0;
    int inputIndex = 0;

    AlignedVector<float> outputDecimator;    // reversed, leading zeros
    AlignedVector<double> cleanInterpolator; // 10 x 4, tap-major
    AlignedVector<double> cleanDecimator;    // reversed

    std::array<Channel, 2> channelState;
    std::array<StepControls, chunkSteps> stepControls {};
    TrimAlignment trimAlignment;
};

} // namespace nimbrel
