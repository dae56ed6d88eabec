/*
 * Turns a host block into 4x and 16x lines and back, one chunk of at most 16 host samples at a
 * time. Samples enter a ring per channel; the models turn those windows into the driven line,
 * which feeds both the RAW shaping and the 16x Clean path, and their 4x output is decimated over
 * the block in place. Nothing runs until prepare has succeeded, and reset then sets the controls.
 * Within a chunk, writeInputs comes before any window is read and endChunk comes last, because it
 * shifts the history that the other steps index backwards into.
 */
#include "MeasuredFrame.h"

#include "../../core/SampleChecks.h"
#include "../../oversampling/FirDesign.h"
#include "../../core/VectorMath.h"

#include <algorithm>

namespace nimbrel
{

namespace
{
constexpr int cleanInterpolatorLength = 10;

} // namespace

int MeasuredFrame::prepare (double hostRate, int numChannels, const Layout& layout)
{
    // Cleared first and set again only at the end, so that a failed prepare leaves processInChunks
    // doing nothing.
    prepared = false;
    const double rate = sanitiseHostRate (hostRate);
    f4 = 4.0 * rate;
    channelCount = std::clamp (numChannels, 1, 2);

    std::array<bool, 6> usable {};
    for (size_t i = 0; i < usable.size(); ++i)
        usable[i] = layout.entryTaps[i] > 0;

    const int entry = nearestReferenceEntry (rate, usable);
    // More taps than the ring size would give negative indices in the reversed copy below.
    if (entry < 0 || layout.outputDecimator == nullptr || layout.outputDecimatorTaps > layout.outputRingSize
        || ! cleanDecimatorFits (layout.cleanDecimatorTaps, layout.sharpenCleanDecimator))
        return -1;

    phaseLength = framePhaseLength (layout.entryTaps[(size_t) entry]);
    inputRingSize = phaseLength + chunkHostSamples;
    outputDecimatorLength = layout.outputRingSize;

    // Reversed, so that a plain dot product over ascending time is the convolution: tap 0 meets
    // the newest sample. With 289 taps in 320 places, tap 0 lands at index 319, tap 288 at 31, and
    // the first 31 stay zero.
    outputDecimator.assign ((size_t) outputDecimatorLength, 0.0f);
    for (int i = 0; i < layout.outputDecimatorTaps; ++i)
        outputDecimator[(size_t) (outputDecimatorLength - 1 - i)] = (float) layout.outputDecimator[i];

    // Tap-major: for each of the ten driven samples, the four phases' taps side by side.
    const auto rows = cleanPathInterpolatorRows();
    cleanInterpolator.assign (rows.size(), 0.0);
    // Transposes phase-major rows: phase 2, tap 3 moves from index 23 to 14.
    for (int phase = 0; phase < 4; ++phase)
        for (int t = 0; t < cleanInterpolatorLength; ++t)
            cleanInterpolator[(size_t) (4 * t + phase)] = rows[(size_t) (phase * cleanInterpolatorLength + t)];
    // The decimator with leading zeros to a multiple of eight taps, for whole vectors.
    const auto decimator = cleanPathDecimator (layout.cleanDecimatorTaps, layout.sharpenCleanDecimator);
    cleanDecimator.assign ((decimator.size() + 7) / 8 * 8, 0.0);
    std::copy (decimator.begin(), decimator.end(), cleanDecimator.end() - (std::ptrdiff_t) decimator.size());

    for (auto& channel : channelState)
    {
        channel.input.allocate (inputRingSize);
        channel.driven.allocate (alignmentDelay, chunkSteps);
        channel.clean.allocate (cleanHistory, 4 * chunkSteps);
        // One less than the taps, so the window ending at step 0 starts exactly at the line's
        // first element.
        channel.output.allocate (outputDecimatorLength - 1, chunkSteps);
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

    inputIndex = 0;
    blend.reset();
    ramp.jumpTo (driveDb, trimDb);
    // Must follow jumpTo, as it fills the ring with the gain just set there.
    trimAlignment.fill (ramp.trimGain);
}

bool MeasuredFrame::isSilent() const noexcept
{
    if (! prepared || ramp.remaining > 0 || blend.hold > 0 || blend.blend != blend.target)
        return false;

    if (! allEqualTo (trimAlignment.ring.data(), trimAlignment.ring.size(), ramp.trimGain))
        return false;

    for (int j = 0; j < channelCount; ++j)
    {
        const auto& channel = channelState[(size_t) j];
        // Only the histories of the chunk lines count: what lies behind them is left over from the
        // last chunk and is overwritten before use.
        if (! allBitsZero (channel.input.data.data(), channel.input.data.size())
            || ! allBitsZero (channel.driven.data.data(), (size_t) channel.driven.history)
            || ! allBitsZero (channel.output.data.data(), (size_t) channel.output.history)
            || (cleanPathRuns() && ! allBitsZero (channel.clean.data.data(), (size_t) channel.clean.history)))
            return false;
    }

    return true;
}

void MeasuredFrame::writeInputs (float* const* channels, int usableChannels, int start, int hostSamples) noexcept
{
    for (int j = 0; j < channelCount; ++j)
    {
        auto& ring = channelState[(size_t) j].input;
        // Works on a local index; inputIndex stays put until advanceInput, so inputWindow can
        // still count h from the chunk's start.
        for (int h = 0, index = inputIndex; h < hostSamples; ++h, index = index + 1 == inputRingSize ? 0 : index + 1)
        {
            float x = j < usableChannels ? channels[j][start + h] : 0.0f;
            if (isNonFinite (x))
                x = 0.0f;
            ring.write (index, x);
        }
    }
}

// For first = 0 the window begins at driven step -9, within the 12 steps of history.
void MeasuredFrame::interpolateClean (int channel, int first, int count, double* out) const noexcept
{
    // The four 16x phases of a step read the ten driven samples ending at it.
    const double* driven = channelState[(size_t) channel].driven.chunk() + first - (cleanInterpolatorLength - 1);
    fourPhaseInterpolation (cleanInterpolator.data(), driven, count, out);
}

void MeasuredFrame::decimateClean (int channel, int first, int count, double* out) const noexcept
{
    // Each window ends at the first of its step's four samples. With 64 taps and first = 2 it runs
    // from sample -55 to 8.
    const double* line = channelState[(size_t) channel].clean.chunk() + 4 * first;
    const int taps = (int) cleanDecimator.size();
    decimateRun (cleanDecimator.data(), taps, line - (taps - 1), count, out);
}

void MeasuredFrame::shapeDelayedDriven (int channel, int steps, double ceiling, double* out) noexcept
{
    const double* delayed = channelState[(size_t) channel].driven.chunk() - alignmentDelay;
    // Copied out because the tanh works in place, and the driven line must stay unshaped for the
    // interpolator and the next chunk.
    std::copy (delayed, delayed + steps, out);
    scaledTanhInPlace (out, steps, ceiling);
}

void MeasuredFrame::endChunk (float* const* channels, int usableChannels, int start, int hostSamples) noexcept
{
    const int steps = 4 * hostSamples;

    for (int j = 0; j < usableChannels; ++j)
    {
        // Host sample i's window ends at the line's step 4 i; four windows share each load of the
        // decimator.
        const float* line = channelState[(size_t) j].output.chunk() - (outputDecimatorLength - 1);
        int i = 0;
        // Ten host samples make two groups of four, and the loop below takes samples 8 and 9.
        for (; i + 4 <= hostSamples; i += 4)
            dotProductsOfFour (outputDecimator.data(), line + 4 * i, 4, outputDecimatorLength, channels[j] + start + i);
        for (; i < hostSamples; ++i)
            channels[j][start + i] = dotProduct (outputDecimator.data(), line + 4 * i, outputDecimatorLength);
    }

    // Runs after the decimation, which still needs the old history, and over every prepared
    // channel, so one without a host buffer stays in step.
    for (int j = 0; j < channelCount; ++j)
    {
        auto& channel = channelState[(size_t) j];
        channel.driven.endChunk (steps);
        channel.clean.endChunk (4 * steps);
        channel.output.endChunk (steps);
    }
}

} // namespace nimbrel
