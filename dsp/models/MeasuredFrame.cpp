/*
 * Builds the filters and rings for one host rate, then serves the models sample by sample. Filter
 * taps are kept in reverse, so each filter is a plain dot product with a ring window that runs
 * oldest first. All rings are addressed through one shared index, so the writes and reads of a
 * step have to be done before that index moves on. Preparing leaves the index alone; reset returns
 * it to the start together with the ring contents.
 */
#include "MeasuredFrame.h"

#include "../engine/SampleChecks.h"
#include "../oversampling/FirDesign.h"
#include "VectorMath.h"

#include <algorithm>

namespace nimbrel
{

namespace
{
// Has to stay equal to the ten taps built into fourDotProductsOfTen.
constexpr int cleanInterpolatorLength = 10;

} // namespace

int MeasuredFrame::prepare (double hostRate, int numChannels, const Layout& layout)
{
    // Cleared first, so a failed call leaves the frame unprepared even after an earlier success.
    prepared = false;
    const double rate = sanitiseHostRate (hostRate);
    f4 = 4.0 * rate;
    channelCount = std::clamp (numChannels, 1, 2);

    std::array<bool, 6> usable {};
    for (size_t i = 0; i < usable.size(); ++i)
        usable[i] = layout.entryTaps[i] > 0;

    const int entry = nearestReferenceEntry (rate, usable);
    if (entry < 0 || layout.outputDecimator == nullptr)
        return -1;

    phaseLength = framePhaseLength (layout.entryTaps[(size_t) entry]);
    outputRingSize = layout.outputRingSize;

    // The taps go in backwards at the end of the array. With 289 taps and 320 slots, tap 0 lands
    // in slot 319 and tap 288 in slot 31, and slots 0 to 30 stay zero. More taps than slots would
    // make the index negative.
    outputDecimator.assign ((size_t) outputRingSize, 0.0f);
    for (int i = 0; i < layout.outputDecimatorTaps; ++i)
        outputDecimator[(size_t) (outputRingSize - 1 - i)] = (float) layout.outputDecimator[i];

    // Tap-major: for each of the ten driven samples, the four phases' taps side by side.
    const auto rows = cleanPathInterpolatorRows();
    // The rows come phase by phase and are transposed here: tap 3 of phase 2 moves from slot 23 to
    // slot 14.
    cleanInterpolator.assign (rows.size(), 0.0);
    for (int phase = 0; phase < 4; ++phase)
        for (int t = 0; t < cleanInterpolatorLength; ++t)
            cleanInterpolator[(size_t) (4 * t + phase)] = rows[(size_t) (phase * cleanInterpolatorLength + t)];
    cleanDecimator = cleanPathDecimator (layout.cleanDecimatorTaps, layout.sharpenCleanDecimator);

    for (auto& channel : channelState)
    {
        channel.input.allocate (phaseLength);
        channel.driven.allocate (FrameIndices::delayRingSize);
        channel.clean.allocate (FrameIndices::cleanRingSize);
        channel.output.allocate (outputRingSize);
    }

    postLowpass = referencePostLowpass();
    dcBlocker = referenceDcBlocker (f4);
    ramp.prepare (f4);
    blend.prepare (f4);

    prepared = true;
    return entry;
}

void MeasuredFrame::reset (double driveDb, double trimDb) noexcept
{
    for (auto& channel : channelState)
    {
        channel.input.clear();
        channel.driven.clear();
        channel.clean.clear();
        channel.output.clear();
    }

    index = {};
    blend.reset();
    ramp.jumpTo (driveDb, trimDb);
    // Comes after the jump, because it copies the gain just set. The first steps after a reset
    // then get the new trim, not an old one.
    trimAlignment.fill (ramp.trimGain);
}

void MeasuredFrame::writeInput (float* const* channels, int usableChannels, int sampleIndex) noexcept
{
    // Runs over the frame's own channels, so a mono block on a two-channel frame feeds zeros to
    // the second ring instead of leaving old samples in it.
    for (int j = 0; j < channelCount; ++j)
    {
        float x = j < usableChannels ? channels[j][sampleIndex] : 0.0f;
        if (isNonFinite (x))
            x = 0.0f;
        channelState[(size_t) j].input.write (index.input, x);
    }
}

MeasuredFrame::ControlStep MeasuredFrame::advanceControls() noexcept
{
    ramp.advance();
    ControlStep step {};
    step.holdBefore = blend.advance (step.becameAudible);
    // Pushed after the ramp has advanced, so the delay line receives the gain of this step.
    step.alignedTrim = trimAlignment.push (ramp.trimGain);
    return step;
}

std::array<double, 4> MeasuredFrame::interpolateClean (int channel) const noexcept
{
    // The four 16x phases read the same ten driven samples: one pass, four sums side by side.
    return fourDotProductsOfTen (cleanInterpolator.data(),
                                 channelState[(size_t) channel].driven.window (index.fourX, cleanInterpolatorLength));
}

double MeasuredFrame::decimateClean (int channel, const std::array<double, 4>& shaped) noexcept
{
    auto& ring = channelState[(size_t) channel].clean;
    // The window ends on the first of the four samples. The other three are written after the sum
    // and are first read in the next step.
    ring.write (index.sixteenX, shaped[0]);
    const int taps = (int) cleanDecimator.size();
    const double decimated = dotProductDouble (cleanDecimator.data(), ring.window (index.sixteenX, taps), taps);

    for (int phase = 1; phase < 4; ++phase)
        ring.write (index.sixteenX + phase, shaped[(size_t) phase]);

    return decimated;
}

float MeasuredFrame::decimateOutput (int channel) const noexcept
{
    return dotProduct (outputDecimator.data(), channelState[(size_t) channel].output.window (index.output, outputRingSize), outputRingSize);
}

} // namespace nimbrel
