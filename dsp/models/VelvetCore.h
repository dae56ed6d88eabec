#pragma once

#include "ReferenceFrame.h"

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
    void setRaw (bool raw) noexcept;
    void prepare (double hostRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }

    /** The static curve: dB of gain reduction for an envelope level in dB. */
    static double gainReductionDb (double envelopeDb) noexcept;
    /** The tangent with its ceiling. */
    static double shape (double driven) noexcept { return ceiling * std::tanh (driven / ceiling); }
    static double driveMap (float saturation) noexcept;
    static double trimMap (float saturation) noexcept;

    // Inspection, for tests.
    bool isPrepared() const noexcept { return prepared; }
    int getRateEntry() const noexcept { return entryIndex; }
    int getPhaseLength() const noexcept { return phaseLength; }
    const RawCleanBlend& getBlend() const noexcept { return blend; }

private:
    struct PostStates
    {
        std::array<double, 2> lowpass {}, dc {};
    };

    struct Channel
    {
        MirroredRing<float> input;
        MirroredRing<double> driven, clean;
        MirroredRing<float> output;
        PostStates raw, cleanPost;
        double envelope = 0.0;
    };

    double postStage (double shaped, PostStates& states) const noexcept;
    double cleanStep (Channel& channel) noexcept;

    bool prepared = false;
    double f4 = 192000.0;
    int channelCount = 0;
    int entryIndex = -1;
    int phaseLength = 0;

    std::vector<float> kernel;             // 4 x L
    std::vector<float> outputDecimator;    // 448 slots, reversed, leading zeros
    std::vector<double> cleanInterpolator; // 4 rows of 10
    std::vector<double> cleanDecimator;    // 59 taps, reversed
    DoubleBiquad postLowpass, dcBlocker;
    double release = 0.0;
    double threshold = 1.0;

    std::array<Channel, 2> channelState;
    FrameIndices index;

    float saturation = 0.0f;
    DriveTrimRamp ramp;
    TrimAlignment trimAlignment;
    RawCleanBlend blend;
};

} // namespace nimbrel
