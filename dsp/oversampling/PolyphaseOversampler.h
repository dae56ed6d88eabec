#pragma once

#include "../core/AlignedVector.h"
#include <array>
#include <vector>

namespace nimbrel
{

/** Sixteen-times linear-phase polyphase oversampler.

    One 993-tap Kaiser-windowed prototype serves as the interpolator (split into 16 phases of 64
    taps) and as the decimator (all taps, scaled by 1/16). Every phase is normalised to sum to 1,
    so DC passes exactly in both directions. The audio lags by 31 host samples after the
    upsampler and by 62 after the downsampler; the engine lines its control paths up with that.
*/
class PolyphaseOversampler
{
public:
    static constexpr int factor = 16;
    static constexpr int prototypeTaps = 993;
    static constexpr int centreTap = 496;
    static constexpr int upTapsPerPhase = 64;
    static constexpr int upHistory = upTapsPerPhase - 1;
    static constexpr int downTaps = 1024;
    static constexpr int latencyUpSamples = 31;
    static constexpr int latencySamples = 62;
    static constexpr int maxChannels = 2;

    /** The normalised prototype, h[0..992], in double precision. */
    static std::vector<double> designPrototype();

    /** Designs the tables and sizes every buffer. Allocates: call outside the audio callback. */
    void prepare (int numChannels, int maximumBlockSize);

    /** Clears both histories of both channels. */
    void reset() noexcept;

    /** Both histories of every prepared channel exactly zero. */
    bool isSilent() const noexcept;

    /** Interpolates numSamples host-rate samples per channel; returns one pointer per channel to
        16 * numSamples oversampled samples, which the caller may process in place. */
    float* const* processSamplesUp (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Decimates the oversampled block back into numSamples samples per output channel. */
    void processSamplesDown (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return latencySamples; }
    const AlignedVector<float>& getUpTable() const noexcept { return upTable; }
    const AlignedVector<float>& getDownTable() const noexcept { return downTable; }

private:
    int clampChannels (int numChannels) const noexcept;
    int clampSamples (int numSamples) const noexcept;

    AlignedVector<float> upTable;   // 16 rows of 64, each row reversed
    AlignedVector<float> phaseInterleavedTable; // the same taps as 64 rows of 16 phases
    AlignedVector<float> downTable; // 1024 taps, reversed, scaled by 1/16
    AlignedVector<float> decimationTaps; // its taps from the first non-zero one, padded to whole groups of 16
    std::array<AlignedVector<float>, maxChannels> inputHistory;
    std::array<AlignedVector<float>, maxChannels> oversampledBuffer;
    std::array<float*, maxChannels> oversampledChannels {};
    int preparedChannels = 1;
    int maximumBlock = 0;
};

} // namespace nimbrel
