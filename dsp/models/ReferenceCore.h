#pragma once

#include "ReferenceFrame.h"
#include "ReferenceModelData.h"

#include <array>
#include <vector>

namespace nimbrel
{

/** The measured core of Flux and Cobalt, run at four times the host rate: a measured interpolation
    kernel (reshaped by the tone gains), a six-section cascade, drive into a tangent (RAW at 4x, or
    Clean at 16x with antiderivative anti-aliasing, crossfaded), post lowpass, model polynomial,
    DC blocker, trim, a little dry signal, and a 289-tap decimator. 82 host samples of latency. */
class ReferenceCore
{
public:
    static constexpr int latencySamples = 82;
    static constexpr int declaredKernelLatency = 172;

    explicit ReferenceCore (const ReferenceModelData& modelData) noexcept : model (modelData) {}

    void setSaturation (float saturation) noexcept;
    void setRaw (bool raw) noexcept;
    void prepare (double hostRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }

    // Inspection, for tests.
    bool isPrepared() const noexcept { return prepared; }
    int getRateEntry() const noexcept { return entryIndex; }
    int getPhaseLength() const noexcept { return phaseLength; }
    float getSaturation() const noexcept { return saturation; }
    double getDriveDb() const noexcept { return ramp.drive.current; }
    double getTrimDb() const noexcept { return ramp.trim.current; }
    double getToneDb (int section) const noexcept { return tones[(size_t) section].current; }
    const RawCleanBlend& getBlend() const noexcept { return blend; }

private:
    struct Channel
    {
        MirroredRing<float> input;
        MirroredRing<double> preDrive, driven, clean;
        MirroredRing<float> output;
        std::array<double, 12> cascadeState {};
        std::array<double, 2> postState {}, dcState {};
        double previousClean = 0.0, previousAntiderivative = 0.0;
    };

    void applyToneGains (const std::array<double, 3>& gains) noexcept;
    double cleanStep (Channel& channel) noexcept;

    const ReferenceModelData& model;

    bool prepared = false;
    double f4 = 192000.0;
    int channelCount = 0;
    int entryIndex = -1;
    int phaseLength = 0;

    std::vector<double> baseRows, sensitivityRows; // 4 x L each; sensitivity rows are B1, B2, B3 one after another
    std::vector<float> kernel;                     // the current 4 x L kernel
    std::array<DoubleBiquad, 6> cascade {};
    DoubleBiquad postLowpass, dcBlocker;
    std::vector<float> outputDecimator;            // 320 slots, reversed, leading zeros
    std::vector<double> cleanInterpolator;         // 4 rows of 10
    std::vector<double> cleanDecimator;            // 58 taps, reversed

    std::array<Channel, 2> channelState;
    FrameIndices index;

    float saturation = 0.0f;
    DriveTrimRamp ramp;
    std::array<DecibelRamp, 3> tones {};
    TrimAlignment trimAlignment;
    RawCleanBlend blend;
};

} // namespace nimbrel
