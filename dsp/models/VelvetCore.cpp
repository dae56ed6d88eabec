/*
 * Runs a compressor-like saturator at four steps per host sample. For each chunk, the front end
 * interpolates the input and applies the drive, the shaping stage fills a RAW and, when it runs, a
 * Clean signal, and the back end filters and blends them, follows a linked envelope and writes the
 * trimmed, gain-reduced output. These stages pass data through per-step arrays in the frame and
 * the channel states, so their order within a chunk is fixed. Preparation must succeed first, as
 * it supplies the kernel, release and threshold.
 */
#include "VelvetCore.h"

#include "../data/MeasuredKernels.h"
#include "../oversampling/FirDesign.h"
#include "../engine/SampleChecks.h"
#include "../oversampling/TargetClones.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace nimbrel
{

namespace
{
constexpr int outputRingSize = 448;
// Decibels of reduction at 0, 2, 4 up to 20 dB above the threshold. The first entry has to stay 0,
// because the back end applies a gain of 1 up to the threshold and the curve would otherwise start
// with a jump.
constexpr std::array<double, 11> gainReductionCurve { 0.0, 0.5, 1.2, 2.3, 3.5, 4.8, 6.3, 7.8, 9.4, 11.1, 12.7 };

constexpr PostPolynomial velvetPolynomial { -0.04099143901749489, -0.2762592887477946, 0.01643597988232177, 0.050557521660579786 };
} // namespace

double VelvetCore::driveMap (float s) noexcept { return powerCurveMap (s, 43.7, 1.1, -16.235706990893863); }
double VelvetCore::trimMap (float s) noexcept { return complementCurveMap (s, -27.0, 0.55, 15.751452036673905); }

// Linear interpolation in the table, for levels at or above the threshold; lower ones would give a
// negative index. At 5 dB above, v is 2.5 and n is 2, giving 1.2 + 1.1 * 0.5 = 1.75 dB. At 22 dB
// above, n stays 9 and v - n is 2, giving 11.1 + 1.6 * 2 = 14.3 dB.
double VelvetCore::gainReductionDb (double envelopeDb) noexcept
{
    // Eleven points at 2 dB steps above the threshold; the last segment carries on beyond them.
    const double v = (envelopeDb - thresholdDb) / 2.0;
    const int n = v >= 9.0 ? 9 : (int) v;
    return gainReductionCurve[(size_t) n] + (gainReductionCurve[(size_t) n + 1] - gainReductionCurve[(size_t) n]) * (v - n);
}

void VelvetCore::setSaturation (float x) noexcept
{
    // This has to come before the clamp, which would let a NaN through. Infinities also become 0
    // here, not the nearer end of the range.
    if (! std::isfinite (x))
        x = 0.0f;

    x = std::clamp (x, 0.0f, 1.0f);

    if (x == saturation)
        return;

    saturation = x;
    frame.ramp.setTargets (driveMap (saturation), trimMap (saturation), frame.isPrepared());
}

void VelvetCore::prepare (double hostRate, int /*maximumBlockSize*/, int numChannels)
{
    MeasuredFrame::Layout layout;
    for (size_t i = 0; i < layout.entryTaps.size(); ++i)
        layout.entryTaps[i] = data::velvetKernels[i] != nullptr ? data::velvetKernelTaps[i] : 0;
    layout.outputDecimator = data::velvetDecimator;
    layout.outputDecimatorTaps = data::velvetDecimatorTaps;
    layout.outputRingSize = outputRingSize;
    layout.cleanDecimatorTaps = 59;
    layout.sharpenCleanDecimator = false;

    // The frame picks the kernel entry for the rate and sets the phase length, both of which the
    // polyphase split below depends on. With a negative entry there is no kernel to index, so
    // preparation stops.
    entryIndex = frame.prepare (hostRate, numChannels, layout);
    if (entryIndex < 0)
        return;

    const auto rows = splitPolyphase (data::velvetKernels[entryIndex], data::velvetKernelTaps[entryIndex], 4, frame.getPhaseLength());
    kernel.assign (rows.begin(), rows.end());

    // The share of the envelope's distance to the signal that remains after one 4x step, for a
    // time constant of about 29.3 ms. It is rounded to single precision before being used in
    // double.
    release = (double) (float) std::exp (-1.0 / (frame.getFourTimesRate() * 0.029314877528469497));
    // The threshold as a linear level, about 0.574, so that the back end can compare envelopes
    // with it without taking a logarithm first.
    threshold = std::pow (10.0, thresholdDb / 20.0);
    reset();
}

bool VelvetCore::isSilent() const noexcept
{
    if (! frame.isSilent())
        return false;

    for (int j = 0; j < frame.getChannelCount(); ++j)
    {
        const auto& channel = channelState[(size_t) j];
        // The Clean filter states count only while that path runs. Otherwise they may hold old
        // values, which do no harm because the RAW states overwrite them when Clean becomes
        // audible.
        if (! allBitsZero (channel.raw.lowpass.data(), 2) || ! allBitsZero (channel.raw.dc.data(), 2) || ! allBitsZero (&channel.envelope, 1)
            || (frame.cleanPathRuns() && (! allBitsZero (channel.cleanPost.lowpass.data(), 2) || ! allBitsZero (channel.cleanPost.dc.data(), 2))))
            return false;
    }

    return true;
}

void VelvetCore::reset() noexcept
{
    for (auto& channel : channelState)
        channel = {};

    frame.reset (driveMap (saturation), trimMap (saturation));
}


// Writes four driven values per host sample for each channel: host sample 3, phase 2 lands at step
// 14. The input sample must be written before its window is read, and the input advanced only
// after that.
NIMBREL_TARGET_CLONES
void VelvetCore::runFrontEnd (float* const* channels, int usableChannels, int start, int hostSamples) noexcept
{
    const int channelCount = frame.getChannelCount();
    const int phaseLength = frame.getPhaseLength();

    for (int h = 0; h < hostSamples; ++h)
    {
        frame.writeInput (channels, usableChannels, start + h);

        std::array<std::array<float, 4>, 2> interpolated {};
        if (channelCount == 2)
            fourRowDotProductsOfTwo (kernel.data(), frame.inputWindow (0), frame.inputWindow (1), phaseLength, interpolated[0].data(),
                                     interpolated[1].data());
        else
            interpolated[0] = fourRowDotProducts (kernel.data(), frame.inputWindow (0), phaseLength);

        for (int k = 0; k < 4; ++k)
        {
            const int n = 4 * h + k;
            // Controls advance once per step, outside the channel loop, so both channels share one
            // drive gain. The back end later reads the same steps' controls.
            const double driveGain = frame.advanceControls (n).driveGain;
            for (int j = 0; j < channelCount; ++j)
                frame.driven (j)[n] = (double) interpolated[(size_t) j][(size_t) k] * driveGain;
        }

        frame.advanceInput();
    }
}

namespace
{
/** The post stages, crossfade and linked envelope of a chunk for a fixed number of channels, the
    filter states and envelopes held in registers throughout: writes each step's values before
    the gain reduction and the linked envelope. */
template <int Channels, typename ChannelState, typename PostStage>
__attribute__ ((always_inline)) inline void runPostStagesOf (std::array<ChannelState, 2>& channels, const MeasuredFrame& frame,
                                                             PostStage&& postStage, double release, double* linkedEnvelopes,
                                                             std::array<std::array<double, MeasuredFrame::chunkSteps>, 2>& values,
                                                             int steps) noexcept
{
    using States = std::array<double, 4>; // lowpass, then DC blocker
    std::array<States, Channels> raw, clean;
    std::array<double, Channels> envelopes;

    for (int j = 0; j < Channels; ++j)
    {
        const auto& channel = channels[(size_t) j];
        raw[(size_t) j] = { channel.raw.lowpass[0], channel.raw.lowpass[1], channel.raw.dc[0], channel.raw.dc[1] };
        clean[(size_t) j] = { channel.cleanPost.lowpass[0], channel.cleanPost.lowpass[1], channel.cleanPost.dc[0], channel.cleanPost.dc[1] };
        envelopes[(size_t) j] = channel.envelope;
    }

    for (int n = 0; n < steps; ++n)
    {
        const auto& control = frame.controls (n);

        // The Clean post stage takes over from the RAW one where it stands, so the handover is
        // continuous.
        if (control.becameAudible)
            clean = raw;

        double linkedEnvelope = 0.0;

#pragma GCC unroll 2
        for (int j = 0; j < Channels; ++j)
        {
            double value = postStage (channels[(size_t) j].rawShaped[(size_t) n], raw[(size_t) j].data());

            const double a = std::abs (value);
            // Attack is immediate and release exponential. With a release of 0.9 and an envelope
            // of 1, a magnitude of 0.5 gives 0.95, while 1.2 gives 1.02 before the outer maximum
            // lifts it to 1.2. The envelope follows the RAW value before the blend, so the
            // crossfade does not alter the gain reduction.
            envelopes[(size_t) j] = std::max (a + (envelopes[(size_t) j] - a) * release, a);
            linkedEnvelope = std::max (linkedEnvelope, envelopes[(size_t) j]);

            if (control.cleanRuns && control.cleanHeard)
            {
                const double rc = postStage (channels[(size_t) j].clean[(size_t) n], clean[(size_t) j].data());
                // A blend of 1 leaves pure RAW and 0 pure Clean.
                value = (value - rc) * control.blend + rc;
            }

            values[(size_t) j][(size_t) n] = value;
        }

        linkedEnvelopes[n] = linkedEnvelope;

        // Once per host sample, on its last step. Chunks hold whole host samples, so this cadence
        // does not depend on how the host splits its blocks.
        if (n % 4 == 3)
            for (int j = 0; j < Channels; ++j)
            {
                for (auto* states : { &raw[(size_t) j], &clean[(size_t) j] })
                {
                    flushSectionState (states->data());
                    flushSectionState (states->data() + 2);
                }
                flushFilterState (envelopes[(size_t) j]);
            }
    }

    for (int j = 0; j < Channels; ++j)
    {
        auto& channel = channels[(size_t) j];
        channel.raw.lowpass = { raw[(size_t) j][0], raw[(size_t) j][1] };
        channel.raw.dc = { raw[(size_t) j][2], raw[(size_t) j][3] };
        channel.cleanPost.lowpass = { clean[(size_t) j][0], clean[(size_t) j][1] };
        channel.cleanPost.dc = { clean[(size_t) j][2], clean[(size_t) j][3] };
        channel.envelope = envelopes[(size_t) j];
    }
}
} // namespace

NIMBREL_TARGET_CLONES
void VelvetCore::runBackEnd (int steps) noexcept
{
    const int channelCount = frame.getChannelCount();
    const DoubleBiquad lowpass = frame.postLowpass, dcBlocker = frame.dcBlocker;
    // Adds a filtered polynomial of the shaped signal back to it. The first two states belong to
    // the lowpass and the next two to the DC blocker, the layout in which the states are packed
    // above.
    const auto postStage = [lowpass, dcBlocker] (double shaped, double* states) __attribute__ ((always_inline)) {
        const double p = lowpass.process (shaped, states);
        return dcBlocker.process (velvetPolynomial (p), states + 2) + shaped;
    };

    if (channelCount == 2)
        runPostStagesOf<2> (channelState, frame, postStage, release, linkedEnvelopes.data(), values, steps);
    else
        runPostStagesOf<1> (channelState, frame, postStage, release, linkedEnvelopes.data(), values, steps);

    // The linked gain reduction, 10^(-GR/20) with GR read at 20 log10 E, through exp and log, over
    // the whole chunk.
    std::array<double, chunkSteps> levels {};
    // Levels not above the threshold are replaced by 1, or 0 dB, which keeps the logarithm finite
    // and the table index in range. The gain computed for them is discarded below.
    for (int n = 0; n < steps; ++n)
        levels[(size_t) n] = linkedEnvelopes[(size_t) n] > threshold ? linkedEnvelopes[(size_t) n] : 1.0;
    naturalLogRun (levels.data(), levels.data(), steps);
    // The factor is 20 / ln 10: multiplying turns a natural logarithm into decibels, and dividing
    // turns the negated reduction back into the logarithm of a gain. Reductions here are never
    // negative, as the exponential requires.
    for (int n = 0; n < steps; ++n)
        levels[(size_t) n] = -gainReductionDb (8.685889638065035 * levels[(size_t) n]) / 8.685889638065035;
    expNonPositiveRun (levels.data(), steps);

    for (int n = 0; n < steps; ++n)
    {
        const double reduction = linkedEnvelopes[(size_t) n] > threshold ? levels[(size_t) n] : 1.0;
        // One gain for both channels, so the reduction does not shift the stereo balance.
        const double total = reduction * frame.controls (n).alignedTrim;

        for (int j = 0; j < channelCount; ++j)
            frame.output (j)[n] = (float) (total * values[(size_t) j][(size_t) n]);
    }
}

void VelvetCore::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const int channelCount = frame.getChannelCount();

    frame.processInChunks (channels, numChannels, numSamples, [this, channels, channelCount] (int start, int hostSamples, int usable) {
        const int steps = 4 * hostSamples;
        runFrontEnd (channels, usable, start, hostSamples);

        // The RAW tangent on the driven signal of 12 steps ago; its post stage always runs.
        for (int j = 0; j < channelCount; ++j)
            frame.shapeDelayedDriven (j, steps, ceiling, channelState[(size_t) j].rawShaped.data());

        // The Clean path: the same tangent at 16x, decimated back to 4x.
        frame.forEachCleanRun (steps, [this, channelCount] (int first, int count) {
            for (int j = 0; j < channelCount; ++j)
            {
                // Each 4x step becomes four 16x values, so a run of 4 steps from step 8 shapes 16
                // values and fills clean steps 8 to 11, in line with the RAW ones. The scratch
                // buffer is shared, so each channel must be decimated before the next is
                // interpolated.
                frame.interpolateClean (j, first, count, cleanShaped.data());
                scaledTanhInPlace (cleanShaped.data(), 4 * count, ceiling);
                frame.decimateClean (j, first, count, cleanShaped.data(), channelState[(size_t) j].clean.data() + first);
            }
        });

        runBackEnd (steps);
    });
}

} // namespace nimbrel
