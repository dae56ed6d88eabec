/*
 * Runs audio in chunks: a polyphase kernel raises each host sample to four steps, a drive gain is
 * applied, and a scaled tanh shapes the result on a RAW and a Clean path. The front end writes the
 * driven signal and one control record per step into the frame. The back end reads those records
 * again, filters and blends the two paths, tracks a linked envelope and writes the gain-reduced
 * steps to the frame's output. Filter and envelope states live in the per-channel records between
 * chunks. A successful prepare must come before processing, since it sets the kernel, release
 * factor and linear threshold.
 */
#include "VelvetCore.h"

#include "../../data/MeasuredKernels.h"
#include "../../oversampling/FirDesign.h"
#include "../../core/SampleChecks.h"
#include "../../core/TargetClones.h"
#include "../../core/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace nimbrel
{

namespace
{
constexpr int outputRingSize = 448;
constexpr std::array<double, 11> gainReductionCurve { 0.0, 0.5, 1.2, 2.3, 3.5, 4.8, 6.3, 7.8, 9.4, 11.1, 12.7 };

constexpr PostPolynomial velvetPolynomial { -0.04099143901749489, -0.2762592887477946, 0.01643597988232177, 0.050557521660579786 };
} // namespace

double VelvetCore::driveMap (float s) noexcept { return powerCurveMap (s, 43.7, 1.1, -16.235706990893863); }
double VelvetCore::trimMap (float s) noexcept { return complementCurveMap (s, -27.0, 0.55, 15.751452036673905); }

// Interpolates linearly between curve points. At 5 dB over the threshold v is 2.5, so the result
// is 1.2 + 1.1 * 0.5 = 1.75 dB; at 24 dB over, v is 12, n stays 9 and the result is 11.1 + 1.6 * 3
// = 15.9 dB. The index has no lower bound, so callers must pass a level at or above the threshold.
double VelvetCore::gainReductionDb (double envelopeDb) noexcept
{
    // Eleven points at 2 dB steps above the threshold; the last segment carries on beyond them.
    const double v = (envelopeDb - thresholdDb) / 2.0;
    const int n = v >= 9.0 ? 9 : (int) v;
    return gainReductionCurve[(size_t) n] + (gainReductionCurve[(size_t) n + 1] - gainReductionCurve[(size_t) n]) * (v - n);
}

void VelvetCore::setSaturation (float x) noexcept
{
    // A NaN would pass through the clamp and never compare equal to the stored value, so it is
    // replaced first. Infinities also become 0, not the nearer end of the range.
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
    // A rate without a kernel is given a length of zero taps.
    for (size_t i = 0; i < layout.entryTaps.size(); ++i)
        layout.entryTaps[i] = data::velvetKernels[i] != nullptr ? data::velvetKernelTaps[i] : 0;
    layout.outputDecimator = data::velvetDecimator;
    layout.outputDecimatorTaps = data::velvetDecimatorTaps;
    layout.outputRingSize = outputRingSize;
    constexpr int cleanDecimatorTaps = 59;
    static_assert (MeasuredFrame::cleanDecimatorFits (cleanDecimatorTaps, false) && data::velvetDecimatorTaps <= outputRingSize);
    layout.cleanDecimatorTaps = cleanDecimatorTaps;
    layout.sharpenCleanDecimator = false;

    entryIndex = frame.prepare (hostRate, numChannels, layout);
    // A negative entry would index outside the kernel tables below. Returning here leaves the
    // kernel, release and threshold as they were.
    if (entryIndex < 0)
        return;

    // Every rate's rows are long enough for the partitioned convolver and whole vectors of taps.
    static_assert ([] {
        for (const int taps : data::velvetKernelTaps)
            if (framePhaseLength (taps) % 16 != 0 || framePhaseLength (taps) < PartitionedConvolver::fftSize)
                return false;
        return true;
    }());
    // Row p takes taps p, p + 4, p + 8 and so on, stored newest-last, so each row yields one of
    // the four steps of a host sample.
    const auto rows = splitPolyphase (data::velvetKernels[entryIndex], data::velvetKernelTaps[entryIndex], 4, frame.getPhaseLength());
    const std::vector<float> singleRows (rows.begin(), rows.end());
    kernel.prepare (singleRows.data(), frame.getPhaseLength());

    // One-pole decay per 4x step with a time constant of about 29.3 ms; at a 4x rate of 192 kHz it
    // is about 0.99982. The value is rounded to single precision before being kept as a double.
    release = (double) (float) std::exp (-1.0 / (frame.getFourTimesRate() * 0.029314877528469497));
    // Kept as a linear level, about 0.574, so the back end can compare envelopes with it without
    // taking a logarithm.
    threshold = std::pow (10.0, thresholdDb / 20.0);
    reset();
}

bool VelvetCore::isSilent() const noexcept
{
    if (! frame.isSilent() || ! kernel.isSilent())
        return false;

    for (int j = 0; j < frame.getChannelCount(); ++j)
    {
        // The rawShaped and clean buffers are not checked, because they carry chunk signal and no
        // recursive state.
        const auto& channel = channelState[(size_t) j];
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
    kernel.reset();

    // The saturation setting survives a reset; the frame gets the drive and trim that belong to
    // it.
    frame.reset (driveMap (saturation), trimMap (saturation));
}


NIMBREL_TARGET_CLONES
void VelvetCore::runFrontEnd (float* const* channels, int usableChannels, int start, int hostSamples) noexcept
{
    const int channelCount = frame.getChannelCount();

    frame.writeInputs (channels, usableChannels, start, hostSamples);
    for (int h = 0; h < hostSamples; ++h)
    {
        std::array<std::array<float, 4>, 2> interpolated {};
        // A mono chain's second channel reads the first and is not used.
        kernel.process (frame.inputWindow (0, h), frame.inputWindow (channelCount == 2 ? 1 : 0, h), interpolated[0].data(),
                        interpolated[1].data());

        for (int k = 0; k < 4; ++k)
        {
            const int n = 4 * h + k;
            // The controls advance once per step, outside the channel loop, so both channels get
            // the same drive gain.
            const double driveGain = frame.advanceControls (n).driveGain;
            for (int j = 0; j < channelCount; ++j)
                frame.driven (j)[n] = (double) interpolated[(size_t) j][(size_t) k] * driveGain;
        }
    }
    // This follows the loop because the windows above are addressed by their offset from the
    // chunk's first sample.
    frame.advanceInput (hostSamples);
}

NIMBREL_TARGET_CLONES
void VelvetCore::runBackEnd (int steps) noexcept
{
    // The four post stages run side by side as the lanes of one vector: left RAW, right RAW,
    // left Clean, right Clean. A mono chain runs silence in its right lanes, which keeps their
    // envelope at zero. The Clean lanes hold their states while the Clean path is not heard.
    static constexpr std::array<double, chunkSteps> silence {};
    const bool stereo = frame.getChannelCount() == 2;
    auto& left = channelState[0];
    auto& right = channelState[1];
    const double* rawShaped[2] = { left.rawShaped.data(), stereo ? right.rawShaped.data() : silence.data() };
    const double* clean[2] = { left.clean.data(), stereo ? right.clean.data() : silence.data() };

    const auto splat = [] (double v) __attribute__ ((always_inline)) { return Double4 { v, v, v, v }; };
    const auto lowpass = substituted<Double4> (frame.postLowpass), dcBlocker = substituted<Double4> (frame.dcBlocker);
    const Double4 c2 = splat (velvetPolynomial.c2), c3 = splat (velvetPolynomial.c3), c4 = splat (velvetPolynomial.c4),
                  c5 = splat (velvetPolynomial.c5);
    const Double4 releaseLanes = splat (release);

    Double4 lz1 { left.raw.lowpass[0], right.raw.lowpass[0], left.cleanPost.lowpass[0], right.cleanPost.lowpass[0] };
    Double4 lz2 { left.raw.lowpass[1], right.raw.lowpass[1], left.cleanPost.lowpass[1], right.cleanPost.lowpass[1] };
    Double4 dz1 { left.raw.dc[0], right.raw.dc[0], left.cleanPost.dc[0], right.cleanPost.dc[0] };
    Double4 dz2 { left.raw.dc[1], right.raw.dc[1], left.cleanPost.dc[1], right.cleanPost.dc[1] };
    Double4 envelopes { left.envelope, stereo ? right.envelope : 0.0, 0.0, 0.0 };

    using Long4 = int64_t __attribute__ ((vector_size (32)));
    // A lane of -1 has all its bits set and selects the new state in stepWhere; a lane of 0 keeps
    // the old one.
    const Long4 rawLanes { -1, -1, 0, 0 }, allLanes { -1, -1, -1, -1 };

    for (int n = 0; n < steps; ++n)
    {
        const auto& control = frame.controls (n);

        // The Clean post stage takes over from the RAW one where it stands, so the handover is
        // continuous.
        if (control.becameAudible)
        {
            lz1 = __builtin_shufflevector (lz1, lz1, 0, 1, 0, 1);
            lz2 = __builtin_shufflevector (lz2, lz2, 0, 1, 0, 1);
            dz1 = __builtin_shufflevector (dz1, dz1, 0, 1, 0, 1);
            dz2 = __builtin_shufflevector (dz2, dz2, 0, 1, 0, 1);
        }

        const bool cleanMixed = control.cleanRuns && control.cleanHeard;
        const Long4 moving = cleanMixed ? allLanes : rawLanes;

        // While Clean is not mixed its lanes may read leftover samples. This has no effect: their
        // states are held and their results are not used.
        const Double4 shaped { rawShaped[0][n], rawShaped[1][n], clean[0][n], clean[1][n] };
        // Lanes that do not move keep their states.
        const auto stepWhere = [&moving] (const SubstitutedBiquad<Double4>& f, Double4 x, Double4& z1, Double4& z2) __attribute__ ((always_inline))
        {
            Double4 next1 = z1, next2 = z2;
            const Double4 y = f.step (x, next1, next2);
            z1 = moving ? next1 : z1;
            z2 = moving ? next2 : z2;
            return y;
        };
        const Double4 p = stepWhere (lowpass, shaped, lz1, lz2);
        // The polynomial has no constant or linear term, so silence gives zero and the signal
        // itself enters only through the sum below. Its even powers create an offset, which the DC
        // blocker then removes.
        const Double4 curved = p * p * (c2 + p * (c3 + p * (c4 + p * c5)));
        const Double4 e = stepWhere (dcBlocker, curved, dz1, dz2);
        const Double4 value = e + shaped;

        // The envelopes follow the RAW lanes.
        const Double4 a = magnitudeOf (value);
        const Double4 decayed = a + (envelopes - a) * releaseLanes;
        // Attack is instant and release gradual. With an envelope of 0.5 and a magnitude of 0.8,
        // decayed is just above 0.5, so the envelope jumps to 0.8; with a smaller magnitude it
        // falls towards it by the release factor.
        envelopes = decayed < a ? a : decayed;
        linkedEnvelopes[(size_t) n] = std::max (envelopes[0], envelopes[1]);

        if (cleanMixed)
        {
            // A blend of 1 is all RAW and 0 all Clean: RAW 0.6 and Clean 0.4 at a blend of 0.25
            // give 0.45.
            values[0][(size_t) n] = (value[0] - value[2]) * control.blend + value[2];
            values[1][(size_t) n] = (value[1] - value[3]) * control.blend + value[3];
        }
        else
        {
            values[0][(size_t) n] = value[0];
            values[1][(size_t) n] = value[1];
        }

        if (n % 4 == 3)
        {
            const Double4 m = magnitudeOf (envelopes);
            // Once per host sample, tiny envelopes become exact zero, which isSilent needs in
            // order to report rest. NaN fails both comparisons and infinity the upper one, so
            // neither can stay in the recurrence.
            envelopes = ((m >= 1.0e-30) & (m <= std::numeric_limits<double>::max())) ? envelopes : Double4 {};
        }
    }

    // Decayed filter states are cleared once per chunk, outside the recurrences.
    flushSectionStates (lz1, lz2);
    flushSectionStates (dz1, dz2);

    const auto store = [&] (Channel& c, int lane)
    {
        c.raw.lowpass = { lz1[lane], lz2[lane] };
        c.raw.dc = { dz1[lane], dz2[lane] };
        c.cleanPost.lowpass = { lz1[lane + 2], lz2[lane + 2] };
        c.cleanPost.dc = { dz1[lane + 2], dz2[lane + 2] };
        c.envelope = envelopes[lane];
    };
    store (left, 0);
    // In a mono chain the right lanes are dropped, so the second channel's record stays untouched.
    if (stereo)
        store (right, 1);

    // The linked gain reduction, 10^(-GR/20) with GR read at 20 log10 E, through exp and log, over
    // the whole chunk.
    std::array<double, chunkSteps> levels {};
    // Steps at or below the threshold get 1.0, whose logarithm is 0. That reads as 0 dB, which
    // lies above the threshold and so keeps the curve index valid; the result is discarded below.
    for (int n = 0; n < steps; ++n)
        levels[(size_t) n] = linkedEnvelopes[(size_t) n] > threshold ? linkedEnvelopes[(size_t) n] : 1.0;
    naturalLogRun (levels.data(), levels.data(), steps);
    // The factor is 20 / ln 10, turning a natural logarithm into dB and back. An envelope of 1.0
    // is 4.82 dB over the threshold, giving 1.65 dB of reduction, an exponent of -0.19 and a gain
    // of about 0.827. The curve is not negative here, so the exponent suits expNonPositiveRun.
    for (int n = 0; n < steps; ++n)
        levels[(size_t) n] = -gainReductionDb (8.685889638065035 * levels[(size_t) n]) / 8.685889638065035;
    expNonPositiveRun (levels.data(), steps);

    const int channelCount = frame.getChannelCount();
    for (int n = 0; n < steps; ++n)
    {
        // The curve starts at 0 dB, so the gain meets 1.0 at the threshold without a jump.
        const double reduction = linkedEnvelopes[(size_t) n] > threshold ? levels[(size_t) n] : 1.0;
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
        frame.runCleanPath (
            steps,
            [this] (int j, int first, int count) {
                // Each 4x step becomes four samples at 16x, so 8 steps fill 32 values, which are
                // then shaped in place.
                double* shaped = frame.cleanSamples (j, first);
                frame.interpolateClean (j, first, count, shaped);
                scaledTanhInPlace (shaped, 4 * count, ceiling);
            },
            [this] (int j) { return channelState[(size_t) j].clean.data(); });

        // Both paths must have filled their channel buffers by now, as the back end reads them
        // side by side.
        runBackEnd (steps);
    });
}

} // namespace nimbrel
