#pragma once

#include "../../core/AlignedVector.h"
#include "MeasuredFrame.h"
#include "../../filters/PartitionedConvolver.h"

#include <array>
#include <vector>

namespace nimbrel
{

/** Velvet, on the frame of the reference core: a measured, non-linear-phase 4x kernel (fixed per
    rate), drive into a tangent scaled to a ceiling (RAW at 4x, Clean at 16x, crossfaded), a post
    stage added to the shaped signal on each path, stereo-linked gain reduction, trim and a 421-tap
    decimator. Its 110 host samples of latency are the plug-in's whole latency. */
class VelvetCore
{
public:
    static constexpr int latencySamples = 110;
    static constexpr int declaredKernelLatency = 218;
    static constexpr double ceiling = 2.412275613064038;
    static constexpr double thresholdDb = -4.819243497523053;

    VelvetCore() = default;

    void setSaturation (float saturation) noexcept;
    void setRaw (bool raw) noexcept { frame.blend.setRaw (raw, frame.isPrepared()); }
    void prepare (double hostRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    /** At rest with every state exactly zero: silent input then yields exact zeros and leaves
        everything as it is. The Clean post stage counts only while the Clean path runs: when it
        is heard again it takes over the RAW stage's states. */
    bool isSilent() const noexcept;
    /** Keeps in step over n host samples of silence that were not processed (it was silent). */
    void skipSilentSamples (long n) noexcept { kernel.skipSilentSamples (n); }
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }

    /** The static curve: dB of gain reduction for an envelope level in dB. */
    static double gainReductionDb (double envelopeDb) noexcept;
    /** The tangent with its ceiling. */
    static double shape (double driven) noexcept { return ceiling * std::tanh (driven / ceiling); }
    static double driveMap (float saturation) noexcept;
    static double trimMap (float saturation) noexcept;

    // Inspection, for tests.
    bool isPrepared() const noexcept { return frame.isPrepared(); }
    int getRateEntry() const noexcept { return entryIndex; }
    int getPhaseLength() const noexcept { return frame.getPhaseLength(); }
    const RawCleanBlend& getBlend() const noexcept { return frame.blend; }

private:
    static constexpr int chunkSteps = MeasuredFrame::chunkSteps;

    struct PostStates
    {
        std::array<double, 2> lowpass {}, dc {};
    };

    struct Channel
    {
        PostStates raw, cleanPost;
        double envelope = 0.0;
        std::array<double, chunkSteps> rawShaped {}, clean {};
    };

    /** Kernel and drive of a chunk, host sample by host sample. */
    void runFrontEnd (float* const* channels, int usableChannels, int start, int hostSamples) noexcept;
    /** Post stages, crossfade and linked envelope step by step, then the gain reduction and trim
        over the chunk. */
    void runBackEnd (int steps) noexcept;

    MeasuredFrame frame;
    int entryIndex = -1;
    PartitionedConvolver kernel; // the 4 x L interpolation kernel
    double release = 0.0;
    double threshold = 1.0;
    std::array<Channel, 2> channelState;
    float saturation = 0.0f;
    std::array<double, chunkSteps> linkedEnvelopes {};
    std::array<std::array<double, chunkSteps>, 2> values {}; // per channel, before the gain reduction
};

} // namespace nimbrel
